// Key deployments and the progress of running key operations. The key
// views are still to come; until they register their targets these events
// change nothing.

import { type EventRoute, fields, route, str } from '../events/router';

export interface KeyEventTargets {
  keyDeploymentsChanged?(): void;
  keyOperationProgress?(operationId: string, result: unknown): void;
}

export function keyRoutes(targets: KeyEventTargets = {}): Record<string, EventRoute> {
  return {
    keyDeploymentsChanged: route('always', () => targets.keyDeploymentsChanged?.()),
    keyOperationProgress: route('always', (d) => targets.keyOperationProgress?.(str(fields(d).operationId), fields(d).result)),
  };
}
