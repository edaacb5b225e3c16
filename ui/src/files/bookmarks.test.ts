// @vitest-environment jsdom

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import type { MenuEntry, MenuItem } from '../base/ui/menu';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { Bookmark } from './types';

let bm: typeof import('./bookmarks');
let toasts: typeof import('../base/ui/toasts');
let sent: ApiRequest[];
let answer: (req: ApiRequest) => unknown;

beforeAll(async () => {
  const bridge = new FakeBridge();
  vi.stubGlobal('__QOR__', bridge);
  sent = bridge.answerApi((req) => answer(req));
  bm = await import('./bookmarks');
  toasts = await import('../base/ui/toasts');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  answer = () => ({ kind: 'unit' });
  bm.bookmarksStore.setState({ list: [], loaded: false });
  toasts.toastStore.setState({ toasts: [] });
});

afterAll(() => {
  vi.unstubAllGlobals();
});

const H1 = '5b1c3d4e-0000-4000-8000-000000000001';
const H2 = '5b1c3d4e-0000-4000-8000-000000000002';
const mark = (hostId: string | null, path: string, label = path): Bookmark => ({ hostId, path, label });
const toastsShown = () => toasts.toastStore.getState().toasts.map((t) => [t.kind, t.message]);
const labels = (items: MenuItem[]) => items.map((i) => (i === 'separator' ? '-' : `${i.label}${i.disabled ? ' (disabled)' : ''}`));

describe('whose bookmarks a pane holds', () => {
  it.each<[string, Parameters<typeof import('./bookmarks').bookmarkHost>, string | null | undefined]>([
    ['this computer', [null], null],
    ['a saved host', [{ kind: 'host', hostId: H1, accountId: null }], H1],
    ['a quick target', [{ kind: 'quick', username: 'root', address: '10.0.0.5', port: 22, credentialId: null }], undefined],
    ['a pane still choosing', [null, true], undefined],
  ])('%s', (_, args, host) => {
    expect(bm.bookmarkHost(...args)).toBe(host);
  });
});

describe('labels', () => {
  it.each([
    ['/srv/www', 'www'],
    ['/srv/www/', 'www'],
    ['/', '/'],
    ['', 'This computer'],
    ['C:\\Users\\', 'Users'],
    ['C:\\', 'C:'],
  ])('%j is labelled %j', (path, label) => {
    expect(bm.bookmarkLabel(path)).toBe(label);
  });
});

describe('toggling a folder', () => {
  it.each<[string, Bookmark[], string | null, string, Bookmark[]]>([
    ['adds the folder at the end', [mark(H1, '/etc')], H1, '/srv/www', [mark(H1, '/etc'), mark(H1, '/srv/www', 'www')]],
    ['removes every copy of it', [mark(H1, '/srv'), mark(H1, '/etc'), mark(H1, '/srv')], H1, '/srv', [mark(H1, '/etc')]],
    ['leaves the same path of another host', [mark(H2, '/srv'), mark(null, '/srv')], H1, '/srv',
      [mark(H2, '/srv'), mark(null, '/srv'), mark(H1, '/srv', 'srv')]],
    ['removes this computer\'s folder only', [mark(H2, '/srv'), mark(null, '/srv')], null, '/srv', [mark(H2, '/srv')]],
  ])('%s', (_, list, host, path, next) => {
    expect(bm.toggledList(list, host, path)).toEqual(next);
  });

  // The engine's list as saveBookmarks and listBookmarks keep it.
  function engineHolds(list: Bookmark[]) {
    let stored = list;
    answer = (req) => {
      if (req.cmd === 'saveBookmarks') stored = (req as unknown as { bookmarks: Bookmark[] }).bookmarks;
      return { kind: 'bookmarks', value: stored };
    };
    return () => stored;
  }

  it.each<[string, Bookmark[], Bookmark[], string]>([
    ['a new bookmark', [mark(H2, '/opt')], [mark(H2, '/opt'), mark(H1, '/srv/www', 'www')], 'Bookmarked /srv/www'],
    ['a removed one', [mark(H1, '/srv/www'), mark(H2, '/opt')], [mark(H2, '/opt')], 'Removed bookmark /srv/www'],
  ])('saves the whole list and reports %s', async (_, before, after, message) => {
    const stored = engineHolds(before);
    await bm.toggleBookmark(H1, '/srv/www');
    expect(sent.map((r) => r.cmd)).toEqual(['listBookmarks', 'saveBookmarks']);
    expect(stored()).toEqual(after);
    expect(bm.bookmarksStore.getState()).toEqual({ list: after, loaded: true });
    expect(toastsShown()).toEqual([['info', message]]);
  });

  // Another window saved meanwhile, or this one never loaded the list: a
  // save of what this window holds would drop those bookmarks.
  it.each<[string, Bookmark[], boolean]>([
    ['another window changed it', [mark(H1, '/etc')], true],
    ['this window never loaded it', [], false],
  ])('keeps the stored bookmarks when %s', async (_, shown, loaded) => {
    bm.bookmarksStore.setState({ list: shown, loaded });
    const stored = engineHolds([mark(H1, '/etc'), mark(H2, '/from-elsewhere')]);
    await bm.toggleBookmark(H1, '/srv');
    expect(stored()).toEqual([mark(H1, '/etc'), mark(H2, '/from-elsewhere'), mark(H1, '/srv', 'srv')]);
  });

  it.each<[string, string]>([
    ['listBookmarks', 'database is busy'],
    ['saveBookmarks', 'the vault is locked'],
  ])('keeps the list and says why when %s fails', async (failing, message) => {
    bm.bookmarksStore.setState({ list: [mark(H1, '/etc')], loaded: true });
    answer = (req) => {
      if (req.cmd === failing) throw { code: 'internal', message };
      return { kind: 'bookmarks', value: [mark(H1, '/etc')] };
    };
    await bm.toggleBookmark(H1, '/srv');
    expect(bm.bookmarksStore.getState().list).toEqual([mark(H1, '/etc')]);
    expect(sent.some((r) => r.cmd === 'saveBookmarks')).toBe(failing === 'saveBookmarks');
    expect(toastsShown()).toEqual([['error', `Could not save bookmarks: ${message}`]]);
  });
});

