// Progress of a running admin setup.

import { type EventRoute, fields, route, str } from '../events/router';
import { applyAdminProgress } from './admin_store';

export interface AdminEventTargets {
  adminSetupProgress?(operationId: string, result: unknown): void;
}

const defaults: AdminEventTargets = { adminSetupProgress: applyAdminProgress };

export function adminRoutes(targets: AdminEventTargets = defaults): Record<string, EventRoute> {
  return {
    adminSetupProgress: route('always', (d) => targets.adminSetupProgress?.(str(fields(d).operationId), fields(d).result)),
  };
}
