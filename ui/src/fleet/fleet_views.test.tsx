// @vitest-environment jsdom

// The "Run command" dialog from its form to a started run, the typed
// number above ten hosts, and the tab's live results.

import { act } from 'react';
import ts from 'typescript';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { Tree } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { FleetHostCheck, FleetHostResult, FleetRunDetail } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let store: typeof import('./fleet_store');
let dialog: typeof import('./run_dialog');
let tab: typeof import('./fleet_tab');
let tabs: typeof import('../terminal/tabs_store');
let core: typeof import('../base/core_data');
let accounts: typeof import('../base/accounts');

const HOSTS = Array.from({ length: 11 }, (_, i) => ({ id: `h${i}`, groupId: null, name: `web-${i}`, address: `10.0.0.${i}`, port: 22 }));

const check = (i: number): FleetHostCheck => ({
  hostId: `h${i}`, hostName: `web-${i}`, accountId: null, accountLabel: null, username: 'bo', admin: false, problem: null, note: null, windows: false,
});

const result = (i: number, change: Partial<FleetHostResult> = {}): FleetHostResult => ({
  index: i, hostId: `h${i}`, hostName: `web-${i}`, accountId: null, accountLabel: null, username: 'bo', status: 'waiting',
  exitCode: null, startedAt: null, finishedAt: null, message: null, preview: '', outputBytes: 0, truncated: false, ...change,
});

function detail(count: number): FleetRunDetail {
  const results = Array.from({ length: count }, (_, i) => result(i));
  return {
    summary: {
      id: 'run-1', name: 'uptime', status: 'running', textPreview: 'uptime', startedAt: 1, finishedAt: null, rerunOf: null, kind: 'command',
      options: { sudo: 'none', mode: 'parallel', concurrency: 8, batchSize: 1, stopOnFailure: false, healthCheck: null, timeoutSecs: 300 },
      counts: { total: count, waiting: count, running: 0, succeeded: 0, failed: 0, cancelled: 0, skipped: 0 },
    },
    text: 'uptime',
    results,
  };
}

let targets = 11;
let platforms: Array<boolean | null> = [];
let outputText = '';
const sent = bridge.answerApi((req) => {
  switch (req.cmd) {
    case 'previewFleetRun':
      return {
        kind: 'fleetPreview',
        value: { targets: Array.from({ length: targets }, (_, i) => ({ ...check(i), windows: platforms[i] ?? false })), runnable: targets, name: 'uptime' },
      };
    case 'startFleetRun':
      return { kind: 'fleetRun', value: detail(targets) };
    case 'listFleetRuns':
      return { kind: 'fleetRuns', value: { runs: [], nextBefore: null } };
    case 'getFleetRun':
      return { kind: 'fleetRun', value: detail(targets) };
    case 'getFleetOutput':
      return { kind: 'fleetOutput', value: { output: outputText, outputBytes: outputText.length, truncated: true } };
    default:
      return { kind: 'unit' };
  }
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: false, windowPositions: false },
  });
  store = await import('./fleet_store');
  dialog = await import('./run_dialog');
  tab = await import('./fleet_tab');
  tabs = await import('../terminal/tabs_store');
  core = await import('../base/core_data');
  accounts = await import('../base/accounts');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  core.coreDataStore.setState({ tree: { groups: [], hosts: HOSTS } as unknown as Tree });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  store.resetFleetOnLock();
  tabs.tabsStore.setState(tabs.initialTabsState());
  accounts.accountsStore.setState({ list: [], loaded: false });
  platforms = [];
});

