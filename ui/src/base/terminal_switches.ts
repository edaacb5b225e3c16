// The terminal's on/off settings, read the same way by the settings page
// and the terminals: a key the record lacks or holds as a non-boolean has
// the value below.

import type { AppSettings } from './api/types';

const SWITCH_DEFAULTS = {
  copyOnSelect: false,
  ctrlCCopies: true,
  rightClickPaste: true,
  confirmMultilinePaste: true,
  osc52ClipboardWrite: false,
  osc52BlockedNotice: true,
  sudoAssist: true,
} satisfies Record<string, boolean>;

export type TerminalSwitch = keyof typeof SWITCH_DEFAULTS;

export function terminalSwitch(settings: AppSettings | null | undefined, key: TerminalSwitch): boolean {
  const value = settings?.[key];
  return typeof value === 'boolean' ? value : SWITCH_DEFAULTS[key];
}
