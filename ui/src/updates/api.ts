// Engine methods of host updates.

import { apiRequest } from '../base/api/request';
import type { FleetRunDetail } from '../fleet';
import type { NodeRef } from '../base/api/types';
import type { HostUpdatesRow, PendingUpdatesRow, UpdatePreview, UpdateRunInput, UpdateSettings, UpdateSettingsView } from './types';

export const updatesApi = {
  listHostUpdates: () => apiRequest<HostUpdatesRow[]>({ cmd: 'listHostUpdates' }, 'hostUpdates'),
  checkUpdates: (hostIds: string[], origin: string | null) =>
    apiRequest<HostUpdatesRow[]>({ cmd: 'checkUpdates', hostIds, origin }, 'hostUpdates'),
  getPendingUpdates: (hostIds: string[]) =>
    apiRequest<PendingUpdatesRow[]>({ cmd: 'getPendingUpdates', hostIds }, 'pendingUpdates'),
  previewUpdateRun: (input: UpdateRunInput) => apiRequest<UpdatePreview>({ cmd: 'previewUpdateRun', input }, 'updatePreview'),
  startUpdateRun: (input: UpdateRunInput) => apiRequest<FleetRunDetail>({ cmd: 'startUpdateRun', input }, 'fleetRun'),
  getUpdateSettings: (node: NodeRef) => apiRequest<UpdateSettingsView>({ cmd: 'getUpdateSettings', node }, 'updateSettings'),
  setUpdateSettings: (node: NodeRef, settings: UpdateSettings) =>
    apiRequest<UpdateSettingsView>({ cmd: 'setUpdateSettings', node, settings }, 'updateSettings'),
};
