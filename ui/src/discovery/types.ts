// The records of discovery and host import as the engine sends them.

export interface DiscoveryPlan {
  addressCount: number;
  ports: number[];
  probeCount: number;
  publicCount: number;
  publicExamples: string[];
}

export type KeyStatus = 'none' | 'new' | 'trusted' | 'changed' | 'knownElsewhere';

export interface DiscoveredHost {
  address: string;
  port: number;
  dnsName: string | null;
  banner: string | null;
  keyType: string | null;
  fingerprint: string | null;
  error: string | null;
  keyStatus: KeyStatus;
  knownAs: string[];
  savedHostIds: string[];
}

export interface DiscoveryScan {
  scanId: string;
  plan: DiscoveryPlan;
  results: DiscoveredHost[];
  probed: number;
  cancelled: boolean;
  durationMs: number;
}

export interface DiscoveryProgress {
  scanId: string;
  probed: number;
  total: number;
  found: DiscoveredHost[];
}

export type DiscoveryGroup =
  | { kind: 'none' }
  | { kind: 'existing'; groupId: string }
  | { kind: 'new'; name: string; parentId: string | null };

export interface DiscoverySelection {
  address: string;
  port: number;
  trustKey: boolean;
}

export interface AddDiscoveredInput {
  scanId: string;
  hosts: DiscoverySelection[];
  group: DiscoveryGroup;
  naming: 'dnsShortName' | 'address';
  username: string | null;
  credentialId: string | null;
}

export interface DiscoveryAddResult {
  groupId: string | null;
  hosts: Array<{ id: string; name: string }>;
  keysTrusted: number;
  skipped: string[];
}

export type HostImportSource = { kind: 'puttyRegistry' } | { kind: 'puttyRegFile'; path: string } | { kind: 'csv'; path: string };

export interface HostImportRow {
  index: number;
  line: number | null;
  name: string;
  address: string;
  port: number;
  username: string | null;
  groupPath: string[];
  tags: string[];
  notes: string | null;
  jumpHost: string | null;
  credential: string | null;
  keyFile: string | null;
  errors: string[];
  warnings: string[];
  duplicateOf: string | null;
  newGroups: string[];
  newCredential: string | null;
  selected: boolean;
}

export interface HostImportPreview {
  source: HostImportSource;
  sourceLabel: string;
  digest: string;
  rows: HostImportRow[];
  unknownColumns: string[];
  notes: string[];
}
