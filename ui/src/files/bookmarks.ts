// Bookmarked folders, per computer: this computer (no host id) or one saved
// host. The engine stores the whole list as one value; this window keeps
// it, and every change sends the whole new list.

import { errorMessage } from '../base/api/errors';
import type { PaletteItem } from '../base/main_view_slots';
import { createStore } from '../base/store';
import type { MenuItem } from '../base/ui/menu';
import { toast } from '../base/ui/toasts';
import type { SessionTarget } from '../terminal';
import { filesApi } from './api';
import { lastPart } from './paths';
import type { Bookmark } from './types';

export const bookmarksStore = createStore<{ list: Bookmark[]; loaded: boolean }>({ list: [], loaded: false });

// Whose bookmarks a pane shows: null for this computer, the host id for a
// saved host, undefined where there are none (a quick target, a pane still
// choosing).
export type BookmarkHost = string | null | undefined;

export function bookmarkHost(target: SessionTarget | null, choosing = false): BookmarkHost {
  if (choosing) return undefined;
  if (!target) return null;
  return target.kind === 'host' ? target.hostId : undefined;
}

export const NO_SAVED_HOST = 'Bookmarks need a saved host';

let loading = false;

// Once per window, when the first pane shows; a failed load is tried
// again by the next pane.
export function loadBookmarks(): void {
  if (bookmarksStore.getState().loaded || loading) return;
  loading = true;
  filesApi
    .listBookmarks()
    .then((list) => bookmarksStore.setState({ list, loaded: true }))
    .catch(() => undefined)
    .finally(() => {
      loading = false;
    });
}

// The empty path is the top of this computer's places (its drive list
// where there are drives).
const TOP_LABEL = 'This computer';

// The folder's last part, else the path, else the name of the top.
export function bookmarkLabel(path: string): string {
  return lastPart(path) || TOP_LABEL;
}

const sameFolder = (b: Bookmark, host: string | null, path: string) => b.hostId === host && b.path === path;

export function isBookmarked(list: Bookmark[], host: string | null, path: string): boolean {
  return list.some((b) => sameFolder(b, host, path));
}

// The list without the folder when it is bookmarked, else with it added.
export function toggledList(list: Bookmark[], host: string | null, path: string): Bookmark[] {
  if (isBookmarked(list, host, path)) return list.filter((b) => !sameFolder(b, host, path));
  return [...list, { hostId: host, path, label: bookmarkLabel(path) }];
}

// The stored list is read again first: a save replaces the whole list, and
// another window may have changed it, or this one may not have loaded it.
export async function toggleBookmark(host: string | null, path: string): Promise<void> {
  try {
    const before = await filesApi.listBookmarks();
    bookmarksStore.setState({ list: before, loaded: true });
    const removing = isBookmarked(before, host, path);
    const saved = await filesApi.saveBookmarks(toggledList(before, host, path));
    bookmarksStore.setState({ list: saved });
    toast.info(removing ? `Removed bookmark ${path}` : `Bookmarked ${path}`);
  } catch (e) {
    toast.error(`Could not save bookmarks: ${errorMessage(e)}`);
  }
}

// "Bookmarks for <label>": the host's bookmarks in list order, each going
// to its folder, and a way to drop the folder shown.
export function bookmarksMenu(
  list: Bookmark[],
  host: string | null,
  label: string,
  current: string | null,
  act: { go(path: string): void; toggle(path: string): void },
): { label: string; items: MenuItem[] } {
  const mine = list.filter((b) => b.hostId === host);
  const items: MenuItem[] = mine.map((b) => ({ label: b.path === '' ? TOP_LABEL : b.path, onSelect: () => act.go(b.path) }));
  if (items.length === 0) items.push({ label: 'No bookmarks yet', disabled: true, onSelect: () => undefined });
  if (current !== null && isBookmarked(list, host, current)) {
    items.push('separator', { label: 'Remove bookmark for this folder', onSelect: () => act.toggle(current) });
  }
  return { label: `Bookmarks for ${label}`, items };
}

// The folder each pane shows and whose bookmarks it holds, while it is
// ready with one; the palette's toggle acts on the pane that had the focus.
export interface PanePlace {
  host: string | null;
  path: string;
}

const panePlaces = new Map<string, PanePlace>();

export function setPanePlace(paneId: string, place: PanePlace | null): void {
  if (place) panePlaces.set(paneId, place);
  else panePlaces.delete(paneId);
}

// The palette's toggle, offered while the focused pane shows a folder it
// can bookmark.
export function bookmarkPaletteItems(paneId: string | null): PaletteItem[] {
  const place = paneId ? panePlaces.get(paneId) : undefined;
  if (!place) return [];
  return [{
    id: 'files.toggleBookmark',
    title: 'Bookmark this folder (or remove the bookmark)',
    group: 'Files',
    keywords: 'star favourite',
    run: () => void toggleBookmark(place.host, place.path),
  }];
}
