// Key deployments and the progress of running key operations.

import { type EventRoute, fields, route, str } from '../events/router';
import { applyProgress, deploymentsChanged } from './keys_store';

export interface KeyEventTargets {
  keyDeploymentsChanged?(): void;
  keyOperationProgress?(operationId: string, result: unknown): void;
}

const defaults: KeyEventTargets = { keyDeploymentsChanged: deploymentsChanged, keyOperationProgress: applyProgress };

export function keyRoutes(targets: KeyEventTargets = defaults): Record<string, EventRoute> {
  return {
    keyDeploymentsChanged: route('always', () => targets.keyDeploymentsChanged?.()),
    keyOperationProgress: route('always', (d) => targets.keyOperationProgress?.(str(fields(d).operationId), fields(d).result)),
  };
}
