// Engine methods of port forwarding.

import { apiRequest } from '../base/api/request';
import type { ActiveForward, PortForward } from './types';

export const forwardsApi = {
  // `hostId` null: every saved forward.
  listForwards: (hostId: string | null) => apiRequest<PortForward[]>({ cmd: 'listForwards', hostId }, 'forwards'),
  saveForward: (forward: PortForward) => apiRequest<PortForward>({ cmd: 'saveForward', forward }, 'forward'),
  deleteForward: (id: string) => apiRequest<void>({ cmd: 'deleteForward', id }, 'unit'),
  startForward: (id: string) => apiRequest<ActiveForward>({ cmd: 'startForward', id }, 'activeForward'),
  stopForward: (id: string) => apiRequest<void>({ cmd: 'stopForward', id }, 'unit'),
  listActiveForwards: () => apiRequest<ActiveForward[]>({ cmd: 'listActiveForwards' }, 'activeForwards'),
};
