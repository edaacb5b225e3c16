// New and cleared activity-log entries. The activity view is still to come;
// until it registers its targets these events change nothing.

import { type EventRoute, fields, route } from '../events/router';

export interface ActivityEventTargets {
  activityAdded?(entry: unknown): void;
  activityCleared?(): void;
}

export function activityRoutes(targets: ActivityEventTargets = {}): Record<string, EventRoute> {
  return {
    activityAdded: route('unlocked', (d) => targets.activityAdded?.(fields(d).entry)),
    activityCleared: route('unlocked', () => targets.activityCleared?.()),
  };
}
