// The records of the admin account setup, as the engine sends them.

export type AdminRule = 'restricted' | 'full';
export type AdminStepState = 'waiting' | 'working' | 'created' | 'updated' | 'failed' | 'rolledBack' | 'rollbackFailed';

export interface AdminTarget {
  hostId: string;
  accountId: string | null;
}

export interface AdminSetupInput {
  operationId: string;
  targets: AdminTarget[];
  username: string;
  existingUser: boolean;
  rule: AdminRule;
  keyType: 'ed25519' | 'rsa' | null;
  origin: string | null;
  // The engine's test switch; the interface never sets it.
  fault: 'badRule' | 'failVerify' | null;
}

export interface AdminSetupStep {
  title: string;
  runner: 'account' | 'root' | 'adminUser';
  command: string;
}

export interface AdminSetupPreview {
  hostId: string;
  hostName: string;
  accountId: string | null;
  actingUsername: string;
  adminUsername: string;
  error: string | null;
  notes: string[];
  allowed: string[];
  rulePath: string | null;
  ruleText: string | null;
  steps: AdminSetupStep[];
  windows: boolean;
}

export interface AdminSetupResult {
  hostId: string;
  hostName: string;
  accountId: string | null;
  actingUsername: string;
  adminUsername: string;
  status: AdminStepState;
  message: string | null;
  log: string[];
  adminAccountId: string | null;
  credentialId: string | null;
}

export interface AdminPreviewReply {
  hosts: AdminSetupPreview[];
}

export interface AdminSetupReply {
  operationId: string;
  results: AdminSetupResult[];
}
