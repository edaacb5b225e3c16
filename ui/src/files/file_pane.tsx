// One file pane: this computer or a host over SFTP. It connects, lists one
// folder, and offers new folders and files, renames, deletes and (on a
// host) permissions and owners. Every name and text from a host is shown
// as text, never as markup.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage, isApiError } from '../base/api/errors';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { filesApi } from './api';
import { NameDialog, PropertiesDialog } from './file_dialogs';
import { breadcrumbs, formatSize, formatTime, joinPath, ownerText, permissionLetters } from './paths';
import { filesStore, type PaneSpec } from './sftp_store';
import type { DirListing, FsEndpoint, FsEntry, SftpSessionInfo } from './types';

type Status = 'connecting' | 'ready' | 'error';

type Dialog =
  | { kind: 'newFolder' }
  | { kind: 'newFile' }
  | { kind: 'rename'; entry: FsEntry }
  | { kind: 'properties'; entry: FsEntry }
  | null;

export function paneLabel(spec: PaneSpec, sftp: SftpSessionInfo | null): string {
  if (!spec.target) return 'This computer';
  return sftp?.title ?? spec.name;
}

function hiddenKey(spec: PaneSpec): string {
  const t = spec.target;
  if (!t) return 'qor.files.hidden.local';
  if (t.kind === 'host') return `qor.files.hidden.${t.hostId}`;
  return `qor.files.hidden.${t.username}@${t.address}:${t.port}`;
}

function sessionDropped(e: unknown): boolean {
  return isApiError(e) && e.code === 'notFound' && String(e.message).includes('SFTP session');
}

// Folders and links to folders first, then by name.
function sorted(entries: FsEntry[], showHidden: boolean): FsEntry[] {
  const folder = (e: FsEntry) => e.kind === 'dir' || e.linkToDir;
  return entries
    .filter((e) => showHidden || !e.hidden)
    .sort((a, b) => {
      if (folder(a) !== folder(b)) return folder(a) ? -1 : 1;
      return a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' });
    });
}

export interface FilePaneProps {
  spec: PaneSpec;
  onSession?: (sftp: SftpSessionInfo | null) => void;
  // A folder to show as soon as the pane is ready, and again whenever it
  // changes (the terminal's folder, while the side panel follows it).
  followPath?: string | null;
  // "Open terminal here" on a host's folder.
  onOpenTerminalHere?: (folder: string) => void;
}

