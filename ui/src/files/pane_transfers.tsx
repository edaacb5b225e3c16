// What a file pane adds for copying: its handle for the transfer events,
// Upload and Download with their menu entries, dragging its entries,
// taking drops from other panes and from the desktop, and the bar that
// shows a dropped file being prepared.

import { type DragEvent, useEffect, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { toast } from '../base/ui/toasts';
import {
  currentPaneDrag, endPaneDrag, fileDropRefusal, isFileDrop, isPaneDrop, planPaneDrop, readDropOrWarn, runMoves,
  type StagingProgress, stagingText, startPaneDrag, uploadDroppedItems,
} from './drag_drop';
import { registerPane, reloadPane } from './pane_registry';
import { copyToOtherPane, downloadTo, uploadInto } from './transfer_actions';
import { enqueueTransfers } from './transfer_store';
import type { FsEndpoint, FsEntry } from './types';

export interface PaneTransferProps {
  paneId: string;
  // The other pane of a two-pane tab.
  otherPaneId: string | null;
  // Null while the pane is not connected.
  endpoint: FsEndpoint | null;
  // The folder shown once the pane is ready, else null.
  folder: string | null;
  label: string;
  reload(): void;
  // The selected paths, and making one entry the only selection.
  selected: readonly string[];
  selectOnly(path: string): void;
  isFolderPath(path: string): boolean;
}

const rowOf = (target: EventTarget | null) => (target instanceof Element ? target.closest('tr[data-path]') : null);

export function usePaneTransfers(p: PaneTransferProps) {
  const [staging, setStaging] = useState<StagingProgress | null>(null);
  const [over, setOver] = useState(false);
  const [dropRow, setDropRow] = useState<string | null>(null);
  const busy = useRef(false);
  const latest = useRef(p);
  latest.current = p;

  useEffect(
    () =>
      registerPane({
        id: p.paneId,
        endpoint: () => latest.current.endpoint,
        folder: () => latest.current.folder,
        reload: () => latest.current.reload(),
        label: () => latest.current.label,
      }),
    [p.paneId],
  );

  const { endpoint, folder } = p;
  const remote = endpoint?.kind === 'sftp';
  const canMoveFiles = remote && env().capabilities.localFiles && folder !== null;

  const upload = canMoveFiles ? () => void uploadInto(endpoint, folder) : undefined;
  const download = canMoveFiles ? (entries: FsEntry[]) => void downloadTo(endpoint, entries.map((e) => e.path)) : undefined;
  const uploadIntoFolder = canMoveFiles ? (path: string) => void uploadInto(endpoint, path) : undefined;

  // Asked when a menu opens: the other pane may have changed since this one last drew.
  function entryActions() {
    return { download, uploadInto: uploadIntoFolder, copyTo: copyToOtherPane(endpoint, p.otherPaneId) };
  }

  // The folder row under the pointer, when it may take the drop.
  function folderRowAt(e: DragEvent): string | null {
    const path = rowOf(e.target)?.getAttribute('data-path') ?? null;
    return path !== null && p.isFolderPath(path) ? path : null;
  }

  function onDragOver(e: DragEvent) {
    if (!endpoint || folder === null) return;
    const row = folderRowAt(e);
    if (isPaneDrop(e.dataTransfer)) {
      const drag = currentPaneDrag();
      if (!drag) return;
      const plan = planPaneDrop(drag, { paneId: p.paneId, endpoint, folder }, row);
      if (plan.kind === 'none') {
        setOver(false);
        return;
      }
      e.preventDefault();
      e.dataTransfer.dropEffect = plan.kind === 'move' && drag.paneId === p.paneId ? 'move' : 'copy';
    } else if (isFileDrop(e.dataTransfer)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    } else return;
    setOver(true);
    setDropRow(row);
  }

  function onDragLeave(e: DragEvent) {
    if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
    setOver(false);
    setDropRow(null);
  }

  async function dropFiles(data: DataTransfer, destination: string) {
    const refusal = fileDropRefusal(endpoint, busy.current);
    if (refusal) {
      toast.info(refusal);
      return;
    }
    busy.current = true;
    try {
      const items = await readDropOrWarn(data);
      if (items && endpoint) await uploadDroppedItems(items, endpoint, destination, { onProgress: setStaging, refresh: p.reload });
    } finally {
      busy.current = false;
    }
  }

  async function onDrop(e: DragEvent) {
    setOver(false);
    setDropRow(null);
    if (!endpoint || folder === null) return;
    const row = folderRowAt(e);
    const drag = currentPaneDrag();
    if (isPaneDrop(e.dataTransfer) && drag) {
      e.preventDefault();
      endPaneDrag();
      const plan = planPaneDrop(drag, { paneId: p.paneId, endpoint, folder }, row);
      if (plan.kind === 'copy') await enqueueTransfers(plan.items);
      if (plan.kind === 'move' && (await runMoves(endpoint, plan))) {
        p.reload();
        if (drag.paneId !== p.paneId) reloadPane(drag.paneId);
      }
    } else if (isFileDrop(e.dataTransfer)) {
      e.preventDefault();
      await dropFiles(e.dataTransfer, row ?? folder);
    }
  }

  function rowDrag(entry: FsEntry) {
    if (!endpoint || folder === null) return {};
    return {
      draggable: true,
      onDragStart: (e: DragEvent) => {
        const paths = p.selected.includes(entry.path) ? [...p.selected] : [entry.path];
        if (!p.selected.includes(entry.path)) p.selectOnly(entry.path);
        startPaneDrag(e.dataTransfer, { paneId: p.paneId, endpoint, paths });
      },
      onDragEnd: endPaneDrag,
    };
  }

  const buttons = canMoveFiles ? (
    <>
      <button type="button" className="button small" onClick={upload}>Upload</button>
      <button type="button" className="button small"
        title={p.selected.length === 0 ? 'Select files or folders to download first' : undefined}
        disabled={p.selected.length === 0}
        onClick={() => void downloadTo(endpoint, p.selected)}>
        Download
      </button>
    </>
  ) : null;

  const stagingBar = staging ? (
    <div className="file-pane-staging" role="status">
      <span>{stagingText(staging)}</span>
      <progress max={staging.total || 1} value={staging.sent} />
    </div>
  ) : null;

  return {
    entryActions,
    folderActions: { upload },
    buttons,
    stagingBar,
    dropTarget: { onDragOver, onDragLeave, onDrop: (e: DragEvent) => void onDrop(e) },
    paneClass: over && dropRow === null ? ' drop-target' : '',
    rowClass: (path: string) => (over && dropRow === path ? ' drop-target' : ''),
    rowDrag,
  };
}

export type PaneTransfers = ReturnType<typeof usePaneTransfers>;
