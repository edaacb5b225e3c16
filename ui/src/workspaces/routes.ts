// Saved workspaces: a change reloads the list and the settings.

import { type EventRoute, route } from '../events/router';
import { reloadWorkspaces } from './workspaces_store';

export interface WorkspaceEventTargets {
  workspacesChanged?(): void;
}

const defaults: WorkspaceEventTargets = { workspacesChanged: () => void reloadWorkspaces() };

export function workspaceRoutes(targets: WorkspaceEventTargets = defaults): Record<string, EventRoute> {
  return {
    workspacesChanged: route('unlocked', () => targets.workspacesChanged?.()),
  };
}
