// The discovery dialog's and the import page's rules, and the progress
// that reaches the dialog's store.

import { beforeEach, describe, expect, it } from 'vitest';

import { canAdd, canTrust, importRowNotes, importRowState, initialImportSelection, keyStatusText, mergeFound, planSummary, publicNote, sortResults } from './discovery_rules';
import { applyProgress, discoveryStore, finishScan, openDiscovery, startScan } from './discovery_store';
import type { DiscoveredHost, HostImportRow } from './types';

function host(address: string, port: number, more: Partial<DiscoveredHost> = {}): DiscoveredHost {
  return {
    address,
    port,
    dnsName: null,
    banner: 'SSH-2.0-OpenSSH_9.2',
    keyType: 'ssh-ed25519',
    fingerprint: 'SHA256:x',
    error: null,
    keyStatus: 'new',
    knownAs: [],
    savedHostIds: [],
    ...more,
  };
}

function row(index: number, more: Partial<HostImportRow> = {}): HostImportRow {
  return {
    index,
    line: index + 2,
    name: `h${index}`,
    address: `10.0.0.${index}`,
    port: 22,
    username: null,
    groupPath: [],
    tags: [],
    notes: null,
    jumpHost: null,
    credential: null,
    keyFile: null,
    errors: [],
    warnings: [],
    duplicateOf: null,
    newGroups: [],
    newCredential: null,
    selected: true,
    ...more,
  };
}

describe('scan results', () => {
  it('merges progress by address and port, a later result replacing an earlier', () => {
    const merged = mergeFound([host('10.0.0.1', 22), host('10.0.0.2', 22)], [host('10.0.0.1', 22, { keyStatus: 'trusted' }), host('10.0.0.1', 2222)]);
    expect(merged.map((h) => `${h.address}:${h.port}:${h.keyStatus}`)).toEqual(['10.0.0.1:22:trusted', '10.0.0.2:22:new', '10.0.0.1:2222:new']);
  });

  it('sorts numerically, IPv4 before IPv6, then by port', () => {
    const sorted = sortResults([host('::1', 22), host('10.0.0.10', 22), host('10.0.0.2', 2222), host('10.0.0.2', 22)]);
    expect(sorted.map((h) => `${h.address}:${h.port}`)).toEqual(['10.0.0.2:22', '10.0.0.2:2222', '10.0.0.10:22', '::1:22']);
  });

  it('offers only SSH servers not yet saved, and trust only where the key can be stored', () => {
    expect(canAdd(host('a', 22))).toBe(true);
    expect(canAdd(host('a', 22, { banner: null, error: 'Not an SSH server', keyStatus: 'none' }))).toBe(false);
    expect(canAdd(host('a', 22, { savedHostIds: ['id'] }))).toBe(false);
    expect(canTrust(host('a', 22, { keyStatus: 'knownElsewhere' }))).toBe(true);
    expect(canTrust(host('a', 22, { keyStatus: 'changed' }))).toBe(false);
    expect(canTrust(host('a', 22, { keyStatus: 'trusted' }))).toBe(false);
    expect(keyStatusText(host('a', 22, { keyStatus: 'knownElsewhere', knownAs: ['web', '[web]:2222'] }))).toBe('Key known under another name (web, [web]:2222)');
  });

  it('words the plan and warns of public addresses', () => {
    const plan = { addressCount: 254, ports: [22, 2222], probeCount: 508, publicCount: 0, publicExamples: [] };
    expect(planSummary(plan)).toBe('254 addresses × 2 ports = 508 probes');
    expect(publicNote(plan)).toBeNull();
    expect(publicNote({ ...plan, publicCount: 7, publicExamples: ['8.8.8.1', '8.8.8.2'] })).toBe(
      '7 public addresses (8.8.8.1, 8.8.8.2, …). Scan only networks you are allowed to scan.',
    );
    expect(planSummary({ addressCount: 1, ports: [22], probeCount: 1, publicCount: 1, publicExamples: ['8.8.8.8'] })).toBe('1 address × 1 port = 1 probe');
  });
});

describe('the dialog store', () => {
  beforeEach(() => openDiscovery('group-1'));

  it('takes the progress of its own scan only', () => {
    startScan('scan-1', 4);
    applyProgress({ scanId: 'other', probed: 3, total: 9, found: [host('10.0.0.9', 22)] });
    expect(discoveryStore.getState().results).toEqual([]);
    applyProgress({ scanId: 'scan-1', probed: 2, total: 4, found: [host('10.0.0.1', 22)] });
    applyProgress({ scanId: 'scan-1', probed: 4, total: 4, found: [] });
    const state = discoveryStore.getState();
    expect(state.probed).toBe(4);
    expect(state.results.map((h) => h.address)).toEqual(['10.0.0.1']);
    expect(state.groupId).toBe('group-1');
  });

  it('ends with the reply of the scan, which replaces what progress gave', () => {
    startScan('scan-1', 2);
    applyProgress({ scanId: 'scan-1', probed: 1, total: 2, found: [host('10.0.0.1', 22)] });
    finishScan('scan-1', [host('10.0.0.1', 22), host('10.0.0.2', 22)], 2);
    expect(discoveryStore.getState().running).toBe(false);
    expect(discoveryStore.getState().results).toHaveLength(2);
    applyProgress({ scanId: 'scan-1', probed: 2, total: 2, found: [host('10.0.0.3', 22)] });
    expect(discoveryStore.getState().results).toHaveLength(2);
  });
});

describe('import preview rows', () => {
  it('ticks what the engine suggests and says what each row would do', () => {
    const rows = [
      row(0, { newGroups: ['Prod', 'Prod/Web'], newCredential: 'ops.ppk', jumpHost: 'bastion' }),
      row(1, { duplicateOf: 'old-web', selected: false }),
      row(2, { errors: ['No address'], selected: false }),
      row(3, { warnings: ['Same address, port and username as line 2 (h0)'] }),
    ];
    expect([...initialImportSelection(rows)]).toEqual([0, 3]);
    expect(rows.map(importRowState)).toEqual(['ok', 'duplicate', 'error', 'warning']);
    expect(importRowNotes(rows[0]!)).toEqual(['Creates group Prod', 'Creates group Prod/Web', 'Creates credential ops.ppk', 'Jump host: bastion']);
    expect(importRowNotes(rows[1]!)).toEqual(['Same address, port and username as the saved host old-web']);
  });
});
