// Saved workspaces. The workspace views are still to come; until they
// register their target the event changes nothing.

import { type EventRoute, route } from '../events/router';

export interface WorkspaceEventTargets {
  workspacesChanged?(): void;
}

export function workspaceRoutes(targets: WorkspaceEventTargets = {}): Record<string, EventRoute> {
  return {
    workspacesChanged: route('unlocked', () => targets.workspacesChanged?.()),
  };
}
