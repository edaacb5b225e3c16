// @vitest-environment jsdom

import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { MenuEntry, MenuItem } from '../base/ui/menu';
import { FakeBridge, settle } from '../test/fake_bridge';
import type { EntryActions, FolderActions } from './pane_menus';
import type { FsEntry } from './types';

const bridge = new FakeBridge();
let menus: typeof import('./pane_menus');
let toasts: typeof import('../base/ui/toasts');

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  await (await import('../base/api/platform')).initPlatform();
  menus = await import('./pane_menus');
  toasts = await import('../base/ui/toasts');
}, 60_000);

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.toastStore.setState({ toasts: [] });
});

function entry(name: string, kind: FsEntry['kind'] = 'file'): FsEntry {
  return {
    name, path: `/srv/${name}`, kind, linkToDir: false, size: 1, modified: 0, mode: 0o644,
    uid: 0, gid: 0, owner: 'root', group: 'root', hidden: false,
  };
}

const labels = (items: MenuItem[]) => items.map((i) => (i === 'separator' ? '-' : i.label));
const pick = (items: MenuItem[], label: string) => items.find((i): i is MenuEntry => i !== 'separator' && i.label === label)!;

function entryActions(remote: boolean): EntryActions {
  const act: EntryActions = {
    open: vi.fn(), rename: vi.fn(), remove: vi.fn(), copyPaths: vi.fn(), properties: vi.fn(),
  };
  if (remote) {
    act.terminalHere = vi.fn();
    act.editLocally = vi.fn();
  }
  return act;
}

describe("a double click's action", () => {
  it.each<[string, FsEntry, Partial<EntryActions>, keyof EntryActions | null]>([
    ['a remote file opens in the editor', entry('a.txt'), { editLocally: vi.fn(), download: vi.fn() }, 'editLocally'],
    ['a remote link downloads, not the terminal', entry('current', 'symlink'), { terminalHere: vi.fn(), download: vi.fn() }, 'download'],
    ['a local file with nothing to open does nothing', entry('a.txt'), {}, null],
  ])('%s', (_name, one, extra, called) => {
    const act = { ...entryActions(false), ...extra };
    const { primary } = menus.entryMenu([one], '/srv', act);
    if (called === null) return expect(primary).toBeNull();
    primary!();
    expect(act[called]).toHaveBeenCalledTimes(1);
    if (act.terminalHere) expect(act.terminalHere).not.toHaveBeenCalled();
  });
});

describe('the entry menu', () => {
  it.each<[string, FsEntry[], boolean, string, string[]]>([
    ['one remote folder', [entry('docs', 'dir')], true, 'Actions for docs',
      ['Open', 'Open terminal here', '-', 'Rename', 'Delete…', 'Copy path', '-', 'Properties…']],
    ['one local file', [entry('a.txt')], false, 'Actions for a.txt', ['Rename', 'Delete…', 'Copy path', '-', 'Properties…']],
    ['one remote file', [entry('a.txt')], true, 'Actions for a.txt',
      ['Edit in local editor', 'Open terminal here', '-', 'Rename', 'Delete…', 'Copy path', '-', 'Properties…']],
    // Only regular files open in an editor; a link may lead anywhere.
    ['one remote link', [entry('current', 'symlink')], true, 'Actions for current',
      ['Open terminal here', '-', 'Rename', 'Delete…', 'Copy path', '-', 'Properties…']],
    ['several remote items', [entry('a.txt'), entry('docs', 'dir')], true, 'Actions for 2 items',
      ['Open terminal here', '-', 'Delete 2 items…', 'Copy path']],
    // Counts are written with a thousands separator, as sizes are.
    ['thousands of local items', Array.from({ length: 10000 }, (_, i) => entry(`f${i}`)), false, 'Actions for 10,000 items',
      ['Delete 10,000 items…', 'Copy path']],
  ])('%s', (_name, entries, remote, label, items) => {
    const menu = menus.entryMenu(entries, '/srv', entryActions(remote));
    expect(menu.label).toBe(label);
    expect(labels(menu.items)).toEqual(items);
  });

  it('acts on every selected entry, and opens a terminal in the folder or the current one', () => {
    const act = entryActions(true);
    const two = [entry('a.txt'), entry('b.txt')];
    const menu = menus.entryMenu(two, '/srv', act);
    pick(menu.items, 'Delete 2 items…').onSelect();
    pick(menu.items, 'Copy path').onSelect();
    pick(menu.items, 'Open terminal here').onSelect();
    expect(act.remove).toHaveBeenCalledWith(two);
    expect(act.copyPaths).toHaveBeenCalledWith(['/srv/a.txt', '/srv/b.txt']);
    expect(act.terminalHere).toHaveBeenCalledWith('/srv');
    pick(menus.entryMenu([entry('docs', 'dir')], '/srv', act).items, 'Open terminal here').onSelect();
    expect(act.terminalHere).toHaveBeenLastCalledWith('/srv/docs');
    const file = entry('notes.txt');
    pick(menus.entryMenu([file], '/srv', act).items, 'Edit in local editor').onSelect();
    expect(act.editLocally).toHaveBeenCalledWith(file);
  });
});

