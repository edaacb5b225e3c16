// What the rest of the interface uses of this feature.

export { ancestorChain, buildTreeIndex, groupDefaults, groupPath, hostAccounts, inherited, isAdminLogin, isDescendantOrSelf, parentOfGroup, parentOfHost, subtree, type TreeIndex } from './tree_index';
export { connectAsItem, connectChoices, connectHosts, forGroupHosts, deleteGroupFlow, deleteHostFlow, duplicateHostFlow, openServiceLink, serviceLinks } from './actions';
export { useHostAccounts } from './host_accounts_hook';
export { type TreeHandle, TreeView } from './tree_view';
export { searchTree } from './search';
export { type Row as TreeRow, visibleRows } from './tree_rows';
