// @vitest-environment jsdom

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { FakeBridge, settle } from '../test/fake_bridge';
import type { RemoteEditInfo } from './types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let root: Root;
let container: HTMLElement;
let buttons: typeof import('./bookmark_buttons');
let bar: typeof import('./edit_bar');
let bm: typeof import('./bookmarks');
let edits: typeof import('./remote_edit');
let menu: typeof import('../base/ui/menu');

const sent = bridge.answerApi((req) => {
  if (req.cmd === 'listBookmarks') return { kind: 'bookmarks', value: [{ hostId: 'h1', path: '/srv', label: 'srv' }] };
  return { kind: 'unit' };
});

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  buttons = await import('./bookmark_buttons');
  bar = await import('./edit_bar');
  bm = await import('./bookmarks');
  edits = await import('./remote_edit');
  menu = await import('../base/ui/menu');
}, 60_000);

beforeEach(() => {
  sent.splice(0);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const shown = () => [...container.querySelectorAll('button')].map((b) => [b.title, b.disabled, b.getAttribute('aria-pressed')]);

describe('the bookmark buttons', () => {
  it.each<[string, string | null | undefined, string | null, Array<[string, boolean, string | null]>]>([
    ['a quick target', undefined, '/srv', [['Bookmarks need a saved host', true, 'false'], ['Bookmarks need a saved host', true, null]]],
    ['a bookmarked folder', 'h1', '/srv', [['Remove bookmark', false, 'true'], ['Bookmarked folders: go to one or manage them', false, null]]],
    ['another folder', 'h1', '/etc', [['Bookmark this folder', false, 'false'], ['Bookmarked folders: go to one or manage them', false, null]]],
    ['a pane not ready yet', 'h1', null, [['Bookmark this folder', true, 'false'], ['Bookmarked folders: go to one or manage them', false, null]]],
  ])('%s', async (_, host, path, expected) => {
    await act(async () => {
      root.render(<buttons.BookmarkButtons paneId="p1" host={host} label="web1" path={path} go={() => undefined} />);
      await settle();
    });
    expect(bm.bookmarksStore.getState().loaded).toBe(true);
    expect(shown()).toEqual(expected);
  });

  it('opens the host\'s bookmarks menu, and forgets the pane once it is gone', async () => {
    await act(async () => {
      root.render(<buttons.BookmarkButtons paneId="p2" host="h1" label="web1" path="/srv" go={() => undefined} />);
      await settle();
    });
    expect(bm.bookmarkPaletteItems('p2')).toHaveLength(1);
    act(() => container.querySelectorAll('button')[1]!.click());
    expect(menu.menuStore.getState().menu?.label).toBe('Bookmarks for web1');
    act(() => root.render(<></>));
    expect(bm.bookmarkPaletteItems('p2')).toEqual([]);
  });
});

describe('the bar of files being edited', () => {
  const edit = (id: string, sftpId: string, remotePath: string): RemoteEditInfo => ({
    id, sftpId, remotePath, localPath: `/run/user/0/Qorvane/Qorvane-edit/${id}/${remotePath.split('/').pop()}`,
  });

  it('lists the session\'s edits only, and stops one', async () => {
    edits.editsStore.setState({ edits: [edit('e1', 's1', '/etc/hosts'), edit('e2', 's2', '/srv/a.txt'), edit('e3', 's1', '/srv/b.txt')] });
    act(() => root.render(<bar.EditBar sftpId="s1" />));
    const region = container.querySelector('[role=region]')!;
    expect(region.getAttribute('aria-label')).toBe('Files being edited');
    const names = [...container.querySelectorAll('.file-edit-name')];
    expect(names.map((n) => [n.textContent, n.getAttribute('title')])).toEqual([
      ['hosts', '/etc/hosts\nLocal copy: /run/user/0/Qorvane/Qorvane-edit/e1/hosts'],
      ['b.txt', '/srv/b.txt\nLocal copy: /run/user/0/Qorvane/Qorvane-edit/e3/b.txt'],
    ]);
    await act(async () => {
      container.querySelector<HTMLButtonElement>('button[title^="Stop editing"]')!.click();
      await settle();
    });
    expect(sent).toEqual([{ cmd: 'remoteEditStop', id: 'e1' }]);
    expect([...container.querySelectorAll('.file-edit-name')].map((n) => n.textContent)).toEqual(['b.txt']);
    act(() => root.render(<bar.EditBar sftpId={null} />));
    expect(container.innerHTML).toBe('');
  });
});
