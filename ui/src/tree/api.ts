// Engine methods of the inventory tree's own actions: moving, duplicating
// and deleting hosts and groups.

import { apiRequest } from '../base/api/request';
import type { Host, NodeRef } from '../base/api/types';

export const treeApi = {
  deleteGroup: (id: string, recursive: boolean) => apiRequest<void>({ cmd: 'deleteGroup', id, recursive }, 'unit'),
  deleteHost: (id: string) => apiRequest<void>({ cmd: 'deleteHost', id }, 'unit'),
  duplicateHost: (id: string) => apiRequest<Host>({ cmd: 'duplicateHost', id }, 'host'),
  // `parent` null: the top level.
  moveNode: (node: NodeRef, parent: string | null, index: number) =>
    apiRequest<void>({ cmd: 'moveNode', node, parent, index }, 'unit'),
};
