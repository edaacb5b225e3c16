// @vitest-environment jsdom

// The Activity tab against a small engine stand-in that pages like the
// engine: first page, older pages, live entries through the filters, a
// filter change that drops a page still on its way, the CSV copy in pages
// of 1,000 up to 100,000 entries, clearing only after the confirmation,
// and the lock.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest, Tree } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { ActivityEntry, ActivityQuery } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let store: typeof import('./activity_store');
let view: typeof import('./activity_tab');
let tabs: typeof import('../terminal/tabs_store');
let core: typeof import('../base/core_data');
let dialogs: typeof import('../base/ui/dialogs');
let toasts: typeof import('../base/ui/toasts');

const NOW = Date.now();
let history: ActivityEntry[] = [];
// Entries of ids 1..n, id n the newest; odd ids on host h1, even on h2.
function fill(n: number, kind = 'sessionOpened') {
  history = Array.from({ length: n }, (_, i) => ({
    id: i + 1, at: NOW - (n - i) * 1000, kind, hostId: i % 2 === 0 ? 'h1' : 'h2', hostName: null, account: 'ops',
    summary: i === n - 1 ? '=2+3' : `entry ${i + 1}`, detail: null,
  }));
}

// Filed under its own host and, as the engine files them, under the hosts
// its detail names.
const filedUnder = (e: ActivityEntry, hostId: string) =>
  e.hostId === hostId || (e.detail !== null && ((JSON.parse(e.detail) as { hostIds?: string[] }).hostIds ?? []).includes(hostId));

function page(q: ActivityQuery) {
  const picked = history
    .filter((e) => (q.hostId === null || filedUnder(e, q.hostId)) && (q.kinds.length === 0 || q.kinds.includes(e.kind)))
    .filter((e) => (q.since === null || e.at >= q.since) && (q.beforeId === null || e.id < q.beforeId))
    .sort((a, b) => b.id - a.id);
  const entries = picked.slice(0, q.limit);
  return { kind: 'activity', value: { entries, nextBeforeId: picked.length > q.limit ? entries[entries.length - 1]!.id : null } };
}

// Replies held back until released, in order.
let holding = false;
const held: Array<() => void> = [];
let clipboard: string | null = null;
let clipboardRefuses = false;
let failing = false;

const sent = bridge.answerApi((req: ApiRequest) => {
  if (failing) throw { code: 'locked', message: 'the vault is locked' };
  if (req.cmd === 'clearActivity') {
    history = [];
    return { kind: 'unit' };
  }
  if (req.cmd !== 'listActivity') return { kind: 'unit' };
  const reply = page(req.query as ActivityQuery);
  if (!holding) return reply;
  return new Promise((resolve) => held.push(() => resolve(reply)));
});
bridge.answer('plugin:clipboard-manager|write_text', (args) => {
  if (clipboardRefuses) throw 'clipboard refused';
  clipboard = String(args.text);
  return null;
});

const queries = () => sent.filter((r) => r.cmd === 'listActivity').map((r) => r.query as ActivityQuery);

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  await (await import('../base/api/platform')).initPlatform();
  store = await import('./activity_store');
  view = await import('./activity_tab');
  tabs = await import('../terminal/tabs_store');
  core = await import('../base/core_data');
  dialogs = await import('../base/ui/dialogs');
  toasts = await import('../base/ui/toasts');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  holding = false;
  held.splice(0);
  clipboard = null;
  clipboardRefuses = false;
  failing = false;
  fill(250);
  core.coreDataStore.setState({
    tree: { groups: [], hosts: [{ id: 'h1', groupId: null, name: 'web-1', address: '10.0.0.1', port: 22, sortOrder: 0 }] } as unknown as Tree,
  });
  toasts.toastStore.setState({ toasts: [] });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  store.resetActivityOnLock();
  store.activityStore.setState({ hostId: null, filter: 'all', range: 'all' });
  tabs.tabsStore.setState(tabs.initialTabsState());
});