export function FilePane({ spec, onSession, followPath = null, onOpenTerminalHere }: FilePaneProps) {
  const [status, setStatus] = useState<Status>('connecting');
  const [error, setError] = useState('');
  const [sftpId, setSftpId] = useState<string | null>(null);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [listError, setListError] = useState('');
  const [typed, setTyped] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [showHidden, setShowHidden] = useState(() => localStorage.getItem(hiddenKey(spec)) === '1');
  const [dialog, setDialog] = useState<Dialog>(null);
  const sftp = useStore(filesStore, (s) => (sftpId ? (s.sftp[sftpId] ?? null) : null));
  const closedByEngine = useStore(filesStore, (s) => (sftpId ? s.removed[sftpId] === true : false));
  const alive = useRef(true);
  const firstFolder = useRef(followPath);
  const shownPath = useRef<string | null>(null);
  const label = paneLabel(spec, sftp);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const open = useCallback(async (): Promise<string | null> => {
    if (!spec.target) return null;
    const info = await filesApi.sftpOpen(spec.target, env().windowLabel);
    if (!alive.current) {
      void filesApi.sftpClose(info.id).catch(() => undefined);
      return null;
    }
    filesStore.setState((s) => ({ sftp: { ...s.sftp, [info.id]: info } }));
    setSftpId(info.id);
    onSession?.(info);
    return info.id;
  }, [spec.target, onSession]);

  // One call on the pane's side; a session the engine dropped is opened
  // again once and the call repeated.
  const withEndpoint = useCallback(
    async <T,>(call: (ep: FsEndpoint) => Promise<T>): Promise<T> => {
      if (!spec.target) return call({ kind: 'local' });
      let id = sftpId ?? (await open());
      if (!id) throw new Error('not connected');
      try {
        return await call({ kind: 'sftp', id });
      } catch (e) {
        if (!sessionDropped(e)) throw e;
        id = await open();
        if (!id) throw e;
        return call({ kind: 'sftp', id });
      }
    },
    [spec.target, sftpId, open],
  );

  const list = useCallback(
    async (path: string, select?: string) => {
      try {
        const got = await withEndpoint((ep) => filesApi.fsList(ep, path));
        if (!alive.current) return;
        const samePath = shownPath.current === got.path;
        shownPath.current = got.path;
        setListing(got);
        setTyped(got.path);
        setListError('');
        // The same folder again keeps the selection while its entry is still there.
        setSelected((was) => select ?? (samePath && got.entries.some((e) => e.path === was) ? was : null));
      } catch (e) {
        const message = errorMessage(e);
        setListError(message.includes(path) ? `Could not open the folder: ${message}` : `Could not open ${path}: ${message}`);
      }
    },
    [withEndpoint],
  );

  const connect = useCallback(async () => {
    setStatus('connecting');
    setError('');
    try {
      if (!spec.target) {
        const home = await filesApi.fsHome({ kind: 'local' }).catch(() => '/');
        if (!alive.current) return;
        setStatus('ready');
        const got = await filesApi.fsList({ kind: 'local' }, home);
        if (!alive.current) return;
        shownPath.current = got.path;
        setListing(got);
        setTyped(got.path);
        return;
      }
      const info = await filesApi.sftpOpen(spec.target, env().windowLabel);
      if (!alive.current) {
        void filesApi.sftpClose(info.id).catch(() => undefined);
        return;
      }
      filesStore.setState((s) => ({ sftp: { ...s.sftp, [info.id]: info } }));
      setSftpId(info.id);
      onSession?.(info);
      setStatus('ready');
      const start = firstFolder.current ?? info.home;
      const got = await filesApi
        .fsList({ kind: 'sftp', id: info.id }, start)
        .catch(() => filesApi.fsList({ kind: 'sftp', id: info.id }, info.home));
      if (!alive.current) return;
      shownPath.current = got.path;
      setListing(got);
      setTyped(got.path);
    } catch (e) {
      if (!alive.current) return;
      setStatus('error');
      setError(errorMessage(e));
    }
  }, [spec.target, onSession]);

  useEffect(() => {
    void connect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (closedByEngine) {
      setStatus('error');
      setError('The SFTP session was closed.');
    }
  }, [closedByEngine]);

  useEffect(() => {
    if (status === 'ready' && followPath && followPath !== shownPath.current) void list(followPath);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [followPath, status]);

  const entries = useMemo(() => sorted(listing?.entries ?? [], showHidden), [listing, showHidden]);
  const hiddenCount = (listing?.entries ?? []).filter((e) => e.hidden).length;
  const current = listing?.path ?? null;
  const selectedEntry = entries.find((e) => e.path === selected) ?? null;

  const refresh = (select?: string) => (current !== null ? list(current, select) : connect());
  const reload = () => (current !== null ? list(current) : connect());

  function openEntry(entry: FsEntry) {
    if (entry.kind === 'dir' || entry.linkToDir) void list(entry.path);
  }

  async function create(kind: 'newFolder' | 'newFile', name: string) {
    if (current === null) return;
    const path = joinPath(current, name);
    try {
      await withEndpoint((ep) => (kind === 'newFolder' ? filesApi.fsMkdir(ep, path) : filesApi.fsCreateFile(ep, path)));
      setDialog(null);
      await list(current, path);
    } catch (e) {
      toast.error(`${kind === 'newFolder' ? 'Could not create folder' : 'Could not create file'} ${name}: ${errorMessage(e)}`);
    }
  }

  async function rename(entry: FsEntry, name: string) {
    if (current === null) return;
    setDialog(null);
    if (name === entry.name) return;
    const to = joinPath(current, name);
    try {
      await withEndpoint((ep) => filesApi.fsRename(ep, entry.path, to));
      await list(current, to);
    } catch (e) {
      toast.error(`Could not rename ${entry.name}: ${errorMessage(e)}`);
    }
  }

  async function remove(items: FsEntry[]) {
    if (items.length === 0 || current === null) return;
    const folders = items.filter((e) => e.kind === 'dir');
    const what = items.length === 1 ? `"${items[0]!.name}"` : `${items.length} items`;
    const title = items.length > 1 ? 'Delete items?' : folders.length > 0 ? 'Delete folder?' : 'Delete file?';
    const message =
      folders.length === 0
        ? `Delete ${what}? This cannot be undone.`
        : folders.length === 1
          ? `Delete ${what}? The folder and everything inside it will be deleted. This cannot be undone.`
          : `Delete ${what}? Folders and everything inside them will be deleted. This cannot be undone.`;
    const paths = items.map((e) => e.path);
    const shown = paths.slice(0, 12).join('\n') + (paths.length > 12 ? `\n… and ${paths.length - 12} more` : '');
    const ok = await confirmDialog({
      title,
      message,
      detail: shown,
      confirm: folders.length > 0 ? 'Delete everything' : 'Delete',
      danger: true,
    });
    if (!ok) return;
    try {
      await withEndpoint((ep) => filesApi.fsDelete(ep, paths, folders.length > 0));
      toast.info(items.length === 1 ? `Deleted ${items[0]!.name}.` : `Deleted ${items.length} items.`);
    } catch (e) {
      toast.error(`Could not delete: ${errorMessage(e)}`);
    }
    await list(current);
  }

  function toggleHidden() {
    const next = !showHidden;
    setShowHidden(next);
    localStorage.setItem(hiddenKey(spec), next ? '1' : '0');
  }

  function onListKey(e: React.KeyboardEvent) {
    if (!listing) return;
    const at = entries.findIndex((x) => x.path === selected);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = entries[Math.max(0, Math.min(entries.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))];
      if (next) setSelected(next.path);
    } else if (e.key === 'Enter' && selectedEntry) openEntry(selectedEntry);
    else if (e.key === 'Backspace' && listing.parent !== null) void list(listing.parent, listing.path);
    else if (e.key === 'F2' && selectedEntry) setDialog({ kind: 'rename', entry: selectedEntry });
    else if (e.key === 'Delete' && selectedEntry) void remove([selectedEntry]);
    else if (e.key === 'F5') {
      e.preventDefault();
      void reload();
    }
  }

  const ready = status === 'ready' && listing !== null;
  return (
    <section className="file-pane" aria-label={`Files of ${label}`} data-pane-label={label}>
      <div className="file-pane-tools">
        <button type="button" className="button small" title="Up one folder (Backspace)" aria-label="Up one folder (Backspace)"
          disabled={!ready || listing?.parent === null} onClick={() => listing?.parent != null && void list(listing.parent, listing.path)}>
          ↑
        </button>
        <button type="button" className="button small" title="Go to the home folder" aria-label="Go to the home folder" disabled={!ready}
          onClick={() => void (sftp ? list(sftp.home) : filesApi.fsHome({ kind: 'local' }).then((h) => list(h)))}>
          ⌂
        </button>
        <button type="button" className="button small" title="Reload this folder's list (F5)" aria-label="Reload this folder's list (F5)"
          onClick={() => void reload()}>
          ⟳
        </button>
        <input className="file-pane-path" value={typed} aria-label="Folder path" placeholder="Type a path and press Enter"
          title="The folder shown. Type a path and press Enter to go there; Esc puts it back."
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && typed.trim() !== '') void list(typed.trim());
            if (e.key === 'Escape') setTyped(current ?? '');
          }} />
      </div>
      {ready && (
        <nav className="file-pane-crumbs" aria-label="Breadcrumbs">
          {breadcrumbs(current!).map((b) => (
            <button key={b.path} type="button" className="link" onClick={() => void list(b.path)}>
              {b.label}
            </button>
          ))}
        </nav>
      )}
      <div className="file-pane-actions">
        <button type="button" className="button small" disabled={!ready} onClick={() => setDialog({ kind: 'newFolder' })}>New folder</button>
        <button type="button" className="button small" disabled={!ready} onClick={() => setDialog({ kind: 'newFile' })}>New file</button>
        <button type="button" className="button small" disabled={!selectedEntry} onClick={() => selectedEntry && setDialog({ kind: 'rename', entry: selectedEntry })}>Rename</button>
        <button type="button" className="button small" disabled={!selectedEntry} onClick={() => selectedEntry && void remove([selectedEntry])}>Delete…</button>
        <button type="button" className="button small" disabled={!selectedEntry} onClick={() => selectedEntry && setDialog({ kind: 'properties', entry: selectedEntry })}>Properties…</button>
        {spec.target && onOpenTerminalHere && (
          <button type="button" className="button small" disabled={!ready}
            onClick={() => current !== null && onOpenTerminalHere(selectedEntry && (selectedEntry.kind === 'dir' || selectedEntry.linkToDir) ? selectedEntry.path : current)}>
            Open terminal here
          </button>
        )}
        <button type="button" className="button small" onClick={toggleHidden}>{showHidden ? 'Hide hidden files' : 'Show hidden files'}</button>
      </div>
      {listError && (
        <div className="file-pane-error" role="alert">
          <span>{listError}</span>
          <button type="button" className="link" onClick={() => setListError('')}>Dismiss</button>
        </div>
      )}
      <div className="file-pane-body">
        {status === 'connecting' && <p className="file-pane-note">Connecting to {label}…</p>}
        {status === 'error' && (
          <div className="file-pane-note">
            <p>Could not open {label}: {error}</p>
            <button type="button" className="button" onClick={() => void connect()}>Retry</button>
          </div>
        )}
        {ready && (
          <table className="file-list" tabIndex={0} onKeyDown={onListKey} aria-label={`Folder ${current}`}>
            <thead>
              <tr><th>Name</th><th>Size</th><th>Modified</th><th>Permissions</th><th>Owner</th></tr>
            </thead>
            <tbody>
              {entries.map((e) => (
                <tr key={e.path} data-path={e.path} className={e.path === selected ? 'selected' : undefined} aria-selected={e.path === selected}
                  onClick={() => setSelected(e.path)} onDoubleClick={() => openEntry(e)}>
                  <td className={`file-name kind-${e.kind}`}>{e.name}{e.kind === 'symlink' ? ' →' : ''}</td>
                  <td>{e.kind === 'file' ? formatSize(e.size) : ''}</td>
                  <td>{formatTime(e.modified)}</td>
                  <td className="mono">{permissionLetters(e.mode)}</td>
                  <td>{ownerText(e.owner, e.group, e.uid, e.gid)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {ready && entries.length === 0 && (
          <p className="file-pane-note">This folder is empty{hiddenCount > 0 && !showHidden ? ' (hidden files are not shown)' : ''}.</p>
        )}
      </div>
      <footer className="file-pane-foot">
        {entries.length} {entries.length === 1 ? 'item' : 'items'}
        {selectedEntry ? ' · 1 selected' : ''} · {label}
      </footer>
      {dialog?.kind === 'newFolder' && (
        <NameDialog title="New folder" field="Folder name" preset="New folder" button="Create folder"
          onCancel={() => setDialog(null)} onDone={(name) => void create('newFolder', name)} />
      )}
      {dialog?.kind === 'newFile' && (
        <NameDialog title="New file" field="File name" preset="untitled.txt" button="Create file"
          onCancel={() => setDialog(null)} onDone={(name) => void create('newFile', name)} />
      )}
      {dialog?.kind === 'rename' && (
        <NameDialog title={`Rename ${dialog.entry.name}`} field="New name" preset={dialog.entry.name} button="Rename"
          onCancel={() => setDialog(null)} onDone={(name) => void rename(dialog.entry, name)} />
      )}
      {dialog?.kind === 'properties' && (
        <PropertiesDialog entry={dialog.entry} local={!spec.target}
          onClose={() => setDialog(null)}
          onApply={async (mode, uid, gid) => {
            const entry = dialog.entry;
            if (mode !== null) await withEndpoint((ep) => filesApi.fsChmod(ep, entry.path, mode));
            if (uid !== null || gid !== null) await withEndpoint((ep) => filesApi.fsChown(ep, entry.path, uid, gid));
            setDialog(null);
            await refresh(entry.path);
          }} />
      )}
    </section>
  );
}