const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(select, value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

const sentTargets = () => (sent.find((r) => r.cmd === 'previewFleetRun') as unknown as { input: { targets: unknown[] } }).input.targets;

function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(label: string) {
  const b = button(label);
  expect(b, label).toBeDefined();
  act(() => b!.click());
  await settle();
}

describe('the Run command dialog', () => {
  it.each([
    [11, true],
    [10, false],
  ])('with %i runnable hosts asks for the number: %s', async (count, asks) => {
    targets = count;
    act(() => root.render(<dialog.RunDialogHost />));
    act(() => store.openRunDialog({ hostIds: HOSTS.slice(0, count).map((h) => h.id) }));
    expect(document.body.textContent).toContain(`Runs on ${count} hosts over SSH`);
    typeInto(document.querySelector('textarea')!, 'uptime');
    await click('Check hosts');
    const preview = sent.find((r) => r.cmd === 'previewFleetRun') as unknown as { input: { targets: unknown[]; options: { concurrency: number } } };
    expect(preview.input.targets).toHaveLength(count);
    const run = button(`Run on ${count} hosts`)!;
    expect(run.disabled).toBe(asks);
    if (asks) {
      typeInto(document.querySelector<HTMLInputElement>(`input[aria-label="Type ${count} to run on ${count} hosts"]`)!, '11');
      expect(button(`Run on ${count} hosts`)!.disabled).toBe(false);
    }
    await click(`Run on ${count} hosts`);
    const started = sent.find((r) => r.cmd === 'startFleetRun') as unknown as { input: { origin: string } };
    expect(started.input.origin).toBe('main');
    expect(store.fleetStore.getState().dialog).toBeNull();
    expect(store.fleetStore.getState().selectedId).toBe('run-1');
    expect(tabs.tabsStore.getState().tabs.some((t) => t.sessionId === 'fleet-runs')).toBe(true);
  });

  it('runs several hosts as the account label chosen, skipping hosts without it', async () => {
    const account = (id: string, hostId: string, label: string) => ({
      id, owner: { kind: 'host', id: hostId }, label, username: `u-${id}`, credentialId: null, role: 'user', sortOrder: 0,
    });
    accounts.accountsStore.setState({ list: [account('a0', 'h0', 'ops'), account('a1', 'h1', 'OPS'), account('b1', 'h1', 'backup')] as never, loaded: true });
    targets = 2;
    platforms = [true, false];
    act(() => root.render(<dialog.RunDialogHost />));
    act(() => store.openRunDialog({ hostIds: ['h0', 'h1', 'h2'] }));
    const select = document.querySelector<HTMLSelectElement>('select[aria-label="Account"]')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Each host's default account", 'Each host\'s "backup" account', 'Each host\'s "ops" account']);
    choose(select, 'ops');
    expect(document.body.textContent).toContain('Not on web-2; it is skipped.');
    typeInto(document.querySelector('textarea')!, 'uptime');
    await click('Check hosts');
    expect(sentTargets()).toEqual([
      { hostId: 'h0', accountId: 'a0', sessionId: null },
      { hostId: 'h1', accountId: 'a1', sessionId: null },
    ]);
    // The confirmation says where the text runs in PowerShell.
    expect(document.body.textContent).toContain('1 of these hosts run Windows: the text runs there in Windows PowerShell');
  });

  it('offers one host its own accounts', async () => {
    accounts.accountsStore.setState({
      list: [{ id: 'a0', owner: { kind: 'host', id: 'h0' }, label: 'root login', username: 'root', credentialId: null, role: 'user', sortOrder: 0 }] as never,
      loaded: true,
    });
    targets = 1;
    act(() => root.render(<dialog.RunDialogHost />));
    act(() => store.openRunDialog({ hostIds: ['h0'] }));
    const select = document.querySelector<HTMLSelectElement>('select[aria-label="Account"]')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Default account', 'root login (root, admin)']);
    choose(select, 'a0');
    typeInto(document.querySelector('textarea')!, 'uptime');
    await click('Check hosts');
    expect(sentTargets()).toEqual([{ hostId: 'h0', accountId: 'a0', sessionId: null }]);
  });

  it('runs on the hosts of terminals with their own accounts', async () => {
    act(() => tabs.tabsStore.addTab({ sessionId: 's1', title: 'bo@web-0' }));
    targets = 1;
    act(() => root.render(<dialog.RunDialogHost />));
    act(() => store.openRunDialog({ hostIds: [], sessionIds: ['s1', 'gone'] }));
    expect(document.body.textContent).toContain('Runs on the hosts of 2 terminals over SSH');
    expect(document.body.textContent).toContain("Each terminal's host, with the account that terminal uses: bo@web-0, closed terminal.");
    expect(document.querySelector('select[aria-label="Account"]')).toBeNull();
    typeInto(document.querySelector('textarea')!, 'uptime');
    await click('Check hosts');
    expect(sentTargets()).toEqual([
      { hostId: null, accountId: null, sessionId: 's1' },
      { hostId: null, accountId: null, sessionId: 'gone' },
    ]);
  });

  it('picks hosts by name, all shown at once, none, or a group with its subgroups', async () => {
    const g = (id: string, name: string, parentId: string | null) => ({ id, name, parentId, sortOrder: 0 });
    const h = (id: string, name: string, groupId: string | null) => ({ id, name, groupId, address: `${name}.lan`, port: 22, sortOrder: 0 });
    core.coreDataStore.setState({
      tree: {
        groups: [g('web', 'web', null), g('edge', 'edge', 'web'), g('db', 'db', null)],
        hosts: [h('h10', 'node-10', null), h('h2', 'node-2', null), h('e1', 'cdn-1', 'edge'), h('w1', 'front-1', 'web'), h('d1', 'pg-1', 'db')],
      } as unknown as Tree,
    });
    act(() => root.render(<dialog.RunDialogHost />));
    act(() => store.openRunDialog({ hostIds: [], pickHosts: true }));
    const labels = () => [...document.querySelectorAll('.fleet-picker-list label')].map((l) => l.textContent);
    expect(labels()).toEqual(['Group db', 'Group web', 'Group web / edge', 'cdn-1', 'front-1', 'node-2', 'node-10', 'pg-1']);
    const search = document.querySelector<HTMLInputElement>('input[aria-label="Search hosts and groups"]')!;
    typeInto(search, 'node');
    await click('Select all');
    typeInto(search, '');
    expect(document.body.textContent).toContain('2 selected');
    const box = (label: string) => [...document.querySelectorAll('.fleet-picker-list label')].find((l) => l.textContent === label)!.querySelector('input')!;
    act(() => box('Group web').click());
    expect(document.body.textContent).toContain('4 selected');
    expect(box('cdn-1')).toMatchObject({ checked: true, disabled: true });
    typeInto(document.querySelector('textarea')!, 'uptime');
    await click('Check hosts');
    expect(sentTargets()).toEqual(['h2', 'h10', 'w1', 'e1'].map((hostId) => ({ hostId, accountId: null, sessionId: null })));
    await click('Back');
    await click('Select none');
    expect(document.body.textContent).toContain('Choose the hosts to run on.');
    expect(box('Group web').checked).toBe(false);
  });

  it('refuses a form without text', async () => {
    targets = 1;
    act(() => root.render(<dialog.RunDialogHost />));
    act(() => store.openRunDialog({ hostIds: ['h0'] }));
    expect(document.body.textContent).toContain('Runs on web-0 over SSH');
    await click('Check hosts');
    expect(document.body.textContent).toContain('Enter a command or script.');
    expect(sent.some((r) => r.cmd === 'previewFleetRun')).toBe(false);
  });
});

