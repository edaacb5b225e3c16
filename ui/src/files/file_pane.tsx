// One file pane: this computer or a host over SFTP. It connects, lists one
// folder, and offers new folders and files, renames, deletes and (on a
// host) permissions and owners, through its buttons, its keys and its two
// context menus. Every name and text from a host is shown as text, never
// as markup.

import { type ReactNode, useEffect, useRef, useState } from 'react';

import { formatCount } from '../base/bytes';
import type { Host } from '../base/api/types';
import { useWindowedRows } from '../base/ui/windowed';
import { BookmarkButtons } from './bookmark_buttons';
import { EditBar } from './edit_bar';
import { FILE_ROW_HEIGHT, FileList } from './file_list';
import { HostChooser } from './host_chooser';
import { paneCommands } from './pane_commands';
import { usePaneEntries } from './pane_entries';
import { usePaneListing } from './pane_listing';
import { PaneDialogs, usePaneOperations } from './pane_operations';
import { usePaneSelection } from './pane_selection';
import { Breadcrumbs, PaneTools } from './pane_tools';
import { usePaneTransfers } from './pane_transfers';
import { formatSize } from './paths';
import { NO_SELECTION, only, type Selection } from './selection';
import { isFolder } from './sorting';
import type { PaneSpec } from './sftp_store';
import type { SftpSessionInfo } from './types';

export function paneLabel(spec: PaneSpec, sftp: SftpSessionInfo | null): string {
  if (spec.choosing) return 'Choose a host';
  if (!spec.target) return 'This computer';
  return sftp?.title ?? spec.name;
}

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

// The pane's parts meet here: its connection and folder, the entries it
// lists, the selection, what it does to entries, its transfers and drops,
// and what the list answers to.
function ListingPane(props: FilePaneProps) {
  const { spec, onSession, followPath = null, onOpenTerminalHere, terminalHereTitle, leadingTools, trailingTools } = props;
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const listRef = useRef<HTMLTableElement>(null);
  const pane = usePaneListing({ spec, followPath, onSession, setSel });
  const { status, error, sftpId, sftp, listing, current, list, connect } = pane;
  const label = paneLabel(spec, sftp);
  const remote = spec.target !== null;
  const view = usePaneEntries(spec, listing, pane.endpoint);
  const { entries, order, byPath, showHidden } = view;
  const picked = usePaneSelection(sel, setSel, byPath, order);
  const { acting, selectedBytes } = picked;
  // A folder of ten thousand entries draws the rows in view, not all of them.
  const rowsView = useWindowedRows<HTMLDivElement>(entries.length, FILE_ROW_HEIGHT);
  const terminalHere = remote && onOpenTerminalHere ? onOpenTerminalHere : undefined;
  const xfer = usePaneTransfers({
    paneId: spec.id,
    otherPaneId: props.otherPaneId ?? null,
    endpoint: status !== 'ready' ? null : pane.endpoint,
    folder: status === 'ready' ? current : null,
    label,
    reload: () => void pane.reload(),
    selected: sel.selected,
    selectOnly: (path) => setSel(only(path)),
    isFolderPath: (path) => { const e = byPath.get(path); return !!e && isFolder(e); },
  });
  const ops = usePaneOperations({ pane, remote, terminalHere, focusList: () => listRef.current?.focus() });
  const commands = paneCommands({ pane, view, picked, ops, xfer, terminalHere, listRef });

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
      <PaneTools paneId={spec.id} target={spec.target} label={label} pane={pane} ready={ready} leadingTools={leadingTools} trailingTools={trailingTools} />
      {ready && <Breadcrumbs folder={current!} go={(path) => void list(path)} />}
      <div className="file-pane-actions">
        {xfer.buttons}
        <button type="button" className="button small" disabled={!ready} onClick={() => ops.setDialog({ kind: 'newFolder' })}>New folder</button>
        <button type="button" className="button small" disabled={!ready} onClick={() => ops.setDialog({ kind: 'newFile' })}>New file</button>
        {terminalHere && (
          <button type="button" className="button small" disabled={!ready}
            title={terminalHereTitle}
            onClick={() => current !== null && terminalHere(acting.length === 1 && isFolder(acting[0]!) ? acting[0]!.path : current)}>
            Open terminal here
          </button>
        )}
        <button type="button" className="button small" onClick={view.toggleHidden}>{showHidden ? 'Hide hidden files' : 'Show hidden files'}</button>
      </div>
      {xfer.stagingBar}
      <EditBar sftpId={remote ? sftpId : null} />
      {pane.listError && (
        <div className="file-pane-error" role="alert">
          <span>{pane.listError}</span>
          <button type="button" className="link" onClick={() => pane.setListError('')}>Dismiss</button>
        </div>
      )}
      <div className="file-pane-body" ref={rowsView.ref} onScroll={rowsView.onScroll}
        onMouseDown={(e) => {
          // Pressing on the empty part of the list clears the selection.
          if (e.button === 0 && !(e.target as Element).closest('tr[data-path], thead')) picked.clear();
        }}
        onContextMenu={(e) => ready && !(e.target as Element).closest('tr[data-path]') && commands.onEmptyMenu(e)}>
        {status === 'connecting' && <p className="file-pane-note">Connecting to {label}…</p>}
        {status === 'error' && (
          <div className="file-pane-note">
            <p>{spec.target ? `Could not open ${label}: ${error}` : error}</p>
            {spec.target && <button type="button" className="button" onClick={() => void connect()}>Retry</button>}
          </div>
        )}
        {ready && (
          <FileList listRef={listRef} folder={current!} entries={entries} order={order} slice={rowsView.slice} sort={view.sort} setSort={view.setSort}
            picked={picked} xfer={xfer} editing={ops.editing} onRename={(entry, name) => void ops.rename(entry, name)} onCancelRename={ops.cancelRename}
            onKeyDown={commands.onListKey} onActivate={commands.activate} onRowMenu={commands.onRowMenu} />
        )}
        {ready && entries.length === 0 && (
          <p className="file-pane-note">This folder is empty{view.hiddenCount > 0 && !showHidden ? ' (hidden files are not shown)' : ''}.</p>
        )}
      </div>
      <footer className="file-pane-foot">
        {formatCount(entries.length)} {entries.length === 1 ? 'item' : 'items'}
        {sel.selected.length > 0 ? ` · ${formatCount(sel.selected.length)} selected` : ''}
        {selectedBytes > 0 ? ` (${formatSize(selectedBytes)})` : ''} · {label}
      </footer>
      <PaneDialogs ops={ops} local={!spec.target} />
    </section>
  );
}
