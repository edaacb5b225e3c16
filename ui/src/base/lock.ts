// Locking the vault, and the activity ping that feeds the engine's
// auto-lock.

import { api } from './api/client';
import { errorMessage } from './api/errors';
import { coreDataStore, setVault } from './core_data';
import { createStore } from './store';
import { toast } from './ui/toasts';

// While a lock request is on its way. The gate is not shown before the
// engine confirms: a lock that failed must not look like one that worked.
export const lockStore = createStore<{ locking: boolean }>({ locking: false });

export async function lockNow(): Promise<void> {
  if (coreDataStore.getState().vault?.state !== 'unlocked' || lockStore.getState().locking) return;
  lockStore.setState({ locking: true });
  try {
    setVault(await api.vaultLock());
  } catch (error) {
    toast.error(`Could not lock: ${errorMessage(error)}`);
  } finally {
    lockStore.setState({ locking: false });
  }
}

export const ACTIVITY_INTERVAL_MS = 30_000;

// Calls `send` on the first input and then at most once per interval.
export function createActivityPing(send: () => Promise<unknown>, now: () => number = Date.now) {
  let last: number | null = null;
  return () => {
    const t = now();
    if (last !== null && t - last < ACTIVITY_INTERVAL_MS) return;
    last = t;
    void send().catch(() => undefined);
  };
}

export function startActivityPing(target: Window = window): () => void {
  const ping = createActivityPing(() => api.activity());
  // Capture phase: the ping must see input before any view stops it.
  target.addEventListener('keydown', ping, true);
  target.addEventListener('mousedown', ping, true);
  return () => {
    target.removeEventListener('keydown', ping, true);
    target.removeEventListener('mousedown', ping, true);
  };
}