const button = (label: string) => [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
const rows = () => [...container.querySelectorAll('tbody tr')].map((r) => Number(r.getAttribute('data-id')));
const toastTexts = () => toasts.toastStore.getState().toasts.map((t) => t.message);

async function openTab(hostId: string | null = null) {
  act(() => store.openActivityTab(hostId));
  act(() => root.render(<view.ActivityTab tabId="activity-log" visible />));
  await act(settle);
}

function select(label: string, value: string) {
  const el = [...container.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))!.querySelector('select')!;
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

describe('the list', () => {
  it('opens on the newest 100, pages back, and stops at the oldest', async () => {
    await openTab();
    expect(tabs.tabsStore.getState().activeId).toBe('activity-log');
    expect(queries()).toEqual([{ hostId: null, kinds: [], since: null, until: null, beforeId: null, limit: 100 }]);
    expect(rows().slice(0, 2)).toEqual([250, 249]);
    expect(container.textContent).toContain('100 entries shown');
    act(() => button('Show older entries')!.click());
    await act(settle);
    expect(queries()[1]!.beforeId).toBe(151);
    act(() => button('Show older entries')!.click());
    await act(settle);
    expect(rows()).toHaveLength(250);
    expect(rows()[249]).toBe(1);
    expect(button('Show older entries')).toBeUndefined();
    expect(queries()).toHaveLength(3);
  });

  it('sends the host, the type group and the span, and says when nothing matches', async () => {
    await openTab('h1');
    expect(queries()[0]).toMatchObject({ hostId: 'h1', kinds: [] });
    select('Type', 'keys');
    select('When', 'day');
    await act(settle);
    const last = queries().at(-1)!;
    expect(last).toMatchObject({ hostId: 'h1', kinds: ['keyGenerated', 'keyExported', 'keyDeployed', 'keyDeployFailed', 'keyRotated', 'passwordLoginChanged'], beforeId: null });
    expect(Math.abs(last.since! - (Date.now() - 86_400_000))).toBeLessThan(5_000);
    expect(container.textContent).toContain('No activity');
    expect(container.textContent).toContain('Nothing matches these filters.');
    expect(button('Copy as CSV')!.disabled).toBe(true);
    // A host or type filter leaves clearing available on an empty list.
    expect(button('Clear log')!.disabled).toBe(false);

    // Asked again for a host, the type chosen before no longer hides its entries.
    await openTab('h2');
    expect(queries().at(-1)).toMatchObject({ hostId: 'h2', kinds: [] });
    expect(store.activityStore.getState().range).toBe('day');
  });

  it('keeps a deleted host chosen under its recorded name', async () => {
    history = [{ id: 9, at: NOW, kind: 'hostDeleted', hostId: 'gone', hostName: 'old-db', account: null, summary: 'Deleted old-db', detail: null }];
    await openTab('gone');
    const options = [...container.querySelectorAll('label')].find((l) => l.textContent?.startsWith('Host'))!.querySelectorAll('option');
    expect([...options].map((o) => o.textContent)).toEqual(['All hosts', 'web-1', 'old-db (deleted)']);
    expect(container.querySelector('tbody td:nth-child(3)')!.textContent).toBe('old-db');
  });

  it("shows in a host's history how each run went on that host", async () => {
    core.coreDataStore.setState({
      tree: { groups: [], hosts: [
        { id: 'h1', groupId: null, name: 'web-1', address: '10.0.0.1', port: 22, sortOrder: 0 },
        { id: 'h2', groupId: null, name: 'web-2', address: '10.0.0.2', port: 22, sortOrder: 1 },
      ] } as unknown as Tree,
    });
    const run = (id: number, kind: string, summary: string, results?: Array<[string, string, number | null]>) => ({
      id, at: NOW - 1000 * (10 - id), kind, hostId: null, hostName: null, account: null, summary,
      detail: JSON.stringify({
        runId: `r${id}`, hostIds: ['h1', 'h2'],
        hostResults: results?.map(([hostId, status, exitCode]) => ({ hostId, hostName: hostId, username: 'bo', status, exitCode })),
      }),
    });
    history = [
      run(1, 'fleetRunStarted', 'Started fleet run "df" on 2 hosts'),
      run(2, 'fleetRunFinished', 'Fleet run "df" finished: 1 succeeded, 1 failed', [['h1', 'succeeded', 0], ['h2', 'failed', 3]]),
      run(3, 'fleetRunCancelled', 'Cancelled fleet run "sleep": 0 succeeded, 2 cancelled', [['h1', 'cancelled', null], ['h2', 'cancelled', null]]),
    ];
    const hostCells = () => [...container.querySelectorAll('tbody td:nth-child(3)')].map((td) => td.textContent);
    await openTab('h2');
    expect(hostCells()).toEqual(['web-2: Cancelled', 'web-2: Failed (exit 3)', 'web-2']);
    await openTab('h1');
    expect(hostCells()).toEqual(['web-1: Cancelled', 'web-1: Succeeded (exit 0)', 'web-1']);
    await openTab();
    expect(hostCells()).toEqual(['2 hosts', '2 hosts', '2 hosts']);
  });

  it('shows a load failure in place of the list', async () => {
    failing = true;
    await openTab();
    expect(queries()).toHaveLength(1);
    expect(container.textContent).toContain('Could not load the activity log: the vault is locked');
    expect(container.querySelector('table')).toBeNull();
  });

  it('drops an older page still on its way when a filter changes', async () => {
    await openTab();
    holding = true;
    act(() => button('Show older entries')!.click());
    await act(settle);
    select('Host', 'h1');
    await act(settle);
    expect(held).toHaveLength(2);
    // The new first page lands, then the stale older page of all hosts.
    await act(async () => {
      held[1]!();
      await settle();
      held[0]!();
      await settle();
    });
    expect(rows()).toHaveLength(100);
    expect(store.activityStore.getState().entries.every((e) => e.hostId === 'h1')).toBe(true);
  });
});

describe('live entries', () => {
  const fresh = (change: Partial<ActivityEntry>): ActivityEntry => ({
    id: 1000, at: Date.now(), kind: 'sessionOpened', hostId: 'h1', hostName: 'web-1', account: null, summary: 'new', detail: null, ...change,
  });

  it('go on top only when they pass the filters, once', async () => {
    await openTab('h1');
    select('When', 'day');
    await act(settle);
    act(() => {
      store.activityAdded(fresh({ id: 1001, hostId: 'h2' }));
      store.activityAdded(fresh({ id: 1002, at: Date.now() - 2 * 86_400_000 }));
      store.activityAdded(fresh({ id: 1003 }));
      store.activityAdded(fresh({ id: 1003 }));
    });
    expect(rows()[0]).toBe(1003);
    expect(rows().filter((id) => id > 1000)).toEqual([1003]);
  });

  it('are not kept while the tab is closed', async () => {
    await openTab();
    tabs.tabsStore.setState(tabs.initialTabsState());
    store.activityAdded(fresh({}));
    expect(store.activityStore.getState().entries.some((e) => e.id === 1000)).toBe(false);
  });

  it('a cleared log reloads; the lock empties the list and drops a late reply', async () => {
    await openTab();
    history = [];
    act(() => store.activityCleared());
    await act(settle);
    expect(container.textContent).toContain('Connections and changes appear here as they happen.');

    fill(5);
    holding = true;
    act(() => button('Refresh')!.click());
    store.resetActivityOnLock();
    held.splice(0).forEach((release) => release());
    await act(settle);
    expect(store.activityStore.getState()).toMatchObject({ loaded: false, entries: [] });
    // The filters stay.
    expect(store.activityStore.getState().hostId).toBeNull();
  });
});

describe('the CSV copy', () => {
  it('fetches pages of 1,000 with the filters and neutralises formula-like text', async () => {
    fill(2500);
    await openTab('h1');
    sent.splice(0);
    await act(async () => {
      button('Copy as CSV')!.click();
      await settle();
    });
    expect(queries().map((q) => [q.hostId, q.limit, q.beforeId])).toEqual([
      ['h1', 1000, null],
      ['h1', 1000, 501],
      // 1,250 entries of h1 in all.
    ]);
    const lines = clipboard!.split('\r\n');
    expect(lines[0]).toBe('Time,Type,Host,Account,Summary,Detail');
    expect(lines).toHaveLength(1 + 1250 + 1);
    expect(lines.at(-1)).toBe('');
    expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,Connected,web-1,ops,entry 2499,$/);
    expect(toastTexts()).toContain('Copied 1250 entries as CSV. Paste into a spreadsheet or a text file.');
  });

  it('stops at 100,000 entries', async () => {
    fill(100_500);
    await openTab();
    sent.splice(0);
    await act(async () => {
      await store.copyActivityCsv();
    });
    expect(queries()).toHaveLength(100);
    expect(clipboard!.split('\r\n')).toHaveLength(100_002);
    expect(clipboard!.split('\r\n')[1]).toContain('"\'=2+3"');
    expect(toastTexts()).toContain('Copied 100000 entries as CSV. Paste into a spreadsheet or a text file.');
  }, 30_000);

  it('saves a file when the clipboard refuses', async () => {
    fill(1);
    clipboardRefuses = true;
    await openTab();
    const clicked: string[] = [];
    const original = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    };
    (URL as { createObjectURL?: unknown }).createObjectURL = () => 'blob:x';
    (URL as { revokeObjectURL?: unknown }).revokeObjectURL = () => undefined;
    try {
      await act(async () => store.copyActivityCsv());
    } finally {
      HTMLAnchorElement.prototype.click = original;
    }
    const name = `qor-activity-${new Date().toISOString().slice(0, 10)}.csv`;
    expect(clicked).toEqual([name]);
    expect(toastTexts()).toContain(`Saved 1 entry as ${name}.`);
  });
});

describe('clearing', () => {
  it('asks first, and clears only on "Clear log"', async () => {
    await openTab();
    act(() => button('Clear log')!.click());
    await act(settle);
    expect(sent.some((r) => r.cmd === 'clearActivity')).toBe(false);
    act(() => dialogs.answerChoice(false));
    await act(settle);
    expect(sent.some((r) => r.cmd === 'clearActivity')).toBe(false);

    act(() => button('Clear log')!.click());
    await act(settle);
    act(() => dialogs.answerChoice(true));
    await act(settle);
    expect(sent.filter((r) => r.cmd === 'clearActivity')).toHaveLength(1);
    expect(toastTexts()).toContain('Cleared the activity log.');
  });
});
