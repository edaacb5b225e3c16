// @vitest-environment jsdom

// "Copy to <label>" of a two-pane tab: offered only while the other pane
// shows a folder, it queues one transfer per entry into that folder, and
// says so when the other pane has lost its folder by the time it is chosen.

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { PaneHandle } from './pane_registry';
import type { FsEndpoint, FsEntry } from './types';

const bridge = new FakeBridge();
let actions: typeof import('./transfer_actions');
let menus: typeof import('./pane_menus');
let registry: typeof import('./pane_registry');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];

const LOCAL: FsEndpoint = { kind: 'local' };
const WEB: FsEndpoint = { kind: 'sftp', id: 's1' };

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi((req) => {
    return req.cmd === 'transferEnqueue' ? { kind: 'transfers', value: [] } : { kind: 'unit' };
  });
  await (await import('../base/api/platform')).initPlatform();
  actions = await import('./transfer_actions');
  menus = await import('./pane_menus');
  registry = await import('./pane_registry');
  toasts = await import('../base/ui/toasts');
}, 60_000);

let unregister: (() => void) | null = null;

beforeEach(() => {
  sent.splice(0);
  unregister?.();
  unregister = null;
  toasts.toastStore.setState({ toasts: [] });
});

// The other pane, whose place the test changes through `place`.
function otherPane(place: { endpoint: FsEndpoint | null; folder: string | null }): PaneHandle {
  const handle: PaneHandle = {
    id: 'right',
    endpoint: () => place.endpoint,
    folder: () => place.folder,
    reload: () => undefined,
    label: () => 'web1',
  };
  unregister = registry.registerPane(handle);
  return handle;
}

function entry(name: string, kind: FsEntry['kind'] = 'file'): FsEntry {
  return {
    name, path: `/home/me/${name}`, kind, linkToDir: false, size: 1, modified: 0, mode: 0o644,
    uid: 0, gid: 0, owner: 'me', group: 'me', hidden: false,
  };
}

const menuLabels = (copyTo: ReturnType<typeof actions.copyToOtherPane>, entries: FsEntry[]) =>
  menus.entryMenu(entries, '/home/me', {
    open: () => undefined, rename: () => undefined, remove: () => undefined, copyPaths: () => undefined,
    properties: () => undefined, download: () => undefined, uploadInto: () => undefined, terminalHere: () => undefined, copyTo,
  }).items.map((i) => (i === 'separator' ? '-' : i.label));

describe('Copy to the other pane', () => {
  it.each<[string, FsEndpoint | null, string | null, { endpoint: FsEndpoint | null; folder: string | null } | null, boolean]>([
    ['both panes show a folder', LOCAL, '/home/me', { endpoint: WEB, folder: '/srv' }, true],
    ['the other pane is still connecting', LOCAL, '/home/me', { endpoint: null, folder: null }, false],
    ['the other pane is connected but has listed nothing yet', LOCAL, '/home/me', { endpoint: WEB, folder: null }, false],
    ['this pane is not connected', null, null, { endpoint: WEB, folder: '/srv' }, false],
    ['the tab has one pane', LOCAL, '/home/me', null, false],
  ])('when %s', (_name, from, _folder, other, offered) => {
    if (other) otherPane(other);
    const copyTo = actions.copyToOtherPane(from, other ? 'right' : null);
    expect(copyTo !== undefined).toBe(offered);
    const labels = menuLabels(copyTo, [entry('docs', 'dir')]);
    expect(labels.includes('Copy to web1')).toBe(offered);
    // After the copying entries, before the separator and Rename.
    if (offered) expect(labels.slice(0, 6)).toEqual(['Open', 'Open terminal here', 'Download…', 'Upload into this folder…', 'Copy to web1', '-']);
  });

  it('queues one transfer per selected entry into the folder the other pane shows when chosen', async () => {
    const place = { endpoint: WEB as FsEndpoint | null, folder: '/srv' as string | null };
    otherPane(place);
    const copyTo = actions.copyToOtherPane(LOCAL, 'right')!;
    place.folder = '/srv/www';
    copyTo.run([entry('a.txt'), entry('docs', 'dir')]);
    await settle();
    expect(sent).toEqual([{
      cmd: 'transferEnqueue',
      items: [
        { from: LOCAL, fromPath: '/home/me/a.txt', to: WEB, toDir: '/srv/www', deleteSourceAfter: false },
        { from: LOCAL, fromPath: '/home/me/docs', to: WEB, toDir: '/srv/www', deleteSourceAfter: false },
      ],
      options: null,
    }]);
  });

  it.each<[string, (place: { endpoint: FsEndpoint | null; folder: string | null }) => void]>([
    ['went back to connecting', (place) => { place.endpoint = null; place.folder = null; }],
    ['was closed', () => { unregister?.(); unregister = null; }],
  ])('asks for a folder when the other pane %s before the entry was chosen', async (_name, change) => {
    const place = { endpoint: WEB as FsEndpoint | null, folder: '/srv' as string | null };
    otherPane(place);
    const copyTo = actions.copyToOtherPane(LOCAL, 'right')!;
    change(place);
    copyTo.run([entry('a.txt')]);
    await settle();
    expect(sent).toEqual([]);
    expect(toasts.toastStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Could not start the transfer: choose a folder first'],
    ]);
  });
});
