// What the rest of the interface uses of this feature.

export { workspaceRoutes, type WorkspaceEventTargets } from './routes';
export { workspacesApi } from './api';
export type { OpenedWorkspace, Workspace, WorkspaceSettings, WorkspaceWindow } from './types';
