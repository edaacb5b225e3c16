// The discovery dialog's and the import page's rules, and the progress
// that reaches the dialog's store.

import { beforeEach, describe, expect, it } from 'vitest';

import {
  addedText, canAdd, importRowDetails, importRowProblems, importRowState, importRowTarget, importSelectionText, initialImportSelection, mergeFound, planLine, proposedGroupName, proposedName, publicNote,
  publicQuestion, serverText, sortResults, statusCell, statusLine,
} from './discovery_rules';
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

  it('offers only SSH servers not yet saved', () => {
    expect(canAdd(host('a', 22))).toBe(true);
    expect(canAdd(host('a', 22, { banner: null, error: 'Not an SSH server', keyStatus: 'none' }))).toBe(false);
    expect(canAdd(host('a', 22, { savedHostIds: ['id'] }))).toBe(false);
  });

  it.each([
    ['saved', { savedHostIds: ['h1', 'h2'] }, 'Already saved', 'Saved as web, db'],
    ['an error', { banner: null, error: 'Connection refused', keyStatus: 'none' as const }, 'Connection refused', undefined],
    ['trusted', { keyStatus: 'trusted' as const }, 'Key trusted', undefined],
    ['changed', { keyStatus: 'changed' as const }, 'Key changed', 'A different key is on record for this address. It will not be trusted here; check the server.'],
    ['known once', { keyStatus: 'knownElsewhere' as const, knownAs: ['web'] }, 'Key known as web', 'web'],
    ['known thrice', { keyStatus: 'knownElsewhere' as const, knownAs: ['web', '[web]:2222', 'www'] }, 'Key known as web and 2 more', 'web, [web]:2222, www'],
    ['new', {}, 'New', undefined],
  ])('reads a result that is %s', (_name, more, text, title) => {
    expect(statusCell(host('a', 22, more), ['web', 'db'])).toEqual(title === undefined ? { text } : { text, title });
  });

  it('shows the server without its protocol prefix', () => {
    expect(serverText(host('a', 22, { banner: 'SSH-2.0-OpenSSH_9.2p1 Debian-2' }))).toBe('OpenSSH_9.2p1 Debian-2');
    expect(serverText(host('a', 22, { banner: 'SSH-1.99-Cisco-1.25' }))).toBe('SSH-1.99-Cisco-1.25');
    expect(serverText(host('a', 22, { banner: null }))).toBe('');
  });

  it('proposes names, with the port where two chosen results share an address', () => {
    const a22 = host('10.0.0.5', 22, { dnsName: 'nas.lan' });
    const a2222 = host('10.0.0.5', 2222, { dnsName: 'nas.lan' });
    const v6 = host('fd00::5', 2222);
    expect(proposedName(a22, [a22, a2222], 'dnsShortName')).toBe('nas');
    expect(proposedName(a2222, [a22, a2222], 'dnsShortName')).toBe('nas:2222');
    expect(proposedName(a2222, [a2222], 'dnsShortName')).toBe('nas');
    expect(proposedName(a2222, [a22, a2222], 'address')).toBe('10.0.0.5:2222');
    expect(proposedName(v6, [v6, host('fd00::5', 22)], 'dnsShortName')).toBe('[fd00::5]:2222');
    expect(proposedName(host('10.0.0.6', 22, { dnsName: '.lan' }), [], 'dnsShortName')).toBe('10.0.0.6');
  });

  it('words the plan and warns of public addresses', () => {
    const plan = { addressCount: 254, ports: [22, 2222], probeCount: 508, publicCount: 0, publicExamples: [] };
    expect(planLine(plan)).toBe('254 addresses × 2 ports: 508 checks, at most 50 a second.');
    expect(publicNote(plan)).toBeNull();
    const wide = { ...plan, publicCount: 7, publicExamples: ['8.8.8.1', '8.8.8.2', '8.8.8.3', '8.8.8.4'] };
    expect(publicNote(wide)).toBe('7 addresses are outside private ranges (8.8.8.1, 8.8.8.2, 8.8.8.3, 8.8.8.4). You are asked to confirm before the scan starts.');
    expect(publicQuestion(wide)).toBe(
      '7 addresses are outside private ranges, for example 8.8.8.1, 8.8.8.2, 8.8.8.3. Scan only networks you manage: scanning other networks can set off intrusion alerts and may not be allowed.',
    );
    const one = { addressCount: 1, ports: [22], probeCount: 1, publicCount: 1, publicExamples: ['8.8.8.8'] };
    expect(planLine(one)).toBe('1 address × 1 port: 1 check, at most 50 a second.');
    expect(publicNote(one)).toBe('1 address is outside private ranges (8.8.8.8). You are asked to confirm before the scan starts.');
  });

  it.each([
    ['running', { running: true }, 'Checked 3 of 10 · 1 SSH server found'],
    ['stopping', { running: true, stopping: true }, 'Stopping…'],
    ['stopped', { cancelled: true }, 'Stopped after 3 of 10 checks · 1 SSH server found'],
    ['done', {}, 'Checked 10 · 1 SSH server found'],
    ['failed', { error: 'The scan failed: gone' }, 'The scan did not finish.'],
  ])('says where a scan is when %s', (_name, more, expected) => {
    const scan = { probed: 3, total: 10, results: [host('a', 22), host('b', 22, { banner: null })], running: false, stopping: false, cancelled: false, error: null, ...more };
    expect(statusLine(scan)).toBe(expected);
  });

  it('proposes a group name and words what was added', () => {
    expect(proposedGroupName(' 192.168.1.0/24, 10.0.0.1')).toBe('Discovered 192.168.1.0/24');
    expect(proposedGroupName('10.0.0.1;10.0.0.2')).toBe('Discovered 10.0.0.1');
    expect(addedText(1, 'Lab', 1)).toBe('Added 1 host to Lab. Trusted 1 host key.');
    expect(addedText(3, null, 0)).toBe('Added 3 hosts.');
    expect(addedText(2, 'Lab', 2)).toBe('Added 2 hosts to Lab. Trusted 2 host keys.');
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
    applyProgress({ scanId: 'scan-1', probed: 3, total: 4, found: [] });
    const state = discoveryStore.getState();
    expect(state.probed).toBe(4);
    expect(state.results.map((h) => h.address)).toEqual(['10.0.0.1']);
    expect(state.groupId).toBe('group-1');
  });

  it('ends with the reply of the scan, which replaces what progress gave', () => {
    startScan('scan-1', 2);
    applyProgress({ scanId: 'scan-1', probed: 1, total: 2, found: [host('10.0.0.1', 22)] });
    finishScan('scan-1', [host('10.0.0.1', 22), host('10.0.0.2', 22)], 2, false);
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
    expect(importRowDetails(rows[0]!, false)).toBe('Jump host bastion');
    expect(importRowProblems(rows[1]!)).toEqual(['Already saved as old-web']);
    expect(importRowProblems(rows[2]!)).toEqual(['No address']);
    expect(importRowProblems(rows[0]!)).toEqual(['None']);
  });

  it('writes what a row connects to, with the port only when it is not 22', () => {
    const cases: Array<[Partial<HostImportRow>, string]> = [
      [{ address: 'web', port: 22 }, 'web'],
      [{ address: 'web', port: 2222 }, 'web:2222'],
      [{ address: 'web', port: 2222, username: 'ops' }, 'ops@web:2222'],
    ];
    for (const [more, text] of cases) expect(importRowTarget(row(0, more))).toBe(text);
  });

  it('lists tags only for CSV rows and joins the details', () => {
    const r = row(0, { credential: 'ops', keyFile: 'k.ppk', tags: ['a', 'b'], notes: 'x' });
    expect(importRowDetails(r, true)).toBe('Credential ops · Key k.ppk · Tags a, b · Has notes');
    expect(importRowDetails(r, false)).toBe('Credential ops · Key k.ppk · Has notes');
  });

  it('counts the ticked rows and what they create, groups and key files without case', () => {
    const rows = [
      row(0, { newGroups: ['Prod'], keyFile: 'C:/Keys/Ops.ppk', newCredential: 'Ops' }),
      row(1, { newGroups: ['prod'], keyFile: 'c:/keys/ops.ppk' }),
      row(2, { newGroups: ['Lab'] }),
    ];
    const cases: Array<[number[], string]> = [
      [[], '0 of 3 hosts selected.'],
      [[2], '1 of 3 hosts selected. Creates 1 group.'],
      [[1], '1 of 3 hosts selected. Creates 1 group and 1 key-file credential.'],
      [[0, 1, 2], '3 of 3 hosts selected. Creates 2 groups and 1 key-file credential.'],
    ];
    for (const [ticked, text] of cases) expect(importSelectionText(rows, new Set(ticked))).toBe(text);
    expect(importSelectionText([row(0, {})], new Set([0]))).toBe('1 of 1 host selected.');
  });
});
