// The logins a host offers (its default and the accounts it has or
// inherits), kept current with the tree and the account list.

import { useMemo } from 'react';

import { accountsStore } from '../base/accounts';
import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { buildTreeIndex, type HostAccount, hostAccounts } from './tree_index';

export function useHostAccounts(host: Host | undefined): HostAccount[] {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const accounts = useStore(accountsStore, (s) => s.list);
  return useMemo(() => (host ? hostAccounts(buildTreeIndex(tree), host, accounts) : []), [tree, accounts, host]);
}
