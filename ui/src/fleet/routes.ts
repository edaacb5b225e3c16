// Fleet runs and their host results, handed to the feature's store.

import { type EventRoute, fields, route, str } from '../events/router';
import { fleetHostChanged, fleetRunChanged, fleetRunsRemoved, refreshFleetOutput } from './fleet_store';
import type { FleetHostResult, FleetRun } from './types';

export interface FleetEventTargets {
  fleetRunChanged?(run: unknown): void;
  // Answers the host index whose output panel is open in that run's
  // detail, if any.
  fleetHostChanged?(runId: string, result: unknown): number | null | undefined;
  refreshFleetOutput?(runId: string, index: number): void;
  fleetRunsRemoved?(ids: string[]): void;
}

const OUTPUT_REFRESH_MS = 1000;

const defaults: FleetEventTargets = {
  fleetRunChanged: (run) => fleetRunChanged(run as FleetRun),
  fleetHostChanged: (runId, result) => fleetHostChanged(runId, result as FleetHostResult),
  refreshFleetOutput,
  fleetRunsRemoved,
};

export function fleetRoutes(targets: FleetEventTargets = defaults): Record<string, EventRoute> {
  return {
    fleetRunChanged: route('unlocked', (d) => targets.fleetRunChanged?.(fields(d).run)),
    fleetHostChanged: route('unlocked', (data, { later }) => {
      const d = fields(data);
      const runId = str(d.runId);
      const openIndex = targets.fleetHostChanged?.(runId, d.result);
      if (typeof openIndex !== 'number') return;
      // At most one pending refresh per host index.
      later(`fleetOutput:${openIndex}`, OUTPUT_REFRESH_MS, () => targets.refreshFleetOutput?.(runId, openIndex), false);
    }),
    fleetRunsRemoved: route('unlocked', (d) => {
      const ids = fields(d).ids;
      targets.fleetRunsRemoved?.(Array.isArray(ids) ? ids.map(str) : []);
    }),
  };
}
