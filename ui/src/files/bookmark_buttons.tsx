// A pane's two bookmark buttons: the star that bookmarks the folder shown
// (or drops its bookmark), and the menu of the host's bookmarked folders.

import './edit_bookmarks.css';

import { useEffect } from 'react';

import { useStore } from '../base/store';
import { openMenuAt } from '../base/ui/menu';
import {
  type BookmarkHost, bookmarksMenu, bookmarksStore, isBookmarked, loadBookmarks, NO_SAVED_HOST, setPanePlace, toggleBookmark,
} from './bookmarks';

export interface BookmarkButtonsProps {
  paneId: string;
  host: BookmarkHost;
  // The pane's label, for the menu's title.
  label: string;
  // The folder shown, null until the pane is ready with one.
  path: string | null;
  go(path: string): void;
}

export function BookmarkButtons({ paneId, host, label, path, go }: BookmarkButtonsProps) {
  const list = useStore(bookmarksStore, (s) => s.list);
  const usable = host !== undefined;

  useEffect(loadBookmarks, []);

  useEffect(() => {
    setPanePlace(paneId, host !== undefined && path !== null ? { host, path } : null);
    return () => setPanePlace(paneId, null);
  }, [paneId, host, path]);

  const marked = host !== undefined && path !== null && isBookmarked(list, host, path);
  const starTitle = !usable ? NO_SAVED_HOST : marked ? 'Remove bookmark' : 'Bookmark this folder';
  const menuTitle = usable ? 'Bookmarked folders: go to one or manage them' : NO_SAVED_HOST;
  return (
    <span className="bookmark-buttons">
      <button type="button" className={`button small bookmark-star${marked ? ' marked' : ''}`} title={starTitle} aria-label={starTitle}
        aria-pressed={marked} disabled={!usable || path === null}
        onClick={() => host !== undefined && path !== null && void toggleBookmark(host, path)}>
        {marked ? '★' : '☆'}
      </button>
      <button type="button" className="button small bookmark-menu" title={menuTitle} aria-label={menuTitle} aria-haspopup="menu" disabled={!usable}
        onClick={(e) => {
          if (host === undefined) return;
          const menu = bookmarksMenu(bookmarksStore.getState().list, host, label, path, {
            go,
            toggle: (folder) => void toggleBookmark(host, folder),
          });
          openMenuAt(e.currentTarget, menu.label, menu.items);
        }}>
        ▾
      </button>
    </span>
  );
}
