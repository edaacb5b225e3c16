// One file pane: this computer or a host over SFTP. It connects, lists one
// folder, and offers new folders and files, renames, deletes and (on a
// host) permissions and owners, through its buttons, its keys and its two
// context menus. Every name and text from a host is shown as text, never
// as markup.

import { type MouseEvent, type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage, isApiError } from '../base/api/errors';
import type { Host } from '../base/api/types';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { openMenuAt, openMenuAtPointer } from '../base/ui/menu';
import { toast } from '../base/ui/toasts';
import { useWindowedRows } from '../base/ui/windowed';
import { filesApi } from './api';
import { BookmarkButtons } from './bookmark_buttons';
import { bookmarkHost } from './bookmarks';
import { EditBar } from './edit_bar';
import { NameDialog, NameEditor, PropertiesDialog } from './file_dialogs';
import { HostChooser } from './host_chooser';
import { copyPaths, entryMenu, folderMenu } from './pane_menus';
import { usePaneTransfers } from './pane_transfers';
import { breadcrumbs, formatSize, formatTime, joinPath, nameProblem, ownerText, permissionLetters } from './paths';
import { startRemoteEdit } from './remote_edit';
import {
  clickSelect, isMoveKey, keepExisting, moveCursor, NO_SELECTION, only, type Selection, selectAll, targets, toggleCursor,
} from './selection';
import { DEFAULT_SORT, nextSort, type SortKey, type SortOrder, sortEntries } from './sorting';
import { filesStore, hiddenKey as hiddenKeyOf, type PaneSpec, setPaneFailed } from './sftp_store';
import { workingFileNames } from './transfer_rules';
import { transfersStore } from './transfer_store';
import type { DirListing, FsEndpoint, FsEntry, SftpSessionInfo } from './types';

type Status = 'connecting' | 'ready' | 'error';

type Dialog =
  | { kind: 'newFolder' }
  | { kind: 'newFile' }
  | { kind: 'properties'; entry: FsEntry }
  | null;

export function paneLabel(spec: PaneSpec, sftp: SftpSessionInfo | null): string {
  if (spec.choosing) return 'Choose a host';
  if (!spec.target) return 'This computer';
  return sftp?.title ?? spec.name;
}

const hiddenKey = (spec: PaneSpec) => hiddenKeyOf(spec.target);

function sessionDropped(e: unknown): boolean {
  return isApiError(e) && e.code === 'notFound' && String(e.message).includes('SFTP session');
}

function isFolder(e: FsEntry): boolean {
  return e.kind === 'dir' || e.linkToDir;
}

const COLUMNS: Array<[SortKey, string]> = [
  ['name', 'Name'],
  ['size', 'Size'],
  ['modified', 'Modified'],
  ['mode', 'Permissions'],
  ['owner', 'Owner'],
];

export interface FilePaneProps {
  spec: PaneSpec;
  onSession?: (sftp: SftpSessionInfo | null) => void;
  // A folder to show as soon as the pane is ready, and again whenever it
  // changes (the terminal's folder, while the side panel follows it).
  followPath?: string | null;
  // "Open terminal here" on a host's folder.
  onOpenTerminalHere?: (folder: string) => void;
  // The host chooser's answer: a saved host, or null for this computer.
  onChoose?: (host: Host | null) => void;
  // The tooltip of "Open terminal here": where the command goes.
  terminalHereTitle?: string;
  // Controls the pane's container adds at the start and the end of the
  // tool row (a file-browser tab's location list and pane buttons).
  leadingTools?: ReactNode;
  trailingTools?: ReactNode;
  // The other pane of a two-pane tab, which "Copy to" copies into.
  otherPaneId?: string;
}

// Every entry row is this tall (the CSS holds it), so only the rows in
// view need drawing.
const FILE_ROW_HEIGHT = 22;

