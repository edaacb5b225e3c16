import { describe, expect, it } from 'vitest';

import type { AppSettings } from './api/types';
import { terminalSwitch } from './terminal_switches';

describe('terminal switches', () => {
  const record = (extra: Record<string, unknown>): AppSettings => ({ autoLockMinutes: null, lockOnOsLock: false, keepSessionsOnLock: false, mutedNotices: [], ...extra });

  // The page and the terminals must agree: Ctrl+C copying is on until turned off.
  it.each([
    [null, 'ctrlCCopies', true],
    [record({}), 'ctrlCCopies', true],
    [record({ ctrlCCopies: 'yes' }), 'ctrlCCopies', true],
    [record({ ctrlCCopies: false }), 'ctrlCCopies', false],
    [record({}), 'copyOnSelect', false],
    [record({ copyOnSelect: true }), 'copyOnSelect', true],
    [record({}), 'confirmMultilinePaste', true],
    // Right click pastes (or copies a selection) unless turned off, as the engine's default says.
    [null, 'rightClickPaste', true],
    [record({}), 'rightClickPaste', true],
    [record({ rightClickPaste: false }), 'rightClickPaste', false],
  ] as const)('%o reads %s as %s', (settings, key, value) => {
    expect(terminalSwitch(settings, key)).toBe(value);
  });
});
