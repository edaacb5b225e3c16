// Engine methods of discovery and host import.

import { apiRequest } from '../base/api/request';
import type { ImportReport } from '../settings';
import type {
  AddDiscoveredInput,
  DiscoveryAddResult,
  DiscoveryPlan,
  DiscoveryScan,
  HostImportPreview,
  HostImportSource,
} from './types';

export const discoveryApi = {
  checkDiscoveryTargets: (targets: string, ports: string) =>
    apiRequest<DiscoveryPlan>({ cmd: 'checkDiscoveryTargets', targets, ports }, 'discoveryPlan'),
  // Answers when the scan has ended; progress comes as events meanwhile.
  discoverHosts: (request: { scanId: string; targets: string; ports: string; allowPublic: boolean }) =>
    apiRequest<DiscoveryScan>({ cmd: 'discoverHosts', request: { ...request, concurrency: null } }, 'discovery'),
  cancelDiscovery: (scanId: string) => apiRequest<void>({ cmd: 'cancelDiscovery', scanId }, 'unit'),
  addDiscoveredHosts: (input: AddDiscoveredInput) => apiRequest<DiscoveryAddResult>({ cmd: 'addDiscoveredHosts', input }, 'discoveryAdded'),
  previewHostImport: (source: HostImportSource) => apiRequest<HostImportPreview>({ cmd: 'previewHostImport', source }, 'hostImportPreview'),
  importHosts: (source: HostImportSource, digest: string, rows: number[]) =>
    apiRequest<ImportReport>({ cmd: 'importHosts', input: { source, digest, rows } }, 'importReport'),
  saveHostImportTemplate: (path: string) => apiRequest<void>({ cmd: 'saveHostImportTemplate', path }, 'unit'),
  // `path` null: the client's own ~/.ssh/config.
  importOpenSshConfig: (path: string | null, groupName: string | null) =>
    apiRequest<ImportReport>({ cmd: 'importOpenSshConfig', path, groupName }, 'importReport'),
};