// The room of the rows not drawn, above or below the drawn ones.
function RowRoom({ height }: { height: number }) {
  return (
    <tr className="file-list-room" aria-hidden="true">
      <td colSpan={COLUMNS.length} style={{ height, padding: 0 }} />
    </tr>
  );
}

export function FilePane(props: FilePaneProps) {
  if (props.spec.choosing) return <ChoosingPane {...props} />;
  return <ListingPane {...props} />;
}

function ChoosingPane({ spec, onChoose, leadingTools, trailingTools }: FilePaneProps) {
  const label = paneLabel(spec, null);
  return (
    <section className="file-pane" aria-label={`Files of ${label}`} data-pane-label={label} data-pane-id={spec.id}>
      <div className="file-pane-tools">
        {leadingTools}
        <BookmarkButtons paneId={spec.id} host={undefined} label={label} path={null} go={() => undefined} />
        {trailingTools}
      </div>
      <div className="file-pane-body">{onChoose && <HostChooser onChoose={onChoose} />}</div>
      <footer className="file-pane-foot">{label}</footer>
    </section>
  );
}

function ListingPane(props: FilePaneProps) {
  const { spec, onSession, followPath = null, onOpenTerminalHere, terminalHereTitle, leadingTools, trailingTools } = props;
  const [status, setStatus] = useState<Status>('connecting');
  const [error, setError] = useState('');
  const [sftpId, setSftpId] = useState<string | null>(null);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [listError, setListError] = useState('');
  const [typed, setTyped] = useState('');
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const [sort, setSort] = useState<SortOrder>(DEFAULT_SORT);
  const [showHidden, setShowHidden] = useState(() => localStorage.getItem(hiddenKey(spec)) === '1');
  const [dialog, setDialog] = useState<Dialog>(null);
  // The entry whose name is being edited in place.
  const [editing, setEditing] = useState<string | null>(null);
  const sftp = useStore(filesStore, (s) => (sftpId ? (s.sftp[sftpId] ?? null) : null));
  const closedByEngine = useStore(filesStore, (s) => (sftpId ? s.removed[sftpId] === true : false));
  const alive = useRef(true);
  const firstFolder = useRef(followPath ?? spec.initialPath ?? null);
  const shownPath = useRef<string | null>(null);
  const listRef = useRef<HTMLTableElement>(null);
  const label = paneLabel(spec, sftp);
  const remote = spec.target !== null;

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
    setPaneFailed(spec.id, false);
    setSftpId(info.id);
    onSession?.(info);
    return info.id;
  }, [spec.target, spec.id, onSession]);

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

  const linkPath = dialog?.kind === 'properties' && dialog.entry.kind === 'symlink' ? dialog.entry.path : null;
  const readLink = useCallback(
    () => (linkPath === null ? Promise.reject(new Error('not a link')) : withEndpoint((ep) => filesApi.fsReadLink(ep, linkPath))),
    [withEndpoint, linkPath],
  );

  const show = useCallback(
    (got: DirListing, select?: string) => {
      const samePath = shownPath.current === got.path;
      shownPath.current = got.path;
      setListing(got);
      setTyped(got.path);
      setListError('');
      filesStore.setState((s) => ({ panePaths: { ...s.panePaths, [spec.id]: got.path } }));
      // The same folder again keeps what is still there selected; a new
      // folder starts with nothing selected.
      const order = got.entries.map((e) => e.path);
      setSel((was) => (select !== undefined ? only(select) : samePath ? keepExisting(was, order) : NO_SELECTION));
    },
    [spec.id],
  );

  const list = useCallback(
    async (path: string, select?: string) => {
      try {
        const got = await withEndpoint((ep) => filesApi.fsList(ep, path));
        if (alive.current) show(got, select);
      } catch (e) {
        const message = errorMessage(e);
        setListError(message.includes(path) ? `Could not open the folder: ${message}` : `Could not open ${path}: ${message}`);
      }
    },
    [withEndpoint, show],
  );

  // The first listing: the folder asked for, else home; when the folder
  // asked for cannot be listed, home with the reason shown.
  const firstListing = useCallback(
    async (endpoint: FsEndpoint, home: string) => {
      const start = firstFolder.current ?? home;
      try {
        return await filesApi.fsList(endpoint, start);
      } catch (e) {
        if (start === home) throw e;
        const got = await filesApi.fsList(endpoint, home);
        const message = errorMessage(e);
        setListError(message.includes(start) ? `Could not open the folder: ${message}` : `Could not open ${start}: ${message}`);
        return got;
      }
    },
    [],
  );

  const connect = useCallback(async () => {
    setStatus('connecting');
    setError('');
    try {
      if (!spec.target) {
        if (!env().capabilities.localFiles) throw new Error("This computer's files are not available here.");
        const home = await filesApi.fsHome({ kind: 'local' }).catch(() => '/');
        if (!alive.current) return;
        setStatus('ready');
        const got = await firstListing({ kind: 'local' }, home);
        if (alive.current) show(got);
        return;
      }
      const id = await open();
      if (!id) return;
      const info = filesStore.getState().sftp[id]!;
      setStatus('ready');
      const got = await firstListing({ kind: 'sftp', id }, info.home);
      if (alive.current) show(got);
    } catch (e) {
      if (!alive.current) return;
      if (spec.target) setPaneFailed(spec.id, true);
      setStatus('error');
      setError(errorMessage(e));
    }
  }, [spec.target, spec.id, open, firstListing, show]);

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

  const paneEndpoint: FsEndpoint | null = spec.target ? (sftpId ? { kind: 'sftp', id: sftpId } : null) : { kind: 'local' };
  // The index keeps one answer per folder until a transfer into that
  // folder changes, so the pane draws again, and sorts its listing again,
  // only then, not on every progress step of the queue.
  const working = useStore(transfersStore, (s) => workingFileNames(s.list, paneEndpoint, listing?.path ?? null));
  const entries = useMemo(
    () => sortEntries((listing?.entries ?? []).filter((e) => !working.has(e.name)), sort, showHidden),
    [listing, sort, showHidden, working],
  );
  const order = useMemo(() => entries.map((e) => e.path), [entries]);
  // A folder of ten thousand entries draws the rows in view, not all of them.
  const rowsView = useWindowedRows<HTMLDivElement>(entries.length, FILE_ROW_HEIGHT);
  const { slice } = rowsView;
  const byPath = useMemo(() => new Map(entries.map((e) => [e.path, e])), [entries]);
  const hiddenCount = (listing?.entries ?? []).filter((e) => e.hidden).length;
  const current = listing?.path ?? null;
  const selectedSet = useMemo(() => new Set(sel.selected), [sel.selected]);
  const chosen = (paths: string[]) => paths.map((p) => byPath.get(p)).filter((e): e is FsEntry => !!e);
  const acting = chosen(targets(sel));
  const selectedEntries = chosen(sel.selected);
  const selectedBytes = selectedEntries.filter((e) => e.kind === 'file').reduce((sum, e) => sum + e.size, 0);

  const reload = () => (current !== null ? list(current) : connect());
  const goUp = () => listing?.parent != null && void list(listing.parent, listing.path);
  const terminalHere = remote && onOpenTerminalHere ? onOpenTerminalHere : undefined;
  const xfer = usePaneTransfers({
    paneId: spec.id,
    otherPaneId: props.otherPaneId ?? null,
    endpoint: status !== 'ready' ? null : spec.target ? (sftpId ? { kind: 'sftp', id: sftpId } : null) : { kind: 'local' },
    folder: status === 'ready' ? current : null,
    label,
    reload: () => void reload(),
    selected: sel.selected,
    selectOnly: (path) => setSel(only(path)),
    isFolderPath: (path) => { const e = byPath.get(path); return !!e && isFolder(e); },
  });

  function openEntry(entry: FsEntry) {
    if (isFolder(entry)) void list(entry.path);
  }

  // A double click does what the entry's menu offers first.
  function activate(entry: FsEntry) {
    if (isFolder(entry)) return openEntry(entry);
    if (current !== null) entryMenu([entry], current, { ...entryActions, ...xfer.entryActions() }).primary?.();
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

  // The end of editing a name in place: Enter or leaving the field.
  async function rename(entry: FsEntry, typedName: string) {
    setEditing(null);
    listRef.current?.focus();
    const name = typedName.trim();
    if (current === null || name === '' || name === entry.name) return;
    const problem = nameProblem(name);
    if (problem) {
      toast.error(problem);
      return;
    }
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

  const entryActions = {
    open: openEntry,
    editLocally: remote
      ? (entry: FsEntry) =>
          void startRemoteEdit(entry.name, () =>
            withEndpoint((ep) => (ep.kind === 'sftp' ? filesApi.remoteEditStart(ep.id, entry.path) : Promise.reject(new Error('not connected')))),
          )
      : undefined,
    terminalHere,
    rename: (entry: FsEntry) => setEditing(entry.path),
    remove: (items: FsEntry[]) => void remove(items),
    copyPaths: (paths: string[]) => void copyPaths(paths),
    properties: (entry: FsEntry) => setDialog({ kind: 'properties', entry }),
  };

  function menuFor(items: FsEntry[]) {
    if (current === null) return null;
    return items.length > 0
      ? entryMenu(items, current, { ...entryActions, ...xfer.entryActions() })
      : folderMenu(current, showHidden, {
          newFolder: () => setDialog({ kind: 'newFolder' }),
          newFile: () => setDialog({ kind: 'newFile' }),
          refresh: () => void reload(),
          terminalHere,
          copyPaths: (paths) => void copyPaths(paths),
          toggleHidden,
          ...xfer.folderActions,
        });
  }

  function onRowMenu(e: MouseEvent, entry: FsEntry) {
    e.preventDefault();
    e.stopPropagation();
    // A right click on an entry outside the selection selects it first.
    const next = selectedSet.has(entry.path) ? sel : only(entry.path);
    setSel(next);
    const menu = menuFor(chosen(next.selected));
    if (menu) openMenuAtPointer(e, menu.label, menu.items);
  }

  function onEmptyMenu(e: MouseEvent) {
    e.preventDefault();
    const menu = menuFor([]);
    if (menu) openMenuAtPointer(e, menu.label, menu.items);
  }

  function onRowClick(e: MouseEvent, entry: FsEntry) {
    // Only the main button selects; the menu button's own click must not
    // narrow the selection its menu acts on.
    if (e.button !== 0) return;
    setSel((s) => clickSelect(s, order, entry.path, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
  }

  function onListKey(e: React.KeyboardEvent<HTMLTableElement>) {
    if (!listing) return;
    const cursorEntry = sel.cursor ? byPath.get(sel.cursor) : undefined;
    const ctrl = e.ctrlKey || e.metaKey;
    const { key, shiftKey: shift } = e;
    let handled = true;
    if (e.key === 'ArrowUp' && e.altKey) goUp();
    else if (isMoveKey(key)) setSel((s) => moveCursor(s, order, key, { ctrl, shift }));
    else if (e.key === 'Enter') {
      const one = cursorEntry ?? (selectedEntries.length === 1 ? selectedEntries[0] : undefined);
      if (one) openEntry(one);
    } else if (e.key === 'Backspace') goUp();
    else if (e.key === 'F2' && acting.length === 1) setEditing(acting[0]!.path);
    else if (e.key === 'Delete' && acting.length > 0) void remove(acting);
    else if (e.key === 'F5') void reload();
    else if (ctrl && e.key.toLowerCase() === 'a') setSel((s) => selectAll(s, order));
    else if (e.key === ' ') setSel(toggleCursor);
    else if (e.key === 'Escape' && sel.selected.length > 0) setSel((s) => ({ ...s, selected: [] }));
    else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      const menu = menuFor(cursorEntry ? (selectedSet.has(cursorEntry.path) ? acting : [cursorEntry]) : []);
      const row = cursorEntry ? listRef.current?.querySelector(`tr[data-path="${CSS.escape(cursorEntry.path)}"]`) : null;
      if (menu) openMenuAt(row ?? e.currentTarget, menu.label, menu.items);
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  useEffect(() => {
    if (!sel.cursor) return;
    // The cursor's row may not be drawn: scrolled to by its place in the list.
    const at = order.indexOf(sel.cursor);
    if (at >= 0) rowsView.reveal(at, listRef.current?.tHead?.offsetHeight ?? 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sel.cursor]);

  const ready = status === 'ready' && listing !== null;
  return (
    <section className={`file-pane${xfer.paneClass}`} aria-label={`Files of ${label}`} data-pane-label={label} data-pane-id={spec.id}
      {...xfer.dropTarget}>
      <div className="file-pane-tools">
        {leadingTools}
        <button type="button" className="button small" title="Up one folder (Backspace)" aria-label="Up one folder (Backspace)"
          disabled={!ready || listing?.parent === null} onClick={goUp}>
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
        <BookmarkButtons paneId={spec.id} host={bookmarkHost(spec.target)} label={label} path={ready ? current : null}
          go={(path) => void list(path)} />
        {trailingTools}
      </div>
      {ready && (
        <nav className="file-pane-crumbs" aria-label="Breadcrumbs">
          {breadcrumbs(current!).map((b, i) => (
            <span key={b.path}>
              {i > 1 && <span className="crumb-sep" aria-hidden="true">/</span>}
              <button type="button" className="link" onClick={() => void list(b.path)}>
                {b.label}
              </button>
            </span>
          ))}
        </nav>
      )}
      <div className="file-pane-actions">
        {xfer.buttons}
        <button type="button" className="button small" disabled={!ready} onClick={() => setDialog({ kind: 'newFolder' })}>New folder</button>
        <button type="button" className="button small" disabled={!ready} onClick={() => setDialog({ kind: 'newFile' })}>New file</button>
        {terminalHere && (
          <button type="button" className="button small" disabled={!ready}
            title={terminalHereTitle}
            onClick={() => current !== null && terminalHere(acting.length === 1 && isFolder(acting[0]!) ? acting[0]!.path : current)}>
            Open terminal here
          </button>
        )}
        <button type="button" className="button small" onClick={toggleHidden}>{showHidden ? 'Hide hidden files' : 'Show hidden files'}</button>
      </div>
      {xfer.stagingBar}
      <EditBar sftpId={remote ? sftpId : null} />
      {listError && (
        <div className="file-pane-error" role="alert">
          <span>{listError}</span>
          <button type="button" className="link" onClick={() => setListError('')}>Dismiss</button>
        </div>
      )}
      <div className="file-pane-body" ref={rowsView.ref} onScroll={rowsView.onScroll}
        onMouseDown={(e) => {
          // Pressing on the empty part of the list clears the selection.
          if (e.button === 0 && !(e.target as Element).closest('tr[data-path], thead')) setSel((s) => ({ ...s, selected: [] }));
        }}
        onContextMenu={(e) => ready && !(e.target as Element).closest('tr[data-path]') && onEmptyMenu(e)}>
        {status === 'connecting' && <p className="file-pane-note">Connecting to {label}…</p>}
        {status === 'error' && (
          <div className="file-pane-note">
            <p>{spec.target ? `Could not open ${label}: ${error}` : error}</p>
            {spec.target && <button type="button" className="button" onClick={() => void connect()}>Retry</button>}
          </div>
        )}
        {ready && (
          <table ref={listRef} className="file-list" tabIndex={0} onKeyDown={onListKey} aria-label={`Folder ${current}`}
            aria-multiselectable="true"
            onFocus={(e) => {
              if (e.target === e.currentTarget && sel.selected.length === 0 && sel.cursor === null && order[0]) {
                setSel((s) => ({ ...s, cursor: order[0]! }));
              }
            }}>
            <thead>
              <tr>
                {COLUMNS.map(([key, title]) => (
                  <th key={key} aria-sort={sort.key === key ? (sort.asc ? 'ascending' : 'descending') : 'none'}>
                    <button type="button" className="file-sort" onClick={() => setSort((s) => nextSort(s, key))}>
                      {title}
                      {sort.key === key && <span aria-hidden="true">{sort.asc ? ' ▲' : ' ▼'}</span>}
                    </button>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {slice.above > 0 && <RowRoom height={slice.above} />}
              {entries.slice(slice.first, slice.last).map((e) => (
                <tr key={e.path} data-path={e.path}
                  className={`${selectedSet.has(e.path) ? 'selected' : ''}${e.path === sel.cursor ? ' cursor' : ''}${xfer.rowClass(e.path)}`}
                  {...xfer.rowDrag(e)}
                  aria-selected={selectedSet.has(e.path)}
                  onClick={(ev) => onRowClick(ev, e)} onDoubleClick={() => activate(e)} onContextMenu={(ev) => onRowMenu(ev, e)}>
                  <td className={`file-name kind-${e.kind}${e.linkToDir ? ' link-to-dir' : ''}`}>
                    {editing === e.path ? (
                      <NameEditor entry={e} onDone={(name) => void rename(e, name)} onCancel={() => {
                        setEditing(null);
                        listRef.current?.focus();
                      }} />
                    ) : (
                      `${e.name}${e.kind === 'symlink' ? ' →' : ''}`
                    )}
                  </td>
                  <td className="num">{e.kind === 'file' || (e.kind === 'symlink' && !e.linkToDir) ? formatSize(e.size) : ''}</td>
                  <td>{formatTime(e.modified)}</td>
                  <td className="mono">{permissionLetters(e.mode)}</td>
                  <td>{ownerText(e.owner, e.group, e.uid, e.gid)}</td>
                </tr>
              ))}
              {slice.below > 0 && <RowRoom height={slice.below} />}
            </tbody>
          </table>
        )}
        {ready && entries.length === 0 && (
          <p className="file-pane-note">This folder is empty{hiddenCount > 0 && !showHidden ? ' (hidden files are not shown)' : ''}.</p>
        )}
      </div>
      <footer className="file-pane-foot">
        {entries.length} {entries.length === 1 ? 'item' : 'items'}
        {sel.selected.length > 0 ? ` · ${sel.selected.length} selected` : ''}
        {selectedBytes > 0 ? ` (${formatSize(selectedBytes)})` : ''} · {label}
      </footer>
      {dialog?.kind === 'newFolder' && (
        <NameDialog title="New folder" field="Folder name" preset="New folder" button="Create folder"
          onCancel={() => setDialog(null)} onDone={(name) => void create('newFolder', name)} />
      )}
      {dialog?.kind === 'newFile' && (
        <NameDialog title="New file" field="File name" preset="untitled.txt" button="Create file"
          onCancel={() => setDialog(null)} onDone={(name) => void create('newFile', name)} />
      )}
      {dialog?.kind === 'properties' && (
        <PropertiesDialog entry={dialog.entry} local={!spec.target}
          onClose={() => setDialog(null)}
          readLink={readLink}
          onApply={async (mode, uid, gid) => {
            const entry = dialog.entry;
            if (mode !== null) await withEndpoint((ep) => filesApi.fsChmod(ep, entry.path, mode));
            if (uid !== null || gid !== null) await withEndpoint((ep) => filesApi.fsChown(ep, entry.path, uid, gid));
            setDialog(null);
            if (current !== null) await list(current, entry.path);
          }} />
      )}
    </section>
  );
}
