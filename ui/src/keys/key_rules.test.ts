import { describe, expect, it } from 'vitest';

import { exportFileName, exportPassphraseProblem, keyTypeLabel, mergeResult, operationSummary, resultTone } from './key_rules';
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
