// Choosing the remote folder of a pair: an SFTP session to the pair's host
// and account, its folders listed one level at a time, closed again when
// the picker closes.

import { useEffect, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { env } from '../base/api/env';
import { type DirListing, filesApi } from '../files';

// The folder the picker opens first: the typed path when it is absolute, a
// "~" path under the home folder, else the home folder itself.
export function firstFolder(typed: string, home: string): string {
  const path = typed.trim();
  if (path.startsWith('/')) return path;
  if (path.startsWith('~')) {
    const rest = path.slice(1).replace(/^\/+/, '');
    return rest ? `${home.replace(/\/+$/, '')}/${rest}` : home;
  }
  return home;
}

// Each folder from the top down to `path`, as a name and where it leads.
function crumbs(path: string): { name: string; path: string }[] {
  const parts = path.split('/').filter((p) => p !== '');
  return [{ name: '/', path: '/' }, ...parts.map((name, i) => ({ name, path: `/${parts.slice(0, i + 1).join('/')}` }))];
}

export function RemoteFolderPicker({
  hostId,
  hostName,
  accountId,
  start,
  onPick,
  onClose,
}: {
  hostId: string;
  hostName: string;
  accountId: string | null;
  start: string;
  onPick(path: string): void;
  onClose(): void;
}) {
  const [session, setSession] = useState<string | null>(null);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);

  const list = async (id: string, path: string): Promise<boolean> => {
    try {
      setListing(await filesApi.fsList({ kind: 'sftp', id }, path));
      setError(null);
      return true;
    } catch (e) {
      setError(`Could not open ${path}: ${errorMessage(e)}`);
      return false;
    }
  };

  useEffect(() => {
    let opened: string | null = null;
    let gone = false;
    void (async () => {
      let info;
      try {
        info = await filesApi.sftpOpen({ kind: 'host', hostId, accountId }, env().windowLabel);
      } catch (e) {
        if (!gone) setError(`Could not connect to ${hostName}: ${errorMessage(e)}`);
        return;
      }
      opened = info.id;
      // A session that connected after the picker closed is closed at once.
      if (gone) {
        void filesApi.sftpClose(info.id).catch(() => undefined);
        return;
      }
      setSession(info.id);
      const first = firstFolder(start, info.home);
      if (!(await list(info.id, first)) && first !== info.home) await list(info.id, info.home);
    })();
    return () => {
      gone = true;
      if (opened) void filesApi.sftpClose(opened).catch(() => undefined);
    };
    // The host name only words a failure; a new one need not reconnect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hostId, accountId, start]);

  const folders = (listing?.entries ?? [])
    .filter((e) => (e.kind === 'dir' || e.linkToDir) && (hidden || !e.name.startsWith('.')))
    .sort((a, b) => a.name.localeCompare(b.name));
  const title = `Choose a folder on ${hostName}`;
  return (
    <div className="sync-picker" role="dialog" aria-label={title} data-path={listing?.path ?? ''}>
      <h4>{title}</h4>
      {listing && session ? (
        <nav className="sync-crumbs" aria-label="Folder path">
          {crumbs(listing.path).map((c) => (
            <button key={c.path} type="button" className="link" onClick={() => void list(session, c.path)}>
              {c.name}
            </button>
          ))}
        </nav>
      ) : (
        !error && <div className="muted">Connecting…</div>
      )}
      {error && <div className="field-error">{error}</div>}
      <div className="toolbar">
        <button
          type="button"
          className="button small"
          disabled={!session || !listing?.parent}
          onClick={() => session && listing?.parent && void list(session, listing.parent)}
        >
          Up one level
        </button>
        <label className="check">
          <input type="checkbox" checked={hidden} onChange={(e) => setHidden(e.target.checked)} />
          <span className="check-text">Show hidden folders</span>
        </label>
      </div>
      {listing && folders.length === 0 && <div className="muted">No folders here.</div>}
      <ul>
        {folders.map((f) => (
          <li key={f.path}>
            <button type="button" className="link" onClick={() => session && void list(session, f.path)}>
              {f.name}
            </button>
          </li>
        ))}
      </ul>
      <div className="toolbar end">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={!listing} onClick={() => listing && onPick(listing.path)}>
          Use this folder
        </button>
      </div>
    </div>
  );
}
