// Engine methods of fleet runs.

import { apiRequest } from '../base/api/request';
import type { FleetOutput, FleetPreview, FleetRunDetail, FleetRunInput, FleetRunPage, RerunScope } from './types';

export const fleetApi = {
  previewFleetRun: (input: FleetRunInput) => apiRequest<FleetPreview>({ cmd: 'previewFleetRun', input }, 'fleetPreview'),
  startFleetRun: (input: FleetRunInput) => apiRequest<FleetRunDetail>({ cmd: 'startFleetRun', input }, 'fleetRun'),
  cancelFleetRun: (id: string) => apiRequest<void>({ cmd: 'cancelFleetRun', id }, 'unit'),
  listFleetRuns: (before: number | null, limit: number) =>
    apiRequest<FleetRunPage>({ cmd: 'listFleetRuns', before, limit }, 'fleetRuns'),
  getFleetRun: (id: string) => apiRequest<FleetRunDetail>({ cmd: 'getFleetRun', id }, 'fleetRun'),
  getFleetOutput: (runId: string, index: number) =>
    apiRequest<FleetOutput>({ cmd: 'getFleetOutput', runId, index }, 'fleetOutput'),
  rerunFleetRun: (id: string, scope: RerunScope, origin: string | null) =>
    apiRequest<FleetRunDetail>({ cmd: 'rerunFleetRun', id, scope, origin }, 'fleetRun'),
  deleteFleetRun: (id: string) => apiRequest<void>({ cmd: 'deleteFleetRun', id }, 'unit'),
  saveFleetOutput: (runId: string, index: number | null, path: string) =>
    apiRequest<void>({ cmd: 'saveFleetOutput', runId, index, path }, 'unit'),
};
