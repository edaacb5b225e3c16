// The key operations' records as the engine sends them.

export type KeyHostState =
  | 'waiting'
  | 'working'
  | 'deployed'
  | 'alreadyPresent'
  | 'rotated'
  | 'oldKeyKept'
  | 'verifyFailed'
  | 'failed';

export interface KeyHostResult {
  hostId: string;
  hostName: string;
  accountId: string | null;
  accountLabel: string | null;
  username: string;
  status: KeyHostState;
  message: string | null;
}

// A key installed on a login, with the credential it replaced there.
export interface KeyDeployment {
  credentialId: string;
  hostId: string;
  hostName: string;
  accountId: string | null;
  accountLabel: string | null;
  username: string;
  deployedAt: number;
  verifiedAt: number | null;
  previousCredentialId: string | null;
}

export interface KeyTarget {
  hostId: string;
  accountId: string | null;
}

export interface KeyOperation {
  operationId: string;
  kind: 'deploy' | 'rotate';
  credentialId: string;
  oldCredentialId: string | null;
  results: KeyHostResult[];
}

export type KeyIssueKind = 'passwordLogin' | 'weakKey' | 'oldKey' | 'unused';
export type KeyIssueFix = 'deployKey' | 'rotate' | 'delete';

export interface KeyHealthIssue {
  issue: KeyIssueKind;
  fix: KeyIssueFix;
  credentialId: string | null;
  credentialLabel: string | null;
  hostId: string | null;
  hostName: string | null;
  accountId: string | null;
  accountLabel: string | null;
  username: string | null;
  detail: string;
}

export interface CredentialHealth {
  items: KeyHealthIssue[];
  keyMaxAgeDays: number;
}
