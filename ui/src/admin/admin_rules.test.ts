import { describe, expect, it } from 'vitest';

import {
  actAsHint, adminIntro, adminNameError, fullRuleWarning, isWindowsSample, mergeResult, mixedWindowsNote, previewHostTitle, previewLead, resultTone,
  runButton, runSummary, runTitle, sentence, skippedHostsLine, startable, STATUS_LABEL, workingLine,
} from './admin_rules';
import type { AdminSetupPreview, AdminSetupResult } from './types';

const result = (hostId: string, status: AdminSetupResult['status'], message: string | null = null): AdminSetupResult => ({
  hostId,
  hostName: hostId,
  accountId: null,
  actingUsername: 'ops',
  adminUsername: 'qadmin',
  status,
  message,
  log: [],
  adminAccountId: null,
  credentialId: null,
});

describe('admin rules', () => {
  const SUDO = (target: string) =>
    `Creates a user with its own SSH key and a sudo rule on ${target}, proves it with a new login, then adds it to the host's accounts. You see every command before it runs.`;
  const WINDOWS = (target: string) =>
    `Creates a local user with its own SSH key on ${target}, adds it to Administrators, proves it with a new login, then adds it to the host's accounts. You see every command before it runs.`;
  it.each<[string, string[], string | null, number, string]>([
    ['one host', ['web1'], null, 0, SUDO('web1')],
    ['one Windows host', ['win1'], null, 1, WINDOWS('win1')],
    ['hosts chosen one by one', ['web1', 'db1', 'win1'], null, 1, SUDO('3 hosts')],
    ['hosts chosen one by one, all Windows', ['win1', 'win2'], null, 2, WINDOWS('2 hosts')],
    ['a group', ['web1', 'db1'], 'Production', 0, SUDO('Production (2 hosts)')],
    ['a group with some Windows hosts', ['web1', 'win1'], 'Production', 1, SUDO('Production (2 hosts)')],
    ['a group of Windows hosts', ['win1', 'win2'], 'Office', 2, WINDOWS('Office (2 Windows hosts)')],
    ['a group of one host', ['db1'], 'Databases', 0, SUDO('Databases (1 host)')],
  ])('introduces the setup of %s', (_case, names, group, windows, intro) => {
    expect(adminIntro(names, group, windows)).toBe(intro);
  });

  it.each([
    [{ os: 'Windows Server 2022' }, true],
    [{ os: 'windows' }, true],
    [{ os: 'Linux' }, false],
    [{ os: null }, false],
    [null, false],
  ])('counts %j as Windows: %s', (sample, windows) => expect(isWindowsSample(sample)).toBe(windows));

  it('keeps one row per host and never lets a working record replace a final one', () => {
    let rows = mergeResult([], result('h1', 'waiting'));
    rows = mergeResult(rows, result('h2', 'waiting'));
    rows = mergeResult(rows, result('h1', 'working', 'Getting root with sudo'));
    expect(rows.map((r) => [r.hostId, r.status])).toEqual([['h1', 'working'], ['h2', 'waiting']]);
    rows = mergeResult(rows, result('h1', 'rolledBack', 'undone'));
    rows = mergeResult(rows, result('h1', 'working', 'late'));
    expect(rows[0]?.status).toBe('rolledBack');
  });

  it.each<[AdminSetupResult['status'], string, ReturnType<typeof resultTone>]>([
    ['waiting', 'Waiting', 'neutral'],
    ['working', 'Working', 'neutral'],
    ['created', 'Created', 'good'],
    ['updated', 'Set up', 'good'],
    ['failed', 'Failed', 'warn'],
    ['rolledBack', 'Failed, undone', 'warn'],
    ['rollbackFailed', 'Failed, check host', 'bad'],
  ])('shows the state %s as "%s" in the %s style', (status, label, tone) => {
    expect([STATUS_LABEL[status], resultTone(status)]).toEqual([label, tone]);
  });

  it.each<[string, AdminSetupResult['status'][], string]>([
    ['before the engine lists the hosts', [], 'Working… 0 of ? done'],
    ['with every host waiting', ['waiting', 'waiting', 'waiting'], 'Working… 0 of 3 done'],
    ['with hosts finished either way', ['created', 'rollbackFailed', 'working', 'waiting'], 'Working… 2 of 4 done'],
  ])('counts the run %s', (_case, states, line) => {
    expect(workingLine(states.map((s, i) => result(`h${i}`, s)))).toBe(line);
  });

  it.each<[string, AdminSetupResult['status'][], boolean, { text: string; ok: boolean }]>([
    ['one host created', ['created'], true, { text: "Admin account ready on 1 host. It is listed in each host's accounts.", ok: true }],
    ['hosts created and set up', ['created', 'updated'], true, { text: "Admin account ready on 2 hosts. It is listed in each host's accounts.", ok: true }],
    ['every host set up, as a toast', ['created', 'updated'], false, { text: 'Admin account ready on 2 hosts.', ok: true }],
    ['some hosts failed', ['created', 'failed', 'rolledBack'], true, { text: 'Admin account ready on 1 of 3 hosts; 2 failed.', ok: false }],
    ['every host failed, as a toast', ['rollbackFailed'], false, { text: 'Admin account ready on 0 of 1 hosts; 1 failed.', ok: false }],
  ])('sums up a run with %s', (_case, states, listed, summary) => {
    expect(runSummary(states.map((s, i) => result(`h${i}`, s)), listed)).toEqual(summary);
  });

  it.each([
    [' qadmin ', ['web1'], 'Setting up qadmin on web1'],
    ['qor-admin', ['web1', 'db1', 'db2'], 'Setting up qor-admin on 3 hosts'],
  ])('titles the run of %s on %j', (user, hosts, title) => expect(runTitle(user, hosts)).toBe(title));

  it('starts the run only for hosts the preview accepted', () => {
    const preview = (hostId: string, error: string | null) => ({ hostId, error }) as AdminSetupPreview;
    expect(startable([preview('a', null), preview('b', 'There is no user named x on this host')]).map((h) => h.hostId)).toEqual(['a']);
    expect(sentence('sudo works')).toBe('Sudo works.');
    expect(sentence('Done.')).toBe('Done.');
  });

  it.each<[string, string | null]>([
    ['', 'Enter a user name.'],
    ['   ', 'Enter a user name.'],
    ['a'.repeat(33), 'Use 32 characters at most.'],
    ['a'.repeat(32), null],
    [' root ', 'Root cannot be set up as an admin account.'],
    ['1admin', 'Start with a lower-case letter or _.'],
    ['Admin', 'Start with a lower-case letter or _.'],
    ['-admin', 'Start with a lower-case letter or _.'],
    ['qor.admin', 'Use lower-case letters, digits, _ and - only.'],
    ['qor admin', 'Use lower-case letters, digits, _ and - only.'],
    ['qor-admin', null],
    [' _svc-2 ', null],
  ])('checks the admin user name %j: %s', (name, error) => expect(adminNameError(name)).toBe(error));

  it('words the form by the hosts: the account hint, Windows among others, the full rule', () => {
    expect(actAsHint('Not on db1; it is skipped.', true)).toBe('Not on db1; it is skipped.');
    expect(actAsHint(null, false)).toBe('An account that can already use sudo. Its stored password is used for sudo; otherwise you are asked.');
    expect(actAsHint(null, true)).toBe("An administrator account on the host: Windows has no sudo, so the setup runs with this account's own rights.");
    expect([mixedWindowsNote(0, 3), mixedWindowsNote(2, 2)]).toEqual([null, null]);
    expect(mixedWindowsNote(1, 3)).toBe('1 of these hosts runs Windows, which takes Full only (membership of Administrators). With Restricted, Windows hosts are skipped.');
    expect(mixedWindowsNote(2, 3)).toBe('2 of these hosts run Windows, which takes Full only (membership of Administrators). With Restricted, Windows hosts are skipped.');
    expect(fullRuleWarning(['web1'], false)).toBe(
      'The key for a full admin account is kept in your vault and is effectively root on web1. Anyone who can unlock the vault can do anything there.',
    );
    expect(fullRuleWarning(['win1', 'win2'], true)).toBe(
      'The key for a full admin account is kept in your vault and is effectively an administrator on each host. Anyone who can unlock the vault can do anything there.',
    );
  });

  const host = (hostName: string, actingUsername: string, steps: number, error: string | null = null) =>
    ({ hostName, actingUsername, error, steps: Array.from({ length: steps }, (_, i) => ({ title: `step ${i}` })) }) as AdminSetupPreview;
  it.each<[string, AdminSetupPreview[], 'full' | 'restricted', string, string | null, string[], { label: string; title: string }]>([
    [
      'one host',
      [host('web1', 'ops', 6)],
      'restricted',
      'These commands run on the host in this order. Nothing has been changed yet.',
      null,
      ['web1 as ops, 6 steps'],
      { label: 'Run these commands', title: 'Runs these commands on the host now, some as root. The admin user gets the restricted sudo rule.' },
    ],
    [
      'several hosts, one failing, full rule',
      [host('web1', 'ops', 1), host('db1', '', 0, 'no user named ops'), host('web2', 'ops', 6)],
      'full',
      'These commands run on each host in this order. Nothing has been changed yet.',
      '1 host cannot be set up and will be skipped.',
      ['web1 as ops, 1 step', 'db1 as ? · cannot be set up', 'web2 as ops, 6 steps'],
      { label: 'Run on 2 hosts', title: 'Runs these commands on 2 hosts now, some as root. The admin user gets full rights: its key can do anything there.' },
    ],
    [
      'one host that cannot be set up',
      [host('web1', 'ops', 0, 'sudo asks for a password')],
      'restricted',
      'These commands run on the host in this order. Nothing has been changed yet.',
      '1 host cannot be set up and will be skipped.',
      ['web1 as ops · cannot be set up'],
      { label: 'Run these commands', title: 'None of these hosts can be set up.' },
    ],
    [
      'two hosts that cannot be set up',
      [host('a', 'ops', 0, 'x'), host('b', 'ops', 0, 'y')],
      'restricted',
      'These commands run on each host in this order. Nothing has been changed yet.',
      '2 hosts cannot be set up and will be skipped.',
      ['a as ops · cannot be set up', 'b as ops · cannot be set up'],
      { label: 'Run on 0 hosts', title: 'None of these hosts can be set up.' },
    ],
  ])('words the preview of %s', (_case, hosts, rule, lead, skipped, titles, run) => {
    expect(previewLead(hosts.length)).toBe(lead);
    expect(skippedHostsLine(hosts)).toBe(skipped);
    expect(hosts.map(previewHostTitle)).toEqual(titles);
    expect(runButton(startable(hosts).length, hosts.length, rule)).toEqual(run);
  });
});
