// Records of terminal sessions as the engine sends them, and the front
// end's own tab and pane model. Profiles and highlight sets are shared
// records of the whole interface.

export type { CursorStyle, HighlightRule, HighlightSet, HighlightStyle, TerminalProfile } from '../base/api/types';

export type SessionTarget =
  | { kind: 'host'; hostId: string; accountId: string | null }
  | { kind: 'quick'; username: string; address: string; port: number; credentialId: string | null };

export type SessionState =
  | { state: 'connecting' }
  | { state: 'authenticating' }
  | { state: 'connected' }
  | { state: 'reconnecting'; attempt: number; retryInMs: number; reason: string }
  | { state: 'closed'; reason: string; exitStatus: number | null }
  | { state: 'failed'; error: string };

export interface SessionInfo {
  id: string;
  target: SessionTarget;
  hostId: string | null;
  title: string;
  state: SessionState;
  cols: number;
  rows: number;
  profileId: string | null;
  cwd: string | null;
  cwdSource: string | null;
  cwdFollowable: boolean;
  accountId: string | null;
  accountLabel: string | null;
  username: string;
  admin: boolean;
  logging: boolean;
  logPath: string | null;
}

export type PaneLayout =
  | { kind: 'leaf'; session: string }
  | { kind: 'split'; id: string; dir: SplitDir; ratio: number; a: PaneLayout; b: PaneLayout };

// "horizontal": children side by side, `a` left; "vertical": `a` on top.
export type SplitDir = 'horizontal' | 'vertical';

export interface TabEntry {
  // The tab's id: its terminal session's id, or a file browser's own id.
  sessionId: string;
  // A tab that is not a terminal (base/main_view_slots' tab kinds).
  kind?: string;
  title: string;
  layout?: PaneLayout;
  focus?: string;
  viewKey?: string;
}

export interface Grid {
  cols: number;
  rows: number;
}

// The platform of a terminal session's host, as getShellIntegrationInfo
// reports it.
export interface ShellIntegrationInfo {
  sessionId: string;
  windows: boolean;
  defaultShell: 'cmd' | 'powershell' | 'posix' | 'unknown';
}
