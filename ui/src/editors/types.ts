// Records the host, group, account and credential editors send and read.

import type { AccountRole, InheritableSettings, NodeRef, ServiceLink } from '../base/api/types';

export interface GroupInput {
  parentId: string | null;
  name: string;
  defaults: InheritableSettings;
  color: string | null;
  notes: string | null;
}

export interface HostInput {
  groupId: string | null;
  name: string;
  address: string;
  port: number;
  overrides: InheritableSettings;
  tags: string[];
  color: string | null;
  icon: string | null;
  startDirectory: string | null;
  monitoring: boolean;
  serviceLinks: ServiceLink[];
  notes: string | null;
  monitorAccountId: string | null;
}

export interface EffectiveHost {
  username: string | null;
  credentialId: string | null;
  jumpHostId: string | null;
  profileId: string | null;
  usernameFrom: string | null;
  credentialFrom: string | null;
  jumpHostFrom: string | null;
  profileFrom: string | null;
  [key: string]: unknown;
}

export interface AccountInput {
  owner: NodeRef;
  label: string;
  username: string;
  credentialId: string | null;
  role: AccountRole;
}

export type CredentialSecretInput =
  | { kind: 'password'; password: string }
  | { kind: 'privateKey'; keyText: string; passphrase: string | null; certificate: string | null }
  | { kind: 'privateKeyFromFile'; path: string; passphrase: string | null; certificatePath: string | null }
  | { kind: 'keyFile'; path: string; passphrase: string | null; certificatePath: string | null }
  | { kind: 'agent'; fingerprint: string | null };

export interface CredentialInput {
  label: string;
  secret: CredentialSecretInput | null;
}

export interface AgentKey {
  // The agent that offered the key.
  source: string;
  algorithm: string;
  fingerprint: string;
  comment: string;
}

export interface TestConnectionResult {
  ok: boolean;
  hostKeyType: string | null;
  fingerprint: string | null;
  serverVersion: string | null;
  error: string | null;
}
