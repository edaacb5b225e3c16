// The checks and record-building of the host and group editors, apart from
// the views so they can be tested as plain functions.

import type { CredentialKind, Host, ServiceLink } from '../base/api/types';
import type { CredentialSecretInput, HostInput } from './types';
import { normalizeNote } from '../notes';

export interface ConnectionFields {
  name: string;
  address: string;
  port: string;
}

export interface ConnectionErrors {
  address?: string;
  port?: string;
}

export function checkConnection(form: ConnectionFields): ConnectionErrors {
  const errors: ConnectionErrors = {};
  const address = form.address.trim();
  if (!address) errors.address = 'Enter a host name or IP address.';
  else if (/\s/.test(address)) errors.address = 'The address cannot contain spaces.';
  const port = Number(form.port);
  if (!/^\d+$/.test(form.port) || port < 1 || port > 65535) errors.port = 'Use a port between 1 and 65535.';
  return errors;
}

// An error stays on a field only until the user edits that field again.
export function dropEditedErrors(errors: ConnectionErrors, change: Partial<ConnectionFields>): ConnectionErrors {
  const kept: ConnectionErrors = { ...errors };
  if ('address' in change) delete kept.address;
  if ('port' in change) delete kept.port;
  return kept.address === errors.address && kept.port === errors.port ? errors : kept;
}

// The port field keeps digits only.
export function digitsOnly(text: string): string {
  return text.replace(/\D/g, '');
}

export type KeySource = 'paste' | 'file';

export interface CredentialDraft {
  kind: CredentialKind;
  label: string;
  password: string;
  keySource: KeySource;
  keyText: string;
  importPath: string;
  keyFilePath: string;
  passphrase: string;
  certificate: string;
  certificatePath: string;
  agentFingerprint: string | null;
}

export function emptyDraft(): CredentialDraft {
  return {
    kind: 'password',
    label: '',
    password: '',
    keySource: 'paste',
    keyText: '',
    importPath: '',
    keyFilePath: '',
    passphrase: '',
    certificate: '',
    certificatePath: '',
    agentFingerprint: null,
  };
}

const orNull = (text: string) => (text === '' ? null : text);

// The secret a credential form describes, or the message for what is missing.
export function draftSecret(draft: CredentialDraft): { secret: CredentialSecretInput } | { error: string } {
  switch (draft.kind) {
    case 'password':
      return draft.password === '' ? { error: 'Enter the password.' } : { secret: { kind: 'password', password: draft.password } };
    case 'privateKey':
      if (draft.keySource === 'file') {
        if (!draft.importPath.trim()) return { error: 'Choose the key file to import.' };
        return {
          secret: {
            kind: 'privateKeyFromFile',
            path: draft.importPath,
            passphrase: orNull(draft.passphrase),
            certificatePath: orNull(draft.certificatePath),
          },
        };
      }
      if (!draft.keyText.trim()) return { error: 'Paste the private key.' };
      return {
        secret: { kind: 'privateKey', keyText: draft.keyText, passphrase: orNull(draft.passphrase), certificate: orNull(draft.certificate) },
      };
    case 'keyFile':
      if (!draft.keyFilePath.trim()) return { error: 'Enter the path to the key file.' };
      return {
        secret: {
          kind: 'keyFile',
          path: draft.keyFilePath.trim(),
          passphrase: orNull(draft.passphrase),
          certificatePath: orNull(draft.certificatePath),
        },
      };
    case 'agent':
      return { secret: { kind: 'agent', fingerprint: draft.agentFingerprint } };
  }
}

// A new credential whose key the engine should read before the wizard leaves
// the Authentication step: a pasted key, a key file to import or a key file
// that stays on disk, once there is something to read.
export function keyToCheck(form: Pick<HostForm, 'authMode' | 'draft'>): boolean {
  if (form.authMode !== 'new') return false;
  if (form.draft.kind !== 'privateKey' && form.draft.kind !== 'keyFile') return false;
  return !('error' in draftSecret(form.draft));
}

export const KIND_WORDS: Record<CredentialKind, string> = {
  password: 'password',
  privateKey: 'private key',
  keyFile: 'key file',
  agent: 'SSH agent',
};

