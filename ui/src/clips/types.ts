// Clip records as the engine sends them, and the front end's send targets.

export type ClipSource = 'manual' | 'terminal' | 'external';

export interface Clip {
  id: string;
  hostId: string | null;
  text: string;
  label: string | null;
  pinned: boolean;
  runOnSend: boolean;
  source: ClipSource;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface ClipInput {
  hostId: string | null;
  text: string;
  label: string | null;
  pinned: boolean;
  runOnSend: boolean;
}

export interface SendSkip {
  sessionId: string;
  reason: string;
}

export interface SendReport {
  sent: string[];
  skipped: SendSkip[];
}

// Which terminals a send reaches.
export type SendTarget =
  | { kind: 'active' }
  | { kind: 'host' }
  | { kind: 'tabs'; ids: string[] }
  | { kind: 'group'; groupId: string };

// One terminal a send reaches. `hostKey` tells hosts apart, quick
// connections included, so a send can tell whether it spans several hosts.
export interface TargetEntry {
  sessionId: string;
  title: string;
  hostId: string | null;
  hostKey: string;
  connected: boolean;
}
