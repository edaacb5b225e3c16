// What closes when the vault leaves "unlocked": every dialog that shows
// vault data, and any question still waiting for an answer.

import { answerChoice } from './ui/dialogs';
import { closeMenu } from './ui/menu';
import { uiStore } from './ui_store';

const extra: Array<() => void> = [];

// Views that own more state register how to close it.
export function onResetOnLock(reset: () => void): void {
  extra.push(reset);
}

export function resetOnLock(): void {
  uiStore.setState({ wizard: null, groupDialog: null, settings: null });
  answerChoice(null);
  closeMenu(false);
  for (const reset of extra) reset();
}
