import { afterEach, describe, expect, it } from 'vitest';

import { uiStore } from '../ui_store';
import { confirmThenRun } from './dialogs';
import { dismissToast, toastStore } from './toasts';

const ask = { title: 'Delete credential?', message: 'Delete "db"?', confirm: 'Delete credential', danger: true };
const toastTexts = () => toastStore.getState().toasts.map((t) => [t.kind, t.message]);

afterEach(() => {
  for (const t of toastStore.getState().toasts) dismissToast(t.id);
});

describe('a step confirmed first', () => {
  it.each([
    ['cancelled', false, null, [], false, []],
    ['confirmed', true, null, ['deleted', 'reloaded'], true, []],
    // The list is not loaded again after a delete that failed, and the
    // engine's words follow the step's own.
    ['refused', true, { code: 'invalidInput', message: 'credential is in use' }, [], false, [['error', 'Could not delete the credential: credential is in use']]],
    ['thrown', true, new Error('bridge gone'), [], false, [['error', 'Could not delete the credential: bridge gone']]],
  ])('%s', async (_name, answer, failure, ran, result, shown) => {
    const steps: string[] = [];
    const step = async () => {
      if (failure) throw failure;
      steps.push('deleted');
      await Promise.resolve();
      steps.push('reloaded');
    };
    const done = confirmThenRun(ask, step, 'Could not delete the credential');
    const choice = uiStore.getState().choice!;
    expect([choice.title, choice.message]).toEqual([ask.title, ask.message]);
    // A dangerous step starts on Cancel.
    expect(choice.buttons.map((b) => [b.label, b.variant ?? null])).toEqual([['Cancel', null], ['Delete credential', 'danger']]);
    expect(choice.defaultIndex).toBe(0);
    expect(steps).toEqual([]);
    choice.resolve(answer);
    expect(await done).toBe(result);
    expect(steps).toEqual(ran);
    expect(toastTexts()).toEqual(shown);
  });
});
