// @vitest-environment jsdom

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { DropEntry, DropPlan, PaneDrag } from './drag_drop';
import type { FsEndpoint } from './types';

const bridge = new FakeBridge();
let dnd: typeof import('./drag_drop');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

const arg = (r: ApiRequest, key: string) => (r as unknown as Record<string, unknown>)[key];

const LOCAL: FsEndpoint = { kind: 'local' };
const WEB: FsEndpoint = { kind: 'sftp', id: 's1' };

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi((req) => answer(req));
  let staged = 0;
  bridge.answer('stage_upload_begin', (args) => `up-${String(args.name)}`);
  bridge.answer('stage_upload_chunk', () => null);
  bridge.answer('stage_upload_finish', (args) => (args.abort ? '' : `/run/user/1000/Qorvane/Qorvane-staging/${++staged}`));
  await (await import('../base/api/platform')).initPlatform();
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  dnd = await import('./drag_drop');
  toasts = await import('../base/ui/toasts');
});

beforeEach(() => {
  sent.splice(0);
  bridge.calls.length = 0;
  answer = (req) => (req.cmd === 'transferEnqueue' ? { kind: 'transfers', value: [] } : { kind: 'unit' });
  toasts.toastStore.setState({ toasts: [] });
});

describe('a drop between panes', () => {
  const drag = (paneId: string, endpoint: FsEndpoint, ...paths: string[]): PaneDrag => ({ paneId, endpoint, paths });
  const summary = (plan: DropPlan) =>
    plan.kind === 'none' ? 'none'
      : plan.kind === 'move' ? `move to ${plan.destination}: ${plan.renames.map((r) => `${r.from}>${r.to}`).join(', ')}`
        : `copy to ${plan.destination}: ${plan.items.map((i) => `${i.from.kind}:${i.fromPath}>${i.to.kind}`).join(', ')}`;

  it.each<[string, PaneDrag, { paneId: string; endpoint: FsEndpoint }, string | null, string]>([
    ['within a pane onto a folder row', drag('p1', WEB, '/srv/a', '/srv/b'), { paneId: 'p1', endpoint: WEB }, '/srv/docs',
      'move to /srv/docs: /srv/a>/srv/docs/a, /srv/b>/srv/docs/b'],
    ['within a pane onto the folder shown', drag('p1', WEB, '/srv/a'), { paneId: 'p1', endpoint: WEB }, null, 'none'],
    ['within a pane onto one of the dragged folders', drag('p1', WEB, '/srv/a', '/srv/docs'), { paneId: 'p1', endpoint: WEB }, '/srv/docs', 'none'],
    ['onto the folder the entries are already in', drag('p1', LOCAL, '/srv/docs/a'), { paneId: 'p2', endpoint: LOCAL }, '/srv/docs',
      'move to /srv/docs: '],
    ['between two panes of this computer onto a folder row', drag('p1', LOCAL, '/home/me/a'), { paneId: 'p2', endpoint: LOCAL }, '/tmp/x',
      'move to /tmp/x: /home/me/a>/tmp/x/a'],
    ['between two panes of this computer onto the folder', drag('p1', LOCAL, '/home/me/a'), { paneId: 'p2', endpoint: LOCAL }, null,
      'copy to /srv: local:/home/me/a>local'],
    ['from this computer to a host', drag('p1', LOCAL, '/home/me/a', '/home/me/d'), { paneId: 'p2', endpoint: WEB }, null,
      'copy to /srv: local:/home/me/a>sftp, local:/home/me/d>sftp'],
    ['from a host onto a folder row of this computer', drag('p2', WEB, '/srv/a'), { paneId: 'p1', endpoint: LOCAL }, '/home/me/in',
      'copy to /home/me/in: sftp:/srv/a>sftp'.replace('>sftp', '>local')],
  ])('%s', (_name, d, target, row, expected) => {
    expect(summary(dnd.planPaneDrop(d, { ...target, folder: '/srv' }, row))).toBe(expected);
  });

  it('moves by renaming and names each item that could not move', async () => {
    answer = (req) => {
      if (req.cmd === 'fsRename' && arg(req, 'from') === '/srv/b') throw { code: 'internal', message: 'permission denied' };
      return { kind: 'unit' };
    };
    const plan = dnd.planPaneDrop(drag('p1', WEB, '/srv/a', '/srv/b'), { paneId: 'p1', endpoint: WEB, folder: '/srv' }, '/srv/docs');
    expect(plan.kind).toBe('move');
    expect(await dnd.runMoves(WEB, plan as Extract<DropPlan, { kind: 'move' }>)).toBe(true);
    expect(sent.map((r) => [r.cmd, arg(r, 'to')])).toEqual([['fsRename', '/srv/docs/a'], ['fsRename', '/srv/docs/b']]);
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(['Could not move b: permission denied']);
  });

  it('carries the paths and the source pane as the drag data', () => {
    const data = new Map<string, string>();
    const transfer = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: 'none' } as unknown as DataTransfer;
    dnd.startPaneDrag(transfer, drag('p1', WEB, '/srv/a', '/srv/b'));
    expect(JSON.parse(data.get('application/x-qor-files')!)).toEqual({ pane: 'p1', paths: ['/srv/a', '/srv/b'] });
    expect(data.get('text/plain')).toBe('/srv/a\n/srv/b');
    expect(transfer.effectAllowed).toBe('copyMove');
    expect(dnd.currentPaneDrag()?.endpoint).toEqual(WEB);
    dnd.endPaneDrag();
    expect(dnd.currentPaneDrag()).toBeNull();
  });
});

