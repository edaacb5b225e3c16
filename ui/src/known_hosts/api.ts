// Engine methods of the Known hosts page: forgetting a trusted host key and
// importing a known_hosts file.

import { apiRequest } from '../base/api/request';
import type { ImportReport } from '../settings';

export const knownHostsApi = {
  deleteKnownHost: (id: string) => apiRequest<void>({ cmd: 'deleteKnownHost', id }, 'unit'),
  // `path` null: the engine's default known_hosts file.
  importKnownHosts: (path: string | null) =>
    apiRequest<ImportReport>({ cmd: 'importKnownHosts', path }, 'importReport'),
};
