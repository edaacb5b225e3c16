// Choice and confirmation dialogs: one at a time; opening another answers
// the earlier one with null.

import { errorMessage } from '../api/errors';
import { type ChoiceButton, uiStore } from '../ui_store';
import { toast } from './toasts';

export interface ChoiceOptions<V> {
  title: string;
  message: string;
  detail?: string;
  buttons: ChoiceButton<V>[];
  defaultIndex?: number;
}

export function choiceDialog<V>(options: ChoiceOptions<V>): Promise<V | null> {
  uiStore.getState().choice?.resolve(null);
  return new Promise<V | null>((resolve) => {
    uiStore.setState({
      choice: {
        ...options,
        buttons: options.buttons as ChoiceButton<unknown>[],
        resolve: (value) => resolve(value as V | null),
      },
    });
  });
}

// Answers the open choice dialog and closes it.
export function answerChoice(value: unknown): void {
  const open = uiStore.getState().choice;
  if (!open) return;
  uiStore.setState({ choice: null });
  open.resolve(value);
}

export interface ConfirmOptions {
  title: string;
  message: string;
  detail?: string;
  confirm: string;
  cancel?: string;
  danger?: boolean;
}

export async function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  const answer = await choiceDialog<boolean>({
    title: options.title,
    message: options.message,
    ...(options.detail !== undefined ? { detail: options.detail } : {}),
    buttons: [
      { label: options.cancel ?? 'Cancel', value: false },
      { label: options.confirm, value: true, variant: options.danger ? 'danger' : 'primary' },
    ],
    // A dangerous step starts on Cancel, so Enter does not destroy anything.
    defaultIndex: options.danger ? 0 : 1,
  });
  return answer === true;
}

// A step the user confirms first, such as deleting a row and loading its
// list again: asked with `ask`, run only on yes, and a failure is told in an
// error toast that starts with `failure`, so a button's handler never leaves
// a rejection behind. True once the step has run without failing.
export async function confirmThenRun(ask: ConfirmOptions, step: () => Promise<unknown>, failure: string): Promise<boolean> {
  if (!(await confirmDialog(ask))) return false;
  try {
    await step();
    return true;
  } catch (e) {
    toast.error(`${failure}: ${errorMessage(e)}`);
    return false;
  }
}
