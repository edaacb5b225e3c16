// Engine method of the notes dialog.

import { apiRequest } from '../base/api/request';
import type { NodeRef } from '../base/api/types';

export const notesApi = {
  setNotes: (node: NodeRef, notes: string | null) => apiRequest<void>({ cmd: 'setNotes', node, notes }, 'unit'),
};
