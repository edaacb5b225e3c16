// A file pane's rows above its list: the tools (up, home, reload, the path
// field and the bookmarks), the breadcrumbs of the folder shown, and the
// buttons that act on it.

import type { ReactNode } from 'react';

import type { SessionTarget } from '../terminal';
import { BookmarkButtons } from './bookmark_buttons';
import { bookmarkHost } from './bookmarks';
import type { PaneListing } from './pane_listing';
import { breadcrumbs } from './paths';

export interface PaneToolsProps {
  paneId: string;
  target: SessionTarget | null;
  label: string;
  pane: PaneListing;
  ready: boolean;
  leadingTools?: ReactNode;
  trailingTools?: ReactNode;
}

export function PaneTools({ paneId, target, label, pane, ready, leadingTools, trailingTools }: PaneToolsProps) {
  const { listing, current, typed, setTyped, list } = pane;
  return (
    <div className="file-pane-tools">
      {leadingTools}
      <button type="button" className="button small" title="Up one folder (Backspace)" aria-label="Up one folder (Backspace)"
        disabled={!ready || listing?.parent === null} onClick={pane.goUp}>
        ↑
      </button>
      <button type="button" className="button small" title="Go to the home folder" aria-label="Go to the home folder" disabled={!ready}
        onClick={pane.goHome}>
        ⌂
      </button>
      <button type="button" className="button small" title="Reload this folder's list (F5)" aria-label="Reload this folder's list (F5)"
        onClick={() => void pane.reload()}>
        ⟳
      </button>
      <input className="file-pane-path" value={typed} aria-label="Folder path" placeholder="Type a path and press Enter"
        title="The folder shown. Type a path and press Enter to go there; Esc puts it back."
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && typed.trim() !== '') void list(typed.trim());
          if (e.key === 'Escape') setTyped(current ?? '');
        }} />
      <BookmarkButtons paneId={paneId} host={bookmarkHost(target)} label={label} path={ready ? current : null}
        go={(path) => void list(path)} />
      {trailingTools}
    </div>
  );
}

export function Breadcrumbs({ folder, go }: { folder: string; go(path: string): void }) {
  return (
    <nav className="file-pane-crumbs" aria-label="Breadcrumbs">
      {breadcrumbs(folder).map((b, i) => (
        <span key={b.path}>
          {i > 1 && <span className="crumb-sep" aria-hidden="true">/</span>}
          <button type="button" className="link" onClick={() => go(b.path)}>
            {b.label}
          </button>
        </span>
      ))}
    </nav>
  );
}