export interface HostForm {
  name: string;
  address: string;
  port: string;
  username: string;
  authMode: 'inherit' | 'saved' | 'new';
  credentialId: string | null;
  draft: CredentialDraft;
  groupId: string | null;
  tags: string[];
  color: string | null;
  jumpHostId: string | null;
  profileId: string | null;
  startDirectory: string;
  monitoring: boolean;
  monitorAccountId: string | null;
  serviceLinks: ServiceLink[];
  notes: string;
}

export function newHostForm(groupId: string | null): HostForm {
  return {
    name: '',
    address: '',
    port: '22',
    username: '',
    authMode: 'inherit',
    credentialId: null,
    draft: emptyDraft(),
    groupId,
    tags: [],
    color: null,
    jumpHostId: null,
    profileId: null,
    startDirectory: '',
    monitoring: false,
    monitorAccountId: null,
    serviceLinks: [],
    notes: '',
  };
}

export function hostFormFrom(host: Host): HostForm {
  const o = (host.overrides ?? {}) as Partial<Record<string, string | null>>;
  return {
    ...newHostForm(host.groupId),
    name: host.name,
    address: host.address,
    port: String(host.port),
    username: o.username ?? '',
    authMode: o.credentialId ? 'saved' : 'inherit',
    credentialId: o.credentialId ?? null,
    tags: Array.isArray(host.tags) ? [...(host.tags as string[])] : [],
    color: typeof host.color === 'string' ? host.color : null,
    jumpHostId: o.jumpHostId ?? null,
    profileId: o.profileId ?? null,
    startDirectory: typeof host.startDirectory === 'string' ? host.startDirectory : '',
    monitoring: host.monitoring === true,
    monitorAccountId: typeof host.monitorAccountId === 'string' ? host.monitorAccountId : null,
    serviceLinks: Array.isArray(host.serviceLinks) ? (host.serviceLinks as ServiceLink[]).map((l) => ({ ...l })) : [],
    notes: typeof host.notes === 'string' ? host.notes : '',
  };
}

// The record sent to the engine. `credentialId` is the one the
// authentication step resolved to (null to inherit).
export function hostInput(form: HostForm, credentialId: string | null, existing?: Host): HostInput {
  const address = form.address.trim();
  return {
    groupId: form.groupId,
    name: form.name.trim() || address,
    address,
    port: Number(form.port),
    overrides: {
      username: form.username.trim() || null,
      credentialId,
      jumpHostId: form.jumpHostId,
      profileId: form.profileId,
    },
    tags: form.tags,
    color: form.color,
    icon: existing && typeof existing.icon === 'string' ? existing.icon : null,
    startDirectory: form.startDirectory.trim() || null,
    monitoring: form.monitoring,
    serviceLinks: form.serviceLinks
      .filter((l) => l.url.trim() !== '')
      .map((l) => ({ label: l.label.trim() || l.url.trim(), url: l.url.trim() })),
    notes: normalizeNote(form.notes),
    monitorAccountId: form.monitorAccountId,
  };
}

// A tag typed into the tag field: trimmed, without a trailing comma.
export function addTag(tags: string[], typed: string): string[] {
  const tag = typed.trim().replace(/,+$/, '').trim();
  return tag && !tags.includes(tag) ? [...tags, tag] : tags;
}

export interface AccountFormErrors {
  label?: string;
  username?: string;
}

export function checkAccount(label: string, username: string): AccountFormErrors {
  const errors: AccountFormErrors = {};
  if (!label.trim()) errors.label = 'Enter a label, for example admin.';
  if (!username.trim()) errors.username = 'Enter the username to log in with.';
  return errors;
}

export const COLOURS = ['#ef4444', '#f59e0b', '#eab308', '#22c55e', '#14b8a6', '#3b82f6', '#8b5cf6', '#ec4899', '#94a3b8'];

// What a screen reader says for each colour choice, instead of its code.
export const COLOUR_NAMES: Record<string, string> = {
  '#ef4444': 'Red',
  '#f59e0b': 'Amber',
  '#eab308': 'Yellow',
  '#22c55e': 'Green',
  '#14b8a6': 'Teal',
  '#3b82f6': 'Blue',
  '#8b5cf6': 'Violet',
  '#ec4899': 'Pink',
  '#94a3b8': 'Grey',
};
