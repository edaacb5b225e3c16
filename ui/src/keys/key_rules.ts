// The words and checks of the key views, kept apart from the views.

import type { CredentialRecord } from '../base/api/types';
import type { KeyHostResult, KeyHostState } from './types';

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
