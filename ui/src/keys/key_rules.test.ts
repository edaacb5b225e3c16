import { describe, expect, it } from 'vitest';

import {
  accountChoices,
  exportFileName,
  exportPassphraseProblem,
  type InstallHost,
  installHostsLine,
  installTargets,
  keyTypeLabel,
  mergeResult,
  newKeyName,
  operationSummary,
  resultTone,
  rotationQuestion,
  skippedHint,
} from './key_rules';
import type { KeyHostResult } from './types';

const result = (over: Partial<KeyHostResult>): KeyHostResult => ({
  hostId: 'h1',
  hostName: 'web',
  accountId: null,
  accountLabel: null,
  username: 'root',
  status: 'waiting',
  message: null,
  ...over,
});

describe('key texts', () => {
  it.each([
    ['ssh-ed25519', 256, 'ed25519'],
    ['ssh-rsa', 4096, 'RSA 4096'],
    ['rsa-sha2-512', 2048, 'RSA 2048'],
    ['ssh-dss', 1024, 'DSA'],
    ['ecdsa-sha2-nistp256', 256, 'ECDSA 256'],
    ['sk-ssh-ed25519@openssh.com', 256, 'sk-ssh-ed25519@openssh.com'],
    [null, null, ''],
  ])('labels %s of %s bits as %j', (type, bits, label) => expect(keyTypeLabel(type, bits)).toBe(label));

  it.each([
    ['Work laptop key', 'Work_laptop_key'],
    ['  ops/eu: prod  ', 'ops_eu_prod'],
    ['clé-été.v2', 'clé-été.v2'],
    ['***', 'id_qorvane'],
  ])('suggests a file name for %j', (label, name) => expect(exportFileName(label)).toBe(name));

  it('asks for a long enough passphrase typed twice alike', () => {
    expect(exportPassphraseProblem('short', 'short')).toBe('Use a passphrase of at least 8 characters.');
    expect(exportPassphraseProblem('long enough', 'long enougH')).toBe('The passphrases do not match.');
    expect(exportPassphraseProblem('long enough', 'long enough')).toBeNull();
  });
});

describe('per-login results', () => {
  it('replaces a login by its host and account label without case, else adds it', () => {
    const first = [result({ accountLabel: 'Deploy' }), result({ hostId: 'h2', hostName: 'db' })];
    const merged = mergeResult(first, result({ accountLabel: 'deploy', status: 'working' }));
    expect(merged.map((r) => r.status)).toEqual(['working', 'waiting']);
    expect(mergeResult(first, result({ hostId: 'h3' }))).toHaveLength(3);
  });

  it('counts a kept old key as done and names failures', () => {
    expect(resultTone('oldKeyKept')).toBe('warning');
    expect(resultTone('verifyFailed')).toBe('failure');
    const results = [result({ status: 'rotated' }), result({ status: 'oldKeyKept' }), result({ status: 'failed' })];
    expect(operationSummary('rotate', results)).toBe('Rotated on 2 of 3 logins; 1 failed.');
    expect(operationSummary('deploy', [result({ status: 'deployed' })])).toBe('Installed on 1 login.');
  });
});

describe('the install dialog', () => {
  const login = (id: string | null, label: string, username: string, admin = false) => ({ id, label, username, admin });
  const web: InstallHost = { id: 'h1', name: 'web', accounts: [login(null, 'Default', 'deploy'), login('a1', 'Admin', 'root', true), login('a2', 'ops', 'ops')] };
  const db: InstallHost = { id: 'h2', name: 'db', accounts: [login(null, 'Default', 'root', true), login('a3', 'OPS', 'ops2')] };
  const cache: InstallHost = { id: 'h3', name: 'cache', accounts: [login(null, 'Default', 'kim')] };

  it('lists one host\'s logins, and the labels found on several hosts without case', () => {
    expect(accountChoices([web])).toEqual([
      { value: '', label: 'Default account (deploy)' },
      { value: 'a1', label: 'Admin (root, admin)' },
      { value: 'a2', label: 'ops (ops)' },
    ]);
    expect(accountChoices([db]).map((c) => c.label)).toEqual(['Default account (root, admin)', 'OPS (ops2)']);
    expect(accountChoices([web, db, cache])).toEqual([
      { value: '', label: "Each host's default account" },
      { value: 'label:admin', label: 'Each host\'s "Admin" account' },
      { value: 'label:ops', label: 'Each host\'s "ops" account' },
    ]);
  });

  it.each([
    [[web], 'a2', [{ hostId: 'h1', accountId: 'a2' }], [], null],
    [[web, db, cache], '', [{ hostId: 'h1', accountId: null }, { hostId: 'h2', accountId: null }, { hostId: 'h3', accountId: null }], [], null],
    [[web, db, cache], 'label:ops', [{ hostId: 'h1', accountId: 'a2' }, { hostId: 'h2', accountId: 'a3' }], ['cache'], 'Not on cache; it is skipped.'],
    [[web, db, cache], 'label:admin', [{ hostId: 'h1', accountId: 'a1' }], ['db', 'cache'], 'Not on 2 of the hosts; they are skipped.'],
    [[cache], 'a1', [], ['cache'], 'Not on cache; it is skipped.'],
  ])('sends the logins that have the chosen account (%#)', (hosts, choice, targets, skipped, hint) => {
    const found = installTargets(hosts, choice);
    expect(found).toEqual({ targets, skipped });
    expect(skippedHint(found.skipped)).toBe(hint);
  });

  const named = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `h${i + 1}`, address: `10.0.0.${i + 1}` }));
  it.each([
    [named(1), null, 'On h1 (10.0.0.1)', 'h1 key'],
    [named(3), null, 'On 3 hosts: h1, h2, h3', '3 hosts key'],
    [named(6), 'web', 'On 6 hosts in web: h1, h2, h3, h4, h5, h6', 'web key'],
    [named(9), 'web', 'On 9 hosts in web: h1, h2, h3, h4, h5, h6 and 3 more', 'web key'],
  ])('names the hosts and the new key (%#)', (hosts, group, line, key) => {
    expect(installHostsLine(hosts, group)).toBe(line);
    expect(newKeyName(hosts, group)).toBe(key);
  });

  it('asks before a rotation in the key\'s own words', () => {
    const c = { label: 'ops', keyType: 'ssh-rsa', keyBits: 4096 } as never;
    expect(rotationQuestion(c)).toBe(
      'Generate a new RSA 4096 key to replace "ops", install it everywhere "ops" is used, prove each host with a new login, switch the accounts, then remove the old key from authorized_keys.',
    );
    expect(rotationQuestion({ label: 'x', keyType: null, keyBits: null } as never)).toMatch(/^Generate a new key to replace "x"/);
  });
});
