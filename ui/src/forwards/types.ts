// Saved and running port forwards as the engine sends them.

export type ForwardKind = 'local' | 'remote' | 'dynamic';

export interface PortForward {
  id: string;
  hostId: string;
  label: string | null;
  kind: ForwardKind;
  bindAddress: string;
  bindPort: number;
  targetHost: string | null;
  targetPort: number | null;
  autoStart: boolean;
  accountId: string | null;
}

export type ForwardState =
  | { state: 'starting' }
  | { state: 'active' }
  | { state: 'reconnecting'; error: string }
  | { state: 'failed'; error: string };

export interface ActiveForward {
  forwardId: string;
  hostId: string;
  kind: ForwardKind;
  description: string;
  state: ForwardState;
  boundPort: number | null;
  openConnections: number;
  totalConnections: number;
  bytesUp: number;
  bytesDown: number;
  // Relays that failed since the start, and the last one's reason.
  failedConnections: number;
  lastError: string | null;
}

export const NIL_ID = '00000000-0000-0000-0000-000000000000';
