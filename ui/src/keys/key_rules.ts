// The words and checks of the key views, kept apart from the views.

import type { Account, CredentialRecord, Host } from '../base/api/types';
import { hostAccounts, isAdminLogin, type TreeIndex } from '../tree';
import type { KeyHostResult, KeyHostState, KeyTarget } from './types';

export const STATUS_LABEL: Record<KeyHostState, string> = {
  waiting: 'Waiting',
  working: 'Working',
  deployed: 'Installed',
  alreadyPresent: 'Already there',
  rotated: 'Rotated',
  oldKeyKept: 'New key in use, old key kept',
  verifyFailed: 'Key login failed',
  failed: 'Failed',
};

export type ResultTone = 'running' | 'success' | 'warning' | 'failure';

export function resultTone(status: KeyHostState): ResultTone {
  if (status === 'waiting' || status === 'working') return 'running';
  if (status === 'oldKeyKept') return 'warning';
  if (status === 'verifyFailed' || status === 'failed') return 'failure';
  return 'success';
}

export function keyTypeLabel(keyType: string | null, bits: number | null): string {
  if (!keyType) return '';
  if (keyType === 'ssh-ed25519') return 'ed25519';
  if (keyType.startsWith('ssh-rsa') || keyType.startsWith('rsa-sha2')) return `RSA ${bits ?? ''}`.trim();
  if (keyType === 'ssh-dss') return 'DSA';
  if (keyType.startsWith('ecdsa')) return `ECDSA ${bits ?? ''}`.trim();
  return keyType;
}

// Keys the engine can install: stored or file keys whose public key is known.
export function installable(c: CredentialRecord): boolean {
  return (c.kind === 'privateKey' || c.kind === 'keyFile') && c.publicKey !== null;
}

export function defaultComment(name: string): string {
  const trimmed = name.trim();
  return trimmed ? `qor-${trimmed.replace(/\s+/g, '-')}` : 'qor-name';
}

// The export's suggested file name: the label with every run of other
// characters than letters, digits, ".", "_" and "-" made one "_".
export function exportFileName(label: string): string {
  const name = label.replace(/[^\p{L}\p{N}._-]+/gu, '_').replace(/^_+|_+$/g, '');
  return name || 'id_qorvane';
}

export function exportPassphraseProblem(passphrase: string, repeated: string): string | null {
  if ([...passphrase].length < 8) return 'Use a passphrase of at least 8 characters.';
  if (passphrase !== repeated) return 'The passphrases do not match.';
  return null;
}

// One login's place in the list: its host and its account label without case.
export function sameLogin(a: KeyHostResult, b: KeyHostResult): boolean {
  return a.hostId === b.hostId && (a.accountLabel ?? '').toLowerCase() === (b.accountLabel ?? '').toLowerCase();
}

// The list with `result` in place of the login's earlier row, or added.
export function mergeResult(results: KeyHostResult[], result: KeyHostResult): KeyHostResult[] {
  const at = results.findIndex((r) => sameLogin(r, result));
  if (at < 0) return [...results, result];
  const next = results.slice();
  next[at] = result;
  return next;
}

export function loginText(r: KeyHostResult): string {
  const who = r.accountLabel ? `${r.accountLabel} (${r.username})` : r.username;
  return who ? `${r.hostName} as ${who}` : r.hostName;
}

export function operationSummary(kind: 'deploy' | 'rotate', results: KeyHostResult[]): string {
  const ok = results.filter((r) => resultTone(r.status) === 'success' || resultTone(r.status) === 'warning').length;
  const failed = results.filter((r) => resultTone(r.status) === 'failure').length;
  const verb = kind === 'deploy' ? 'Installed on' : 'Rotated on';
  return failed ? `${verb} ${ok} of ${ok + failed} logins; ${failed} failed.` : `${verb} ${ok} login${ok === 1 ? '' : 's'}.`;
}

// One host of an install request with the logins it offers (its default
// login first, id null).
export interface InstallHost {
  id: string;
  name: string;
  accounts: Array<{ id: string | null; label: string; username: string; admin: boolean }>;
}

export function installHostsOf(index: TreeIndex, hosts: Host[], accounts: Account[]): InstallHost[] {
  return hosts.map((h) => ({
    id: h.id,
    name: h.name,
    accounts: hostAccounts(index, h, accounts).map((a) => ({ id: a.id, label: a.label, username: a.username, admin: isAdminLogin(a) })),
  }));
}

// The "Account" choices of an install: one host lists its logins by id
// ("" for the default one); several hosts offer the default login and each
// account label found on any of them, by label without case.
export function accountChoices(hosts: InstallHost[]): Array<{ value: string; label: string }> {
  if (hosts.length === 1) {
    return hosts[0]!.accounts.map((a) => {
      const who = `${a.username}${a.admin ? ', admin' : ''}`;
      return { value: a.id ?? '', label: a.id === null ? `Default account (${who})` : `${a.label} (${who})` };
    });
  }
  const labels = new Map<string, string>();
  for (const h of hosts) for (const a of h.accounts) if (a.id !== null && !labels.has(a.label.toLowerCase())) labels.set(a.label.toLowerCase(), a.label);
  const named = [...labels.entries()].sort(([a], [b]) => a.localeCompare(b));
  return [{ value: '', label: "Each host's default account" }, ...named.map(([key, label]) => ({ value: `label:${key}`, label: `Each host's "${label}" account` }))];
}

// The logins an install goes to, and the hosts that lack the chosen account.
export function installTargets(hosts: InstallHost[], choice: string): { targets: KeyTarget[]; skipped: string[] } {
  const targets: KeyTarget[] = [];
  const skipped: string[] = [];
  for (const h of hosts) {
    const account = choice.startsWith('label:')
      ? h.accounts.find((a) => a.id !== null && `label:${a.label.toLowerCase()}` === choice)
      : h.accounts.find((a) => (a.id ?? '') === choice);
    if (account) targets.push({ hostId: h.id, accountId: account.id });
    else skipped.push(h.name);
  }
  return { targets, skipped };
}

export function skippedHint(skipped: string[]): string | null {
  if (skipped.length === 0) return null;
  return skipped.length === 1 ? `Not on ${skipped[0]}; it is skipped.` : `Not on ${skipped.length} of the hosts; they are skipped.`;
}

// "On 5 hosts in web: a, b, c, d, e, f and 2 more".
export function installHostsLine(hosts: Array<{ name: string; address: string }>, groupName: string | null): string {
  if (hosts.length === 1) return `On ${hosts[0]!.name} (${hosts[0]!.address})`;
  const first = hosts.slice(0, 6).map((h) => h.name).join(', ');
  const more = hosts.length > 6 ? ` and ${hosts.length - 6} more` : '';
  return `On ${hosts.length} hosts${groupName ? ` in ${groupName}` : ''}: ${first}${more}`;
}

export function newKeyName(hosts: Array<{ name: string }>, groupName: string | null): string {
  if (groupName) return `${groupName} key`;
  if (hosts.length === 1) return `${hosts[0]!.name} key`;
  return `${hosts.length} hosts key`;
}

export function rotationQuestion(c: CredentialRecord): string {
  const type = keyTypeLabel(c.keyType, c.keyBits);
  return `Generate a new ${type ? `${type} key` : 'key'} to replace "${c.label}", install it everywhere "${c.label}" is used, prove each host with a new login, switch the accounts, then remove the old key from authorized_keys.`;
}
