// Engine methods of saved workspaces.

import { apiRequest } from '../base/api/request';
import type { OpenedWorkspace, WindowBoundsReport, Workspace, WorkspaceSettings, WorkspaceWindow } from './types';

export const workspacesApi = {
  // null: the window closed.
  reportWindowLayout: (window: string, layout: WorkspaceWindow | null) =>
    apiRequest<void>({ cmd: 'reportWindowLayout', window, layout }, 'unit'),
  listWorkspaces: () => apiRequest<Workspace[]>({ cmd: 'listWorkspaces' }, 'workspaces'),
  // `id` null: a new workspace named `name`.
  saveWorkspace: (id: string | null, name: string | null, bounds: WindowBoundsReport[]) =>
    apiRequest<Workspace>({ cmd: 'saveWorkspace', id, name, bounds }, 'workspace'),
  renameWorkspace: (id: string, name: string) => apiRequest<Workspace>({ cmd: 'renameWorkspace', id, name }, 'workspace'),
  deleteWorkspace: (id: string) => apiRequest<void>({ cmd: 'deleteWorkspace', id }, 'unit'),
  openWorkspace: (id: string, cols: number, rows: number) =>
    apiRequest<OpenedWorkspace>({ cmd: 'openWorkspace', id, cols, rows }, 'openedWorkspace'),
  takeLaunchWorkspace: (cols: number, rows: number) =>
    apiRequest<OpenedWorkspace | null>({ cmd: 'takeLaunchWorkspace', cols, rows }, 'launchWorkspace'),
  getWorkspaceSettings: () => apiRequest<WorkspaceSettings>({ cmd: 'getWorkspaceSettings' }, 'workspaceSettings'),
  setWorkspaceSettings: (settings: WorkspaceSettings) =>
    apiRequest<WorkspaceSettings>({ cmd: 'setWorkspaceSettings', settings }, 'workspaceSettings'),
};
