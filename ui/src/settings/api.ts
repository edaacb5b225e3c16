// Engine methods of the settings pages' own lists: the trusted host keys.

import { apiRequest } from '../base/api/request';
import type { ImportReport } from './types';

export const settingsApi = {
  deleteKnownHost: (id: string) => apiRequest<void>({ cmd: 'deleteKnownHost', id }, 'unit'),
  // `path` null: the engine's default known_hosts file.
  importKnownHosts: (path: string | null) =>
    apiRequest<ImportReport>({ cmd: 'importKnownHosts', path }, 'importReport'),
};