describe('loading', () => {
  it('asks once per window, and again after a failed load', async () => {
    let fail = true;
    answer = () => {
      if (fail) throw { code: 'internal', message: 'database is busy' };
      return { kind: 'bookmarks', value: [mark(null, '/tmp')] };
    };
    bm.loadBookmarks();
    bm.loadBookmarks();
    await settle();
    expect(sent).toHaveLength(1);
    expect(bm.bookmarksStore.getState()).toEqual({ list: [], loaded: false });
    expect(toastsShown()).toEqual([]);
    fail = false;
    bm.loadBookmarks();
    await settle();
    bm.loadBookmarks();
    await settle();
    expect(sent).toEqual([{ cmd: 'listBookmarks' }, { cmd: 'listBookmarks' }]);
    expect(bm.bookmarksStore.getState()).toEqual({ list: [mark(null, '/tmp')], loaded: true });
  });
});

describe('the bookmarks menu', () => {
  const list = [mark(H1, '/srv/www'), mark(H2, '/opt'), mark(null, ''), mark(H1, '/etc'), mark(null, '/home/me')];

  it.each<[string, string | null, string | null, string[]]>([
    ['a host with bookmarks, elsewhere', H1, '/var', ['/srv/www', '/etc']],
    ['a host with bookmarks, at one', H1, '/etc', ['/srv/www', '/etc', '-', 'Remove bookmark for this folder']],
    ['a host without any', '9f1c3d4e-0000-4000-8000-000000000009', '/', ['No bookmarks yet (disabled)']],
    ['this computer, with its top', null, '/home/me', ['This computer', '/home/me', '-', 'Remove bookmark for this folder']],
    ['a pane not ready yet', H1, null, ['/srv/www', '/etc']],
  ])('%s', (_, host, current, shown) => {
    const menu = bm.bookmarksMenu(list, host, 'web1', current, { go: vi.fn(), toggle: vi.fn() });
    expect(menu.label).toBe('Bookmarks for web1');
    expect(labels(menu.items)).toEqual(shown);
  });

  it('goes to the chosen folder, and removes the one shown', () => {
    const act = { go: vi.fn(), toggle: vi.fn() };
    const { items } = bm.bookmarksMenu(list, H1, 'web1', '/etc', act);
    const pick = (label: string) => items.find((i): i is MenuEntry => i !== 'separator' && i.label === label)!;
    pick('/srv/www').onSelect();
    pick('Remove bookmark for this folder').onSelect();
    expect(act.go).toHaveBeenCalledWith('/srv/www');
    expect(act.toggle).toHaveBeenCalledWith('/etc');
  });
});

describe('the palette entry', () => {
  it('acts on the focused pane while it shows a folder it can bookmark', async () => {
    expect(bm.bookmarkPaletteItems(null)).toEqual([]);
    expect(bm.bookmarkPaletteItems('p1')).toEqual([]);
    bm.setPanePlace('p1', { host: H1, path: '/srv' });
    const [item] = bm.bookmarkPaletteItems('p1');
    expect(item).toMatchObject({ title: 'Bookmark this folder (or remove the bookmark)', keywords: 'star favourite', group: 'Files' });
    answer = (req) => ({ kind: 'bookmarks', value: req.cmd === 'saveBookmarks' ? (req as unknown as { bookmarks: Bookmark[] }).bookmarks : [] });
    item!.run();
    await settle();
    expect(bm.bookmarksStore.getState().list).toEqual([mark(H1, '/srv', 'srv')]);
    bm.setPanePlace('p1', null);
    expect(bm.bookmarkPaletteItems('p1')).toEqual([]);
  });
});
