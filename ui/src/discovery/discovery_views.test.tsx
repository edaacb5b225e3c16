// @vitest-environment jsdom
// The discovery dialog and the Import page on a fake engine: the plan asked
// for as the user types, a scan's results with what can be added, the add
// with the group, login and credential chosen, and an import's preview
// sending only the ticked rows under the preview's digest.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';
import type { DiscoveredHost, HostImportRow } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let dialog: typeof import('./discovery_dialog');
let page: typeof import('./import_page');
let store: typeof import('./discovery_store');
let core: typeof import('../base/core_data');

const found = (port: number, more: Partial<DiscoveredHost>): DiscoveredHost => ({
  address: '127.0.0.1', port, dnsName: null, banner: null, keyType: null, fingerprint: null, error: null,
  keyStatus: 'none', knownAs: [], savedHostIds: [], ...more,
});
const RESULTS = [
  found(22, { banner: 'SSH-2.0-OpenSSH_9.2', keyType: 'ssh-ed25519', fingerprint: 'SHA256:abc', keyStatus: 'new' }),
  found(25, { error: 'Not an SSH server' }),
  found(2222, { banner: 'SSH-2.0-dropbear', keyStatus: 'trusted', savedHostIds: ['h9'] }),
];
const row = (index: number, more: Partial<HostImportRow>): HostImportRow => ({
  index, line: index + 2, name: `r${index}`, address: `10.0.0.${index}`, port: 22, username: null, groupPath: [], tags: [],
  notes: null, jumpHost: null, credential: null, keyFile: null, errors: [], warnings: [], duplicateOf: null, newGroups: [],
  newCredential: null, selected: true, ...more,
});

const sent = bridge.answerApi((req) => {
  if (req.cmd === 'checkDiscoveryTargets') {
    if (req.targets === 'db.lan') throw { code: 'invalidInput', message: 'db.lan is not an address or a block' };
    if (req.targets === '8.8.8.8') return { kind: 'discoveryPlan', value: { addressCount: 1, ports: [22], probeCount: 1, publicCount: 1, publicExamples: ['8.8.8.8'] } };
    return { kind: 'discoveryPlan', value: { addressCount: 1, ports: [22, 25, 2222], probeCount: 3, publicCount: 0, publicExamples: [] } };
  }
  if (req.cmd === 'discoverHosts') {
    const { scanId, targets } = req.request as { scanId: string; targets: string };
    const results = targets === '127.0.0.2' ? RESULTS.slice(1) : RESULTS;
    return { kind: 'discovery', value: { scanId, plan: null, results, probed: 3, cancelled: targets === '127.0.0.2', durationMs: 5 } };
  }
  if (req.cmd === 'listTree') return { kind: 'tree', value: { groups: [{ id: 'g1', parentId: null, name: 'lab' }], hosts: [] } };
  if (req.cmd === 'listCredentials') return { kind: 'credentials', value: [] };
  if (req.cmd === 'listKnownHosts') return { kind: 'knownHosts', value: [] };
  if (req.cmd === 'addDiscoveredHosts') return { kind: 'discoveryAdded', value: { groupId: 'g2', hosts: [{ id: 'h1', name: 'localhost' }], keysTrusted: 1, skipped: [] } };
  if (req.cmd === 'previewHostImport') {
    return { kind: 'hostImportPreview', value: {
      source: req.source, sourceLabel: 'PuTTY on this computer', digest: 'd1', unknownColumns: [], notes: ['Default Settings has no host name, so it was left out'],
      rows: [
        row(0, { name: 'web one', newGroups: ['Imported from PuTTY'] }),
        row(1, { name: 'again', duplicateOf: 'web one', selected: false }),
        row(2, { name: 'telnet box', errors: ['Telnet session; only SSH sessions are imported'], selected: false }),
        row(3, { name: 'db', jumpHost: 'web one' }),
      ],
    } };
  }
  if (req.cmd === 'importOpenSshConfig') return { kind: 'importReport', value: { groupsCreated: 0, hostsCreated: 2, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] } };
  if (req.cmd === 'importHosts') return { kind: 'importReport', value: { groupsCreated: 1, hostsCreated: 1, credentialsCreated: 0, knownHostsAdded: 0, skipped: [] } };
  throw { code: 'internal', message: `no ${req.cmd}` };
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  await (await import('../base/api/platform')).initPlatform();
  dialog = await import('./discovery_dialog');
  page = await import('./import_page');
  store = await import('./discovery_store');
  core = await import('../base/core_data');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  core.coreDataStore.setState({
    tree: { groups: [{ id: 'g1', parentId: null, name: 'lab' }], hosts: [] } as never,
    credentials: [{ id: 'c1', label: 'ops key', kind: 'keyFile' }, { id: 'c2', label: 'root pw', kind: 'password' }] as never,
  });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  store.closeDiscovery();
});

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
const field = (label: string) =>
  [...document.querySelectorAll('label.field')].find((l) => l.querySelector('.field-label')?.textContent === label)!
    .querySelector('input, select') as HTMLInputElement | HTMLSelectElement;

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    input.focus();
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
// The plan is asked for a moment after the typing stops.
const afterTyping = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 300)));