describe('the Fleet runs tab', () => {
  it('follows a host of the selected run live', async () => {
    targets = 2;
    store.showStartedRun(detail(2));
    act(() => root.render(<tab.FleetRunsTab tabId="fleet-runs" visible />));
    await settle();
    act(() => {
      store.fleetHostChanged('run-1', result(1, { status: 'failed', exitCode: 3, message: 'Exit status 3', startedAt: 1, finishedAt: 2, preview: 'boom' }));
      store.fleetHostChanged('other', result(0, { status: 'succeeded' }));
    });
    const rows = [...container.querySelectorAll('tr.fleet-result')].map((r) => r.textContent);
    expect(rows[0]).toContain('Waiting');
    expect(rows[1]).toContain('Failed');
    expect(rows[1]).toContain('boom');
    expect(rows[1]).not.toContain('Exit status 3');
    expect(button('Cancel run')).toBeDefined();
  });

  // Every stylesheet of the interface, to tell a spinner that turns from a
  // class nothing styles.
  // The page's own URL is not a path under jsdom; the suite runs from the interface's folder.
  const src = `${ts.sys.getCurrentDirectory()}/src`;
  const SHEETS = ts.sys.readDirectory(src, ['.css']).map((file) => ts.sys.readFile(file) ?? '').join('\n');
  const animated = (cls: string) => new RegExp(`\\.${cls}\\s*\\{[^}]*animation:`).test(SHEETS);

  it.each([
    ['running', true],
    ['checking', true],
    ['waiting', false],
    ['succeeded', false],
    ['timedOut', false],
  ] as const)('a host %s turns a spinner: %s', async (status, spins) => {
    store.showStartedRun(detail(1));
    act(() => root.render(<tab.FleetRunsTab tabId="fleet-runs" visible />));
    await settle();
    act(() => {
      store.fleetStore.setState({ runs: [detail(1).summary] });
      store.fleetHostChanged('run-1', result(0, { status, startedAt: 1 }));
    });
    const spinners = [...container.querySelectorAll('tr.fleet-result [aria-hidden]')];
    expect(spinners.length).toBe(spins ? 1 : 0);
    for (const spinner of spinners) expect(animated(spinner.classList[0]!), spinner.className).toBe(true);
    // The run itself is still going, so its row in the list turns too.
    const runRow = container.querySelector('.fleet-run-row [aria-hidden]');
    expect(runRow && animated(runRow.classList[0]!)).toBe(true);
  });

  it('draws only the lines of a capped output that are in view, and the others as it scrolls', async () => {
    // Forty thousand lines as a capped output holds them, every tenth from stderr.
    outputText = Array.from({ length: 40_080 }, (_, i) => (i % 10 === 3 ? `[stderr] line ${i}` : `line ${i}`)).join('\n') + '\n';
    store.showStartedRun({ ...detail(1), results: [result(0, { status: 'succeeded', startedAt: 1, finishedAt: 2, truncated: true })] });
    act(() => root.render(<tab.FleetRunsTab tabId="fleet-runs" visible />));
    await settle();
    await click('Show output');
    const text = container.querySelector('.fleet-output-text') as HTMLElement;
    const drawn = () => [...text.querySelectorAll(':scope > div > div')];
    expect(container.querySelector('.fleet-output')?.textContent).toContain(
      `${outputText.length.toLocaleString('en-US')} bytes; the middle was not kept (more than 256 KiB)`,
    );
    expect(outputText.length).toBeGreaterThan(100_000);
    expect(container.querySelector('.fleet-output')?.textContent).toMatch(/\b\d{3},\d{3} bytes;/);
    expect(drawn().length).toBeGreaterThan(20);
    expect(drawn().length).toBeLessThan(60);
    expect(drawn()[0]?.textContent).toBe('line 0');
    expect(drawn()[3]?.className).toBe('out-error');
    // The room above and below stands for the lines not drawn, at one height each.
    const room = text.firstElementChild as HTMLElement;
    const padding = (el: HTMLElement) => parseFloat(el.style.paddingTop || '0') + parseFloat(el.style.paddingBottom || '0');
    expect(padding(room) + drawn().length * 16).toBe(40_080 * 16);
    act(() => {
      text.scrollTop = 30_000 * 16;
      text.dispatchEvent(new Event('scroll'));
    });
    const lines = drawn().map((d) => d.textContent);
    expect(lines).toContain('line 30000');
    expect(lines).toContain('[stderr] line 30003');
    expect(lines).not.toContain('line 0');
    expect(drawn().length).toBeLessThan(60);
  });
});
