// Every account of the inventory, loaded whole at unlock and after each
// change; the tree and the editors pick each host's logins from it.

import { api } from './api/client';
import type { Account } from './api/types';
import { createStore } from './store';
import { reportLoadFailure } from './core_data';

export const accountsStore = createStore<{ list: Account[]; loaded: boolean }>({ list: [], loaded: false });

// Rejects with the engine's error; the event router words it.
export async function reloadAccountsOrThrow(): Promise<void> {
  const list = await api.listAccounts(null);
  accountsStore.setState({ list, loaded: true });
}

export async function reloadAccounts(): Promise<void> {
  try {
    await reloadAccountsOrThrow();
  } catch (error) {
    reportLoadFailure('accounts', error);
  }
}

export function clearAccounts(): void {
  accountsStore.setState({ list: [], loaded: false });
}