describe('copying to and from this computer', () => {
  it.each<[string, FsEntry[], string[]]>([
    ['one remote folder', [entry('docs', 'dir')], ['Open', 'Open terminal here', 'Download…', 'Upload into this folder…', '-']],
    ['one remote file', [entry('a.txt')], ['Edit in local editor', 'Open terminal here', 'Download…', '-']],
    ['several remote items', [entry('a.txt'), entry('docs', 'dir')], ['Open terminal here', 'Download 2 items…', '-']],
  ])('the entry menu of %s', (_name, entries, head) => {
    const act = { ...entryActions(true), download: vi.fn(), uploadInto: vi.fn() };
    const menu = menus.entryMenu(entries, '/srv', act);
    expect(labels(menu.items).slice(0, head.length)).toEqual(head);
    pick(menu.items, head.find((l) => l.startsWith('Download'))!).onSelect();
    expect(act.download).toHaveBeenCalledWith(entries);
  });

  it('puts Upload… after the new items of the folder menu', () => {
    const act: FolderActions = { newFolder: vi.fn(), newFile: vi.fn(), refresh: vi.fn(), copyPaths: vi.fn(), toggleHidden: vi.fn(), upload: vi.fn() };
    const menu = menus.folderMenu('/srv/www', false, act);
    expect(labels(menu.items).slice(0, 4)).toEqual(['New folder…', 'New file…', 'Upload…', '-']);
    pick(menu.items, 'Upload…').onSelect();
    expect(act.upload).toHaveBeenCalled();
  });
});

describe('the folder menu', () => {
  it.each<[boolean, boolean, string[]]>([
    [true, false, ['New folder…', 'New file…', '-', 'Refresh', 'Open terminal here', 'Copy path', 'Show hidden files']],
    [false, true, ['New folder…', 'New file…', '-', 'Refresh', 'Copy path', 'Hide hidden files']],
  ])('remote %s, hidden shown %s', (remote, hidden, items) => {
    const act: FolderActions = { newFolder: vi.fn(), newFile: vi.fn(), refresh: vi.fn(), copyPaths: vi.fn(), toggleHidden: vi.fn() };
    if (remote) act.terminalHere = vi.fn();
    const menu = menus.folderMenu('/srv/www', hidden, act);
    expect(menu.label).toBe('Folder actions for /srv/www');
    expect(labels(menu.items)).toEqual(items);
    pick(menu.items, 'Copy path').onSelect();
    expect(act.copyPaths).toHaveBeenCalledWith(['/srv/www']);
  });
});

describe('copying paths', () => {
  it('puts the paths on the clipboard one per line', async () => {
    bridge.answer('plugin:clipboard-manager|write_text', () => null);
    await menus.copyPaths(['/srv/a.txt', "/srv/it's"]);
    const call = bridge.calls.find((c) => c.command === 'plugin:clipboard-manager|write_text');
    expect(call?.args).toEqual({ text: "/srv/a.txt\n/srv/it's" });
    expect(toasts.toastStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([['info', "Copied /srv/a.txt\n/srv/it's"]]);
  });

  it('says why the clipboard refused', async () => {
    bridge.answer('plugin:clipboard-manager|write_text', () => {
      throw 'no clipboard on this display';
    });
    await menus.copyPaths(['/srv/a.txt']);
    await settle();
    expect(toasts.toastStore.getState().toasts.map((t) => t.message)).toEqual(['Could not copy the path: no clipboard on this display']);
  });
});
