// Choosing the remote folder of a pair: an SFTP session to the pair's host
// and account, its folders listed one level at a time, closed again when
// the picker closes.

import { useEffect, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { env } from '../base/api/env';
import { type DirListing, filesApi } from '../files';

export function RemoteFolderPicker({
  hostId,
  accountId,
  start,
  onPick,
  onClose,
}: {
  hostId: string;
  accountId: string | null;
  start: string;
  onPick(path: string): void;
  onClose(): void;
}) {
  const [session, setSession] = useState<string | null>(null);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [error, setError] = useState<string | null>(null);

  const list = async (id: string, path: string) => {
    try {
      setListing(await filesApi.fsList({ kind: 'sftp', id }, path));
      setError(null);
    } catch (e) {
      setError(errorMessage(e));
    }
  };

  useEffect(() => {
    let opened: string | null = null;
    let gone = false;
    void (async () => {
      try {
        const info = await filesApi.sftpOpen({ kind: 'host', hostId, accountId }, env().windowLabel);
        opened = info.id;
        if (gone) {
          void filesApi.sftpClose(info.id);
          return;
        }
        setSession(info.id);
        await list(info.id, start.startsWith('/') ? start : info.home);
      } catch (e) {
        setError(errorMessage(e));
      }
    })();
    return () => {
      gone = true;
      if (opened) void filesApi.sftpClose(opened).catch(() => undefined);
    };
  }, [hostId, accountId, start]);

  const folders = listing?.entries.filter((e) => e.kind === 'dir' || e.linkToDir) ?? [];
  return (
    <div className="sync-picker" role="dialog" aria-label="Choose the remote folder">
      <div className="muted">{listing?.path ?? 'Connecting…'}</div>
      {error && <div className="field-error">{error}</div>}
      <ul>
        {listing?.parent && session && (
          <li>
            <button type="button" className="link" onClick={() => void list(session, listing.parent!)}>
              ..
            </button>
          </li>
        )}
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
