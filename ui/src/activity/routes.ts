// New and cleared activity-log entries, handed to the feature's store.

import { type EventRoute, fields, route } from '../events/router';
import { activityAdded, activityCleared } from './activity_store';
import type { ActivityEntry } from './types';

export interface ActivityEventTargets {
  activityAdded?(entry: unknown): void;
  activityCleared?(): void;
}

const defaults: ActivityEventTargets = {
  activityAdded: (entry) => {
    if (typeof entry === 'object' && entry !== null) activityAdded(entry as ActivityEntry);
  },
  activityCleared,
};

export function activityRoutes(targets: ActivityEventTargets = defaults): Record<string, EventRoute> {
  return {
    activityAdded: route('unlocked', (d) => targets.activityAdded?.(fields(d).entry)),
    activityCleared: route('unlocked', () => targets.activityCleared?.()),
  };
}
