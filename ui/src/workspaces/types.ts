// The engine's workspace records as the interface sends and reads them.

import type { SessionInfo, SessionTarget } from '../terminal';

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
  maximized: boolean;
}

export interface WindowBoundsReport {
  window: string;
  bounds: WindowBounds;
}

export type WorkspacePane =
  | { kind: 'leaf'; target: SessionTarget | null; title: string; sessionId: string | null }
  | { kind: 'split'; dir: 'horizontal' | 'vertical'; ratio: number; a: WorkspacePane; b: WorkspacePane };

export interface WorkspaceFilesPane {
  target: SessionTarget | null;
  path: string | null;
  showHidden: boolean;
  choose: boolean;
}

export interface WorkspaceSidePanel {
  open: boolean;
  follow: boolean;
  width: number;
  pane: WorkspaceFilesPane;
}

export type WorkspaceTab =
  | { kind: 'terminal'; title: string; layout: WorkspacePane; focus: number | null; sidePanel: WorkspaceSidePanel | null }
  | { kind: 'files'; title: string; panes: WorkspaceFilesPane[] }
  | { kind: 'dashboard'; title: string; dashboardId: string }
  | { kind: 'sync'; title: string }
  | { kind: 'activity'; title: string }
  | { kind: 'fleet'; title: string }
  | { kind: 'updates'; title: string }
  | { kind: 'placeholder'; title: string; reason: string; target: SessionTarget | null; dashboardId: string | null };

export interface WorkspaceWindow {
  main: boolean;
  bounds: WindowBounds | null;
  tabs: WorkspaceTab[];
  active: number | null;
}

export interface Workspace {
  id: string;
  name: string;
  automatic: boolean;
  windows: WorkspaceWindow[];
  createdAt: number;
  updatedAt: number;
}

export interface WorkspaceSettings {
  reopenAtLaunch: boolean;
  saveOnQuit: boolean;
  lastId: string | null;
}

export interface OpenedWorkspace {
  workspace: Workspace;
  sessions: SessionInfo[];
  notices: string[];
}
