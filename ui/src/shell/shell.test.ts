import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { clampSidebarWidth } from '../base/ui_store';
import { setupState } from '../vault/gate';
import { createActivityPing } from '../base/lock';
import { dismissToast, showNotice, showToast, toastDuration, toastStore } from '../base/ui/toasts';

describe('sidebar width', () => {
  it.each([
    [150, 200],
    [600, 520],
    [333.6, 334],
    [Number.NaN, 260],
  ])('%s becomes %s', (stored, width) => {
    expect(clampSidebarWidth(stored)).toBe(width);
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const t of toastStore.getState().toasts) dismissToast(t.id);
    vi.useRealTimers();
  });

  it('keeps the newest five of six', () => {
    for (let i = 1; i <= 6; i++) showToast('info', `t${i}`);
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(['t2', 't3', 't4', 't5', 't6']);
  });

  it.each([
    ['error', false, undefined, 8_000],
    ['warning', false, undefined, 8_000],
    ['info', false, undefined, 4_000],
    ['info', true, undefined, 12_000],
    ['error', true, 6_000, 6_000],
  ] as const)('%s with actions=%s lasts %s → %s ms', (kind, actions, given, ms) => {
    expect(toastDuration(kind, actions, given)).toBe(ms);
  });

  it('closes an error toast after 8 seconds, not before', () => {
    showToast('error', 'boom');
    vi.advanceTimersByTime(7_999);
    expect(toastStore.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toastStore.getState().toasts).toHaveLength(0);
  });

  it('shows a muted notice never and a once key only once per page', () => {
    const hooks = { muted: () => ['clipTooLong'], mute: vi.fn() };
    expect(showNotice({ id: 'clipTooLong', message: 'x' }, hooks)).toBe(false);
    expect(showNotice({ once: 'k1', message: 'first' }, hooks)).toBe(true);
    for (const t of toastStore.getState().toasts) dismissToast(t.id);
    expect(showNotice({ once: 'k1', message: 'again' }, hooks)).toBe(false);
  });

  it('adds the mute action to a notice with an id', () => {
    const hooks = { muted: () => [], mute: vi.fn() };
    showNotice({ id: 'backupFailed', what: 'backup failure', message: 'failed' }, hooks);
    const action = toastStore.getState().toasts.at(-1)!.actions!.at(-1)!;
    expect(action.label).toBe("Don't show again");
    expect(action.ariaLabel).toBe("Don't show the backup failure notice again");
    action.run();
    expect(hooks.mute).toHaveBeenCalledWith('backupFailed');
  });
});

describe('activity ping', () => {
  it('sends on the first input, then at most once per 30 seconds', () => {
    let now = 0;
    const send = vi.fn(() => Promise.resolve());
    const ping = createActivityPing(send, () => now);
    for (now = 0; now <= 61_000; now += 1_000) ping();
    expect(send).toHaveBeenCalledTimes(3);
  });
});

describe('vault set-up form', () => {
  it.each([
    ['password', false, '', '', { tooShort: false, mismatch: false, canCreate: false }],
    ['password', false, 'short', '', { tooShort: true, mismatch: false, canCreate: false }],
    ['password', false, 'longenough', 'longenoug', { tooShort: false, mismatch: true, canCreate: false }],
    ['password', false, 'longenough', 'longenough', { tooShort: false, mismatch: false, canCreate: true }],
    ['keystore', true, '', '', { tooShort: false, mismatch: false, canCreate: true }],
    ['keystore', false, '', '', { tooShort: false, mismatch: false, canCreate: false }],
  ] as const)('%s mode, keystore %s, "%s"/"%s"', (mode, available, pw, confirm, expected) => {
    expect(setupState(mode, available, pw, confirm)).toEqual(expected);
  });
});
