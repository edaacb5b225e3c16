// The engine's fleet run records, keys as the engine writes them.

export type FleetSudoMode = 'none' | 'storedPassword' | 'passwordless';
export type FleetRunMode = 'parallel' | 'rolling';
export type RerunScope = 'failed' | 'notSucceeded';
export type FleetRunKind = 'command' | 'updates';
export type FleetRunStatus = 'running' | 'succeeded' | 'failed' | 'stopped' | 'cancelled' | 'interrupted';
export type FleetHostStatus =
  | 'waiting'
  | 'running'
  | 'checking'
  | 'succeeded'
  | 'failed'
  | 'error'
  | 'timedOut'
  | 'healthCheckFailed'
  | 'cancelled'
  | 'skipped';

export interface FleetTarget {
  hostId: string | null;
  accountId: string | null;
  sessionId: string | null;
}

export interface FleetRunOptions {
  sudo: FleetSudoMode;
  mode: FleetRunMode;
  concurrency: number;
  batchSize: number;
  stopOnFailure: boolean;
  healthCheck: string | null;
  timeoutSecs: number;
}

export interface FleetRunInput {
  name: string;
  text: string;
  targets: FleetTarget[];
  options: FleetRunOptions;
  origin: string | null;
}

export interface FleetCounts {
  total: number;
  waiting: number;
  running: number;
  succeeded: number;
  failed: number;
  cancelled: number;
  skipped: number;
}

export interface FleetHostResult {
  index: number;
  hostId: string | null;
  hostName: string;
  accountId: string | null;
  accountLabel: string | null;
  username: string;
  status: FleetHostStatus;
  exitCode: number | null;
  startedAt: number | null;
  finishedAt: number | null;
  message: string | null;
  preview: string;
  outputBytes: number;
  truncated: boolean;
}

export interface FleetRun {
  id: string;
  name: string;
  status: FleetRunStatus;
  options: FleetRunOptions;
  textPreview: string;
  startedAt: number;
  finishedAt: number | null;
  counts: FleetCounts;
  rerunOf: string | null;
  kind: FleetRunKind;
}

export interface FleetRunDetail {
  summary: FleetRun;
  text: string;
  results: FleetHostResult[];
}

export interface FleetRunPage {
  runs: FleetRun[];
  nextBefore: number | null;
}

export interface FleetOutput {
  runId: string;
  index: number;
  output: string;
  outputBytes: number;
  truncated: boolean;
}

export interface FleetHostCheck {
  hostId: string | null;
  hostName: string;
  accountId: string | null;
  accountLabel: string | null;
  username: string;
  admin: boolean;
  problem: string | null;
  note: string | null;
  windows: boolean | null;
}

export interface FleetPreview {
  targets: FleetHostCheck[];
  runnable: number;
  name: string;
}

// What opens the "Run command" dialog.
export interface RunRequest {
  hostIds: string[];
  groupId?: string;
  sessionIds?: string[];
  pickHosts?: boolean;
  name?: string;
  text?: string;
}