// Browser file-system entries for a dropped tree.
function fileEntry(name: string, text = name): DropEntry {
  return { isFile: true, isDirectory: false, name, file: (ok) => ok(new File([text], name)) };
}
function folderEntry(name: string, children: DropEntry[]): DropEntry {
  return {
    isFile: false, isDirectory: true, name,
    createReader: () => {
      let given = false;
      return { readEntries: (ok) => ok(given ? [] : ((given = true), children)) };
    },
  };
}

describe('files dropped from the desktop', () => {
  const tree = () => [folderEntry('site', [fileEntry('index.html'), folderEntry('css', [fileEntry('a.css'), fileEntry('b.css')])])];

  it('creates the subfolders first and queues three transfers that delete their staged copies', async () => {
    const items = await dnd.readDroppedItems(tree(), []);
    const progress: Array<string | null> = [];
    let refreshed = 0;
    await dnd.uploadDroppedItems(items, WEB, '/srv/www', {
      onProgress: (p) => progress.push(p && dnd.stagingText(p)),
      refresh: () => refreshed++,
    });
    expect(sent.filter((r) => r.cmd === 'fsMkdir').map((r) => arg(r, 'path'))).toEqual(['/srv/www/site', '/srv/www/site/css']);
    expect(refreshed).toBe(1);
    const enqueue = sent.find((r) => r.cmd === 'transferEnqueue') as unknown as { items: Array<Record<string, unknown>> };
    expect(enqueue.items).toEqual([
      { from: LOCAL, fromPath: '/run/user/1000/Qorvane/Qorvane-staging/1', to: WEB, toDir: '/srv/www/site', deleteSourceAfter: true },
      { from: LOCAL, fromPath: '/run/user/1000/Qorvane/Qorvane-staging/2', to: WEB, toDir: '/srv/www/site/css', deleteSourceAfter: true },
      { from: LOCAL, fromPath: '/run/user/1000/Qorvane/Qorvane-staging/3', to: WEB, toDir: '/srv/www/site/css', deleteSourceAfter: true },
    ]);
    expect(progress).toContain('Preparing a.css (2 of 3)');
    expect(progress.at(-1)).toBeNull();
  });

  it('uses only the plain files when some item offers no entry', async () => {
    const plain = [new File(['x'], 'x.txt')];
    const items = await dnd.readDroppedItems([fileEntry('x.txt'), null], plain);
    expect(items.folders).toEqual([]);
    expect(items.files.map((f) => [f.file.name, f.folder])).toEqual([['x.txt', '']]);
  });

  it('takes a file at the top from the drop itself, not from its entry', async () => {
    // The entry of a file made in the page never answers.
    const silent: DropEntry = { isFile: true, isDirectory: false, name: 'x.txt', file: () => undefined };
    const plain = new File(['x'], 'x.txt');
    const items = await dnd.readDroppedItems([silent, folderEntry('d', [fileEntry('y.txt')])], [plain]);
    expect(items.files.map((f) => [f.file === plain ? 'plain' : f.file.name, f.folder])).toEqual([['plain', ''], ['y.txt', 'd']]);
  });

  it('ignores a folder that exists and stops at any other folder error', async () => {
    answer = (req) => {
      if (req.cmd === 'fsMkdir' && String(arg(req, 'path')).endsWith('site')) throw { code: 'internal', message: 'sftp: file already exists' };
      if (req.cmd === 'fsMkdir') throw { code: 'internal', message: 'permission denied' };
      return { kind: 'unit' };
    };
    const items = await dnd.readDroppedItems(tree(), []);
    await dnd.uploadDroppedItems(items, WEB, '/srv/www', { onProgress: () => undefined, refresh: () => undefined });
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(['Could not create folder site/css: permission denied']);
    expect(sent.some((r) => r.cmd === 'transferEnqueue')).toBe(false);
  });

  it('still queues the files staged before one that failed', async () => {
    const failing = { name: 'big.iso', size: 10, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('read error')) }) };
    const items = { folders: [], files: [{ file: new File(['ok'], 'ok.txt'), folder: '' }, { file: failing, folder: '' }] };
    const queued = {
      id: 't1', batch: 'b1', name: 'ok.txt', from: LOCAL, fromPath: '/staged/ok.txt', fromLabel: 'This computer', to: WEB,
      toPath: '/srv/ok.txt', toLabel: 'web', size: 2, transferred: 0, bytesPerSec: 0, state: { state: 'queued' }, resumable: false, revision: 0,
    };
    answer = (req) => (req.cmd === 'transferEnqueue' ? { kind: 'transfers', value: [queued] } : { kind: 'unit' });
    await dnd.uploadDroppedItems(items, WEB, '/srv', { onProgress: () => undefined, refresh: () => undefined });
    await settle();
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(['Could not prepare the dropped files: read error']);
    const enqueue = sent.find((r) => r.cmd === 'transferEnqueue') as unknown as { items: unknown[] };
    expect(enqueue.items).toHaveLength(1);
    // The failed file's staged part was given up.
    expect(bridge.calls.filter((c) => c.command === 'stage_upload_finish').map((c) => c.args.abort)).toEqual([false, true]);
  });

  it.each<[string, FsEndpoint, boolean, string | null]>([
    ['a pane of this computer', LOCAL, false, 'Drop files onto a server pane to upload them. This pane shows this computer.'],
    ['a pane still preparing a drop', WEB, true, 'Another drop is still being prepared.'],
    ['a free host pane', WEB, false, null],
  ])('on %s', (_name, endpoint, busy, refusal) => expect(dnd.fileDropRefusal(endpoint, busy)).toBe(refusal));
});
