// Progress of a running admin set-up. The admin set-up view is still to
// come; until it registers its target the event changes nothing.

import { type EventRoute, fields, route, str } from '../events/router';

export interface AdminEventTargets {
  adminSetupProgress?(operationId: string, result: unknown): void;
}

export function adminRoutes(targets: AdminEventTargets = {}): Record<string, EventRoute> {
  return {
    adminSetupProgress: route('always', (d) => targets.adminSetupProgress?.(str(fields(d).operationId), fields(d).result)),
  };
}
