// Progress of a running discovery scan, into the discovery dialog.

import { type EventRoute, route } from '../events/router';
import { applyProgress } from './discovery_store';
import type { DiscoveryProgress } from './types';

export interface DiscoveryEventTargets {
  discoveryProgress?(progress: DiscoveryProgress): void;
}

export function discoveryRoutes(targets: DiscoveryEventTargets = { discoveryProgress: applyProgress }): Record<string, EventRoute> {
  return {
    discoveryProgress: route('unlocked', (d) => targets.discoveryProgress?.(d as DiscoveryProgress)),
  };
}
