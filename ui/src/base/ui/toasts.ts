// Toasts and one-time notices. At most five toasts show; each closes by
// itself after a time that depends on its kind and whether it offers an
// action.

import { createStore } from '../store';

export type ToastKind = 'info' | 'success' | 'warning' | 'error';

export interface ToastAction {
  label: string;
  ariaLabel?: string;
  run(): void;
}

// A toast the user can mute by its `id`, shown once per `once` key.
export interface Notice {
  id?: string;
  what?: string;
  once?: string;
  kind?: ToastKind;
  message: string;
  actions?: ToastAction[];
  durationMs?: number;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  actions?: ToastAction[];
}

export const toastStore = createStore<{ toasts: Toast[] }>({ toasts: [] });

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function toastDuration(kind: ToastKind, hasActions: boolean, given?: number): number {
  if (given !== undefined) return given;
  if (hasActions) return 12_000;
  if (kind === 'error' || kind === 'warning') return 8_000;
  return 4_000;
}

export function dismissToast(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  toastStore.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

export function showToast(kind: ToastKind, message: string, actions?: ToastAction[], durationMs?: number): number {
  const id = nextId++;
  const toast: Toast = actions && actions.length > 0 ? { id, kind, message, actions } : { id, kind, message };
  const kept = toastStore.getState().toasts.slice(-4);
  for (const dropped of toastStore.getState().toasts.slice(0, -4)) dismissToast(dropped.id);
  toastStore.setState({ toasts: [...kept, toast] });
  timers.set(
    id,
    setTimeout(() => dismissToast(id), toastDuration(kind, !!toast.actions, durationMs)),
  );
  return id;
}

export const toast = {
  info: (message: string, action?: ToastAction) => showToast('info', message, action && [action]),
  success: (message: string, action?: ToastAction) => showToast('success', message, action && [action]),
  warning: (message: string, action?: ToastAction) => showToast('warning', message, action && [action]),
  error: (message: string, action?: ToastAction) => showToast('error', message, action && [action]),
  undo: (message: string, run: () => void) => showToast('info', message, [{ label: 'Undo', run }], 6_000),
  withActions: (kind: ToastKind, message: string, actions: ToastAction[], durationMs?: number) =>
    showToast(kind, message, actions, durationMs),
};

// Removes toasts that read exactly `message` (a repeated notice replaces its twin).
export function dismissToastsReading(message: string): void {
  for (const t of toastStore.getState().toasts) if (t.message === message) dismissToast(t.id);
}

// Notices: muted ids come from the settings; `once` keys live as long as the page.
const shownOnce = new Set<string>();

export interface NoticeHooks {
  muted(): string[];
  mute(id: string): void;
}

export function showNotice(notice: Notice, hooks: NoticeHooks): boolean {
  if (notice.id && hooks.muted().includes(notice.id)) return false;
  if (notice.once) {
    if (shownOnce.has(notice.once)) return false;
    shownOnce.add(notice.once);
  }
  const actions = [...(notice.actions ?? [])];
  const id = notice.id;
  if (id) {
    actions.push({
      label: "Don't show again",
      ariaLabel: `Don't show the ${notice.what ?? 'this'} notice again`,
      run: () => hooks.mute(id),
    });
  }
  showToast(notice.kind ?? 'info', notice.message, actions, notice.durationMs);
  return true;
}

export function forgetNotice(once: string): void {
  shownOnce.delete(once);
}

export function markNoticeShown(once: string): void {
  shownOnce.add(once);
}
