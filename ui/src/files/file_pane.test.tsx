// @vitest-environment jsdom

// A pane over a large folder: only the rows in view are in the page, and
// the keys and the selection still reach every entry.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let pane: typeof import('./file_pane');

const COUNT = 10_000;
const entry = (i: number) => ({
  name: `file-${String(i).padStart(5, '0')}.txt`, path: `/big/file-${String(i).padStart(5, '0')}.txt`, kind: 'file', linkToDir: false,
  size: 10, modified: 0, mode: 0o644, uid: 0, gid: 0, owner: 'root', group: 'root', hidden: false,
});
const ENTRIES = Array.from({ length: COUNT }, (_, i) => entry(i));

const listed: string[] = [];
bridge.answerApi((req) => {
  if (req.cmd === 'fsList') listed.push(String((req as { path?: unknown }).path));
  if (req.cmd === 'fsList') return { kind: 'dirListing', value: { path: '/big', parent: '/', entries: ENTRIES } };
  if (req.cmd === 'fsHome') return { kind: 'path', value: '/big' };
  if (req.cmd === 'listTransfers') return { kind: 'transfers', value: [] };
  return { kind: 'unit', value: null };
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: false, windowPositions: false },
  });
  pane = await import('./file_pane');
}, 60_000);

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const rows = () => [...container.querySelectorAll('tr[data-path]')];
const key = (el: Element, k: string, init: KeyboardEventInit = {}) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  });

describe('a folder of ten thousand entries', () => {
  it('draws the rows in view and reaches the others by scrolling and by keys', async () => {
    act(() => root.render(<pane.FilePane spec={{ id: 'p1', target: null, name: 'This computer', initialPath: '/big' }} />));
    await settle();
    await settle();
    const foot = container.querySelector('.file-pane-foot');
    expect(foot?.textContent).toContain('10,000 items');
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().length).toBeLessThan(100);
    expect(rows()[0]?.getAttribute('data-path')).toBe('/big/file-00000.txt');

    const body = container.querySelector('.file-pane-body') as HTMLElement;
    act(() => {
      body.scrollTop = 5000 * 22;
      body.dispatchEvent(new Event('scroll'));
    });
    expect(rows().map((r) => r.getAttribute('data-path'))).toContain('/big/file-05000.txt');
    expect(rows().length).toBeLessThan(100);

    const list = container.querySelector('table.file-list') as HTMLElement;
    key(list, 'End');
    const last = container.querySelector('tr.cursor');
    expect(last?.getAttribute('data-path')).toBe(`/big/file-0${COUNT - 1}.txt`);
    key(list, 'a', { ctrlKey: true });
    expect(foot?.textContent).toContain('10,000 selected');
    key(list, 'Home');
    expect(container.querySelector('tr.cursor')?.getAttribute('data-path')).toBe('/big/file-00000.txt');
  });
});

describe('the location list of a pane', () => {
  it('lists the hosts by name as the tree orders names, whatever their order in the store', async () => {
    const core = await import('../base/core_data');
    const open = await import('./open');
    const tab = await import('./browser_tab');
    const host = (id: string, name: string) => ({ id, groupId: null, name, address: `${id}.lan`, port: 22, sortOrder: 0 });
    core.coreDataStore.setState({
      tree: { groups: [], hosts: [host('a', 'node-10'), host('b', 'node-2'), host('c', 'Jumped/box'), host('d', 'node-x'), host('e', 'Node-1')] } as never,
    });
    const id = open.openFileBrowser();
    act(() => root.render(<tab.FileBrowserTab tabId={id} visible />));
    await settle();
    const select = container.querySelector<HTMLSelectElement>('select[aria-label="Location"]')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['This computer', 'Jumped/box', 'Node-1', 'node-2', 'node-10', 'node-x']);
  });
});

describe('a pane drawn again', () => {
  it('lists the folder it showed before, not the home folder, as after a lock and unlock', async () => {
    const files = await import('./sftp_store');
    files.filesStore.setState((s) => ({ panePaths: { ...s.panePaths, p7: '/big/sub' } }));
    listed.splice(0);
    act(() => root.render(<pane.FilePane spec={{ id: 'p7', target: null, name: 'This computer' }} />));
    await settle();
    expect(listed[0]).toBe('/big/sub');
  });
});
