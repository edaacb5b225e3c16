// The toast and notice services as the event routes of every feature use
// them: a notice the user mutes is kept in the settings.

import { coreDataStore, saveSettings } from './core_data';
import {
  dismissToastsReading,
  forgetNotice,
  type Notice,
  showNotice,
  showToast,
  type ToastAction,
  type ToastKind,
} from './ui/toasts';

export function noticeHooks() {
  return {
    muted: () => coreDataStore.getState().settings?.mutedNotices ?? [],
    mute: (id: string) => {
      const muted = coreDataStore.getState().settings?.mutedNotices ?? [];
      void saveSettings({ mutedNotices: [...muted, id] }).catch(() => undefined);
    },
  };
}

export interface ToastTargets {
  toast?(kind: ToastKind, message: string, actions?: ToastAction[]): void;
  // Dismisses the visible toasts that read `message`.
  dismissToast?(message: string): void;
  showNotice?(notice: Notice): boolean;
  forgetNotice?(once: string): void;
}

export const toastTargets: Required<ToastTargets> = {
  toast: (kind, message, actions) => void showToast(kind, message, actions),
  dismissToast: dismissToastsReading,
  showNotice: (notice) => showNotice(notice, noticeHooks()),
  forgetNotice,
};

// The views the unlock's summary of notices counted while locked offers:
// each feature that counts notices names the view that shows them.
export const lockedNoticeViews: { updates?: () => void; sync?: () => void } = {};
