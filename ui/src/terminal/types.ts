// Records of terminal sessions, profiles and highlighting as the engine
// sends them, and the front end's own tab and pane model.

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

export type CursorStyle = 'block' | 'bar' | 'underline';

export interface TerminalProfile {
  id: string;
  name: string;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  foreground: string;
  background: string;
  cursorColor: string;
  selectionColor: string;
  palette: string[];
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  scrollback: number;
  isDefault: boolean;
  highlightSets: string[];
}

export interface HighlightStyle {
  foreground: string | null;
  background: string | null;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export interface HighlightRule {
  id: string;
  pattern: string;
  ignoreCase: boolean;
  style: HighlightStyle;
  enabled: boolean;
}

export interface HighlightSet {
  id: string;
  name: string;
  builtin: boolean;
  rules: HighlightRule[];
}

export type PaneLayout =
  | { kind: 'leaf'; session: string }
  | { kind: 'split'; id: string; dir: SplitDir; ratio: number; a: PaneLayout; b: PaneLayout };

// "horizontal": children side by side, `a` left; "vertical": `a` on top.
export type SplitDir = 'horizontal' | 'vertical';

export interface TabEntry {
  sessionId: string;
  title: string;
  layout?: PaneLayout;
  focus?: string;
  viewKey?: string;
}

export interface Grid {
  cols: number;
  rows: number;
}