describe('discovery dialog', () => {
  async function scanned(targets: string) {
    type(field('Addresses') as HTMLInputElement, targets);
    await afterTyping();
    await act(async () => button('Scan')!.click());
    await settle();
  }

  it('shows the plan or its problem as the user types', async () => {
    store.openDiscovery('g1');
    act(() => root.render(<dialog.DiscoveryDialogHost />));
    expect(document.querySelector('h2')?.textContent).toBe('Discover hosts');
    expect(document.querySelector('.modal-body p')?.textContent).toBe(
      'Finds SSH servers on your network. Each server is asked only for its version and host key, then the app disconnects. No login is tried.',
    );
    expect((field('Addresses') as HTMLInputElement).placeholder).toBe('192.168.1.0/24, 192.168.1.10-60');
    type(field('Addresses') as HTMLInputElement, 'db.lan');
    await afterTyping();
    expect(document.querySelector('[role=alert]')?.textContent).toBe('db.lan is not an address or a block');
    expect(button('Scan')?.disabled).toBe(true);
    type(field('Addresses') as HTMLInputElement, '127.0.0.1');
    type(field('Ports') as HTMLInputElement, '22 25 2222');
    await afterTyping();
    expect(sent.filter((r) => r.cmd === 'checkDiscoveryTargets').at(-1)).toEqual({ cmd: 'checkDiscoveryTargets', targets: '127.0.0.1', ports: '22 25 2222' });
    expect(document.querySelector('[role=alert]')).toBeNull();
    expect(document.querySelector('.discovery-plan')?.textContent).toBe('1 address × 3 ports: 3 checks, at most 50 a second.');
  });

  it('asks before scanning public addresses and sends the permission only then', async () => {
    store.openDiscovery(null);
    act(() => root.render(<dialog.DiscoveryDialogHost />));
    const ui = await import('../base/ui_store');
    type(field('Addresses') as HTMLInputElement, '8.8.8.8');
    await afterTyping();
    expect(document.body.textContent).toContain('1 address is outside private ranges (8.8.8.8). You are asked to confirm before the scan starts.');
    await act(async () => button('Scan')!.click());
    await settle();
    expect(ui.uiStore.getState().choice?.title).toBe('Scan public addresses?');
    expect(sent.some((r) => r.cmd === 'discoverHosts')).toBe(false);
    await act(async () => (await import('../base/ui/dialogs')).answerChoice(true));
    await settle();
    expect((sent.find((r) => r.cmd === 'discoverHosts')!.request as { allowPublic: boolean }).allowPublic).toBe(true);
  });

  it('offers only new SSH servers and adds them into a new group with the chosen login', async () => {
    store.openDiscovery('g1');
    act(() => root.render(<dialog.DiscoveryDialogHost />));
    await scanned('127.0.0.1');
    expect(document.querySelector('[role=status]')?.textContent).toBe('Checked 3 · 2 SSH servers found');
    const boxes = [...document.querySelectorAll<HTMLInputElement>('tbody input[aria-label^="Add "]')].map((b) => [b.getAttribute('aria-label'), b.checked, b.disabled]);
    expect(boxes).toEqual([
      ['Add 127.0.0.1:22', true, false],
      ['Add 127.0.0.1:25', false, true],
      ['Add 127.0.0.1:2222', false, true],
    ]);
    const cells = [...document.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')].slice(1).map((td) => td.textContent));
    expect(cells[0]).toEqual(['127.0.0.1', '127.0.0.1', 'OpenSSH_9.2', 'ssh-ed25519 SHA256:abc', 'New']);
    expect(cells[2]).toEqual(['127.0.0.1:2222', 'h9', 'dropbear', '', 'Already saved']);

    const all = document.querySelector<HTMLInputElement>('thead input[type=checkbox]')!;
    await act(async () => all.click());
    expect(button('Add hosts')?.disabled).toBe(true);
    await act(async () => all.click());

    const group = field('Group') as HTMLSelectElement;
    expect([...group.options].map((o) => o.textContent)).toEqual(['New group…', '(top level)', 'lab']);
    expect(group.selectedOptions[0]?.textContent).toBe('lab');
    await choose(group, group.options[0]!.value);
    expect((field('New group name') as HTMLInputElement).value).toBe('Discovered 127.0.0.1');
    type(field('New group name') as HTMLInputElement, 'Found');
    type(field('Username') as HTMLInputElement, '  ops ');
    const credential = field('Credential') as HTMLSelectElement;
    expect([...credential.options].map((o) => o.textContent)).toEqual(['(none: agent keys, then a password prompt)', 'ops key (Key file)', 'root pw (Password)']);
    await choose(credential, 'c1');
    await act(async () => button('Add 1 host')!.click());
    await settle();
    const scanId = (sent.find((r) => r.cmd === 'discoverHosts')!.request as { scanId: string }).scanId;
    expect(sent.find((r) => r.cmd === 'addDiscoveredHosts')).toEqual({
      cmd: 'addDiscoveredHosts',
      input: {
        scanId, hosts: [{ address: '127.0.0.1', port: 22, trustKey: true }], group: { kind: 'new', name: 'Found', parentId: null },
        naming: 'dnsShortName', username: 'ops', credentialId: 'c1',
      },
    });
    const toasts = (await import('../base/ui/toasts')).toastStore.getState().toasts;
    expect(toasts.map((t) => t.message)).toEqual(['Added 1 host to Found. Trusted 1 host key.']);
    expect(sent.filter((r) => ['listTree', 'listCredentials', 'listKnownHosts'].includes(r.cmd as string)).map((r) => r.cmd).sort()).toEqual(['listCredentials', 'listKnownHosts', 'listTree']);
    expect(store.discoveryStore.getState().open).toBe(false);
  });

  it('says a stopped scan stopped and offers no save form when nothing can be added', async () => {
    store.openDiscovery(null);
    act(() => root.render(<dialog.DiscoveryDialogHost />));
    await scanned('127.0.0.2');
    expect(document.querySelector('[role=status]')?.textContent).toBe('Stopped after 3 of 3 checks · 1 SSH server found');
    expect(document.querySelector('section[aria-label="Save the ticked hosts"]')).toBeNull();
    expect(button('Add hosts')?.disabled).toBe(true);
    await act(async () => button('New scan')!.click());
    expect((field('Addresses') as HTMLInputElement).value).toBe('127.0.0.2');
  });
});

describe('import page', () => {
  it('previews PuTTY sessions and imports only the ticked rows under the preview digest', async () => {
    act(() => root.render(<page.ImportPage />));
    await act(async () => button('Import PuTTY sessions')!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'previewHostImport')).toEqual({ cmd: 'previewHostImport', source: { kind: 'puttyRegistry' } });
    const preview = document.querySelector('section[aria-label="Import preview"]')!;
    expect(preview.textContent).toContain('Default Settings has no host name, so it was left out');
    const rows = [...preview.querySelectorAll('tbody tr')];
    expect(rows.map((r) => r.className)).toEqual(['import-row ok', 'import-row duplicate dim', 'import-row error dim', 'import-row ok']);
    expect(rows[1]?.textContent).toContain('Already saved as web one');
    expect(rows[3]?.textContent).toContain('Jump host web one');
    const ticks = rows.map((r) => r.querySelector('input') as HTMLInputElement);
    expect(ticks.map((t) => [t.checked, t.disabled])).toEqual([[true, false], [false, false], [false, true], [true, false]]);
    const status = () => preview.querySelector('[role=status]')?.textContent;
    expect(status()).toBe('2 of 4 hosts selected. Creates 1 group.');
    await act(async () => button('Select all')!.click());
    expect(ticks.map((t) => t.checked)).toEqual([true, true, false, true]);
    await act(async () => button('Select none')!.click());
    expect(status()).toBe('0 of 4 hosts selected.');
    expect(button('Import')?.disabled).toBe(true);
    await act(async () => ticks[0]!.click());
    await act(async () => ticks[1]!.click());
    await act(async () => button('Import 2 hosts')!.click());
    await settle();
    expect(sent.find((r) => r.cmd === 'importHosts')).toEqual({ cmd: 'importHosts', input: { source: { kind: 'puttyRegistry' }, digest: 'd1', rows: [0, 1] } });
    expect(document.querySelector('section[aria-label="Import preview"]')).toBeNull();
    const report = document.querySelector('.alert[role=status]')!;
    expect([...report.querySelectorAll('div')].map((d) => d.textContent)).toEqual(['Import finished.', 'Added 1 group, 1 host.']);
    // A finished import is a success, never the error box.
    expect(report.className).toBe('alert success import-report');
  });

  it('imports the OpenSSH config from the chosen file or the default, into the typed group', async () => {
    const picked: unknown[] = [];
    bridge.answer('plugin:dialog|open', (args) => {
      picked.push((args as { options: { title: string } }).options.title);
      return '/tmp/other_config';
    });
    try {
      act(() => root.render(<page.ImportPage />));
      expect(container.textContent).toContain('~/.ssh/config (default)');
      await act(async () => button('Choose file…')!.click());
      expect(container.textContent).toContain('/tmp/other_config');
      const group = field('Put imported hosts in a new group (optional)') as HTMLInputElement;
      type(group, '  Imported  ');
      await act(async () => button('Import hosts')!.click());
      await act(async () => button('Use default')!.click());
      type(group, ' ');
      await act(async () => button('Import hosts')!.click());
      await settle();
      expect(sent.filter((r) => r.cmd === 'importOpenSshConfig')).toEqual([
        { cmd: 'importOpenSshConfig', path: '/tmp/other_config', groupName: 'Imported' },
        { cmd: 'importOpenSshConfig', path: null, groupName: null },
      ]);
      expect(picked).toEqual(['Choose an OpenSSH config file']);
    } finally {
      bridge.answers.delete('plugin:dialog|open');
    }
  });

  it('opens discovery from its section and closes the settings', async () => {
    const ui = await import('../base/ui_store');
    ui.openSettings('import');
    act(() => root.render(<page.ImportPage />));
    await act(async () => button('Discover hosts…')!.click());
    expect(ui.uiStore.getState().settings).toBeNull();
    expect(store.discoveryStore.getState().open).toBe(true);
  });
});
