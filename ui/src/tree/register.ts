// Puts the host tree's "Connect as…" on the tab menu of a terminal to a
// saved host that has more than one usable login.

import { coreDataStore } from '../base/core_data';
import { addTerminalTabMenuEntry } from '../base/main_view_slots';
import { connectAsItem } from './actions';
import { buildTreeIndex } from './tree_index';

addTerminalTabMenuEntry({
  order: 20,
  items: ({ hostId }) => {
    if (!hostId) return [];
    const index = buildTreeIndex(coreDataStore.getState().tree);
    const host = index.hosts.get(hostId);
    const item = host ? connectAsItem(index, host) : undefined;
    return item ? [item] : [];
  },
});
