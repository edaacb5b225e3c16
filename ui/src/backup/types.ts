// The engine's backup and import records, keys as the engine writes them.

export const BACKUP_CATEGORIES = [
  'hosts',
  'credentials',
  'knownHosts',
  'profiles',
  'clips',
  'dashboards',
  'forwards',
  'syncPairs',
  'settings',
  'activity',
  'workspaces',
] as const;
export type BackupCategory = (typeof BACKUP_CATEGORIES)[number];

export type BackupFrequency = 'daily' | 'weekly';

// The sections a backup counts, in the order the engine writes them.
export interface BackupCounts {
  groups: number;
  hosts: number;
  accounts: number;
  credentials: number;
  keyDeployments: number;
  knownHosts: number;
  profiles: number;
  highlightSets: number;
  clips: number;
  dashboards: number;
  forwards: number;
  syncPairs: number;
  settings: number;
  activity: number;
  workspaces: number;
}

export interface BackupInfo {
  path: string;
  formatVersion: number;
  createdAt: number;
  appVersion: string;
  encrypted: boolean;
  secretsIncluded: boolean;
  categories: BackupCategory[];
  automatic: boolean;
}

export interface ExportBackupInput {
  path: string;
  categories: BackupCategory[];
  passphrase: string | null;
}

export interface ExportOutcome {
  file: BackupInfo;
  counts: BackupCounts;
  bytes: number;
}

export interface BackupSchedule {
  enabled: boolean;
  folder: string | null;
  frequency: BackupFrequency;
  keep: number;
}

export interface BackupStatus {
  schedule: BackupSchedule;
  passphraseSet: boolean;
  lastBackupAt: number | null;
  lastBackupPath: string | null;
  lastError: string | null;
  lastErrorAt: number | null;
  nextDueAt: number | null;
  running: boolean;
}

export type ObjectKind =
  | 'group'
  | 'host'
  | 'account'
  | 'credential'
  | 'knownHost'
  | 'profile'
  | 'highlightSet'
  | 'clip'
  | 'dashboard'
  | 'forward'
  | 'syncPair'
  | 'settings'
  | 'workspace';

export type ImportMode = 'merge' | 'replaceAll';
export type ImportChoice = 'keepBoth' | 'skip' | 'replace';
export type ConflictStatus = 'new' | 'same' | 'conflict';

export interface ImportConflict {
  kind: ObjectKind;
  id: string;
  name: string;
  detail: string | null;
  status: ConflictStatus;
  existingName: string | null;
  differences: string[];
  keepBoth: boolean;
}

export interface ImportPreview {
  file: BackupInfo;
  counts: BackupCounts;
  items: ImportConflict[];
  replaceDeletes: BackupCounts;
  notes: string[];
}

export interface ImportSource {
  path: string;
  passphrase: string | null;
}

export interface ImportDecision {
  kind: ObjectKind;
  id: string;
  choice: ImportChoice;
}

export interface ImportBackupInput {
  path: string;
  passphrase: string | null;
  mode: ImportMode;
  decisions: ImportDecision[];
  defaultChoice: ImportChoice;
}

export interface ImportOutcome {
  added: BackupCounts;
  replaced: BackupCounts;
  unchanged: number;
  deleted: BackupCounts;
  skipped: string[];
}
