// Progress of a running discovery scan. The discovery view is still to
// come; until it registers its target the event changes nothing.

import { type EventRoute, route } from '../events/router';

export interface DiscoveryEventTargets {
  discoveryProgress?(progress: unknown): void;
}

export function discoveryRoutes(targets: DiscoveryEventTargets = {}): Record<string, EventRoute> {
  return {
    discoveryProgress: route('unlocked', (d) => targets.discoveryProgress?.(d)),
  };
}
