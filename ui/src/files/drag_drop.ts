// Dragging entries between file panes and dropping files from the desktop
// onto a pane. Within one pane (and between two panes of this computer onto
// a folder row) a drop moves by renaming; every other drop between panes
// queues copies. Files from the desktop are staged through the program and
// queued as uploads that delete their staged copy afterwards.

import { errorMessage } from '../base/api/errors';
import { env } from '../base/api/env';
import { platform, type UploadFile } from '../base/api/platform';
import { toast } from '../base/ui/toasts';
import { filesApi } from './api';
import { joinPath } from './paths';
import { enqueueTransfers } from './transfer_store';
import type { TransferRequest } from './transfer_types';
import type { FsEndpoint } from './types';

export const DRAG_TYPE = 'application/x-qor-files';

export interface PaneDrag {
  paneId: string;
  endpoint: FsEndpoint;
  paths: string[];
}

// The drag under way, remembered for the time it lasts: a drop reads its
// endpoint from here, since the drag data itself is readable only on drop.
let current: PaneDrag | null = null;

export function startPaneDrag(data: DataTransfer, drag: PaneDrag): void {
  current = drag;
  data.setData(DRAG_TYPE, JSON.stringify({ pane: drag.paneId, paths: drag.paths }));
  data.setData('text/plain', drag.paths.join('\n'));
  data.effectAllowed = 'copyMove';
}

export function endPaneDrag(): void {
  current = null;
}

export function currentPaneDrag(): PaneDrag | null {
  return current;
}

export function isFileDrop(data: DataTransfer): boolean {
  return Array.from(data.types).includes('Files');
}

export function isPaneDrop(data: DataTransfer): boolean {
  return Array.from(data.types).includes(DRAG_TYPE);
}

const lastPart = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;

export type DropPlan =
  | { kind: 'none' }
  | { kind: 'move'; destination: string; renames: Array<{ from: string; to: string; name: string }> }
  | { kind: 'copy'; destination: string; items: TransferRequest[] };

// What dropping `drag` onto a pane does. `folderRow` is the folder row
// under the pointer, if any; the pane's own folder is the destination
// otherwise.
export function planPaneDrop(
  drag: PaneDrag,
  target: { paneId: string; endpoint: FsEndpoint; folder: string },
  folderRow: string | null,
): DropPlan {
  const samePane = drag.paneId === target.paneId;
  // Within a pane only a folder row takes a drop, and never one of the
  // dragged items.
  if (samePane && (folderRow === null || drag.paths.includes(folderRow))) return { kind: 'none' };
  const destination = folderRow ?? target.folder;
  const bothLocal = drag.endpoint.kind === 'local' && target.endpoint.kind === 'local';
  if (samePane || (bothLocal && folderRow !== null)) {
    const renames = drag.paths
      .filter((p) => p !== destination && joinPath(destination, lastPart(p)) !== p)
      .map((p) => ({ from: p, to: joinPath(destination, lastPart(p)), name: lastPart(p) }));
    return { kind: 'move', destination, renames };
  }
  return {
    kind: 'copy',
    destination,
    items: drag.paths.map((p) => ({ from: drag.endpoint, fromPath: p, to: target.endpoint, toDir: destination, deleteSourceAfter: false })),
  };
}

// Moves by renaming each item into the destination. True when anything moved.
export async function runMoves(endpoint: FsEndpoint, plan: Extract<DropPlan, { kind: 'move' }>): Promise<boolean> {
  let moved = false;
  for (const r of plan.renames) {
    try {
      await filesApi.fsRename(endpoint, r.from, r.to);
      moved = true;
    } catch (e) {
      toast.error(`Could not move ${r.name}: ${errorMessage(e)}`);
    }
  }
  return moved;
}

// Files dropped from the desktop, each with the folder it sits in relative
// to the drop ("" at the top), and every dropped folder.
export interface DroppedItems {
  files: Array<{ file: UploadFile; folder: string }>;
  folders: string[];
}

// The parts of the browser's file-system entries that reading a drop needs.
export interface DropEntry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(ok: (file: File) => void, fail: (error: unknown) => void): void;
  createReader?(): { readEntries(ok: (entries: DropEntry[]) => void, fail: (error: unknown) => void): void };
}

async function readFolder(entry: DropEntry): Promise<DropEntry[]> {
  const reader = entry.createReader!();
  const all: DropEntry[] = [];
  // Each call gives the next batch, and an empty one at the end.
  for (;;) {
    const batch = await new Promise<DropEntry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

async function walk(entry: DropEntry, folder: string, out: DroppedItems): Promise<void> {
  if (entry.isFile) {
    const file = await new Promise<File>((ok, fail) => entry.file!(ok, fail));
    out.files.push({ file, folder });
  } else if (entry.isDirectory) {
    const path = folder ? `${folder}/${entry.name}` : entry.name;
    out.folders.push(path);
    for (const child of await readFolder(entry)) await walk(child, path, out);
  }
}

// Reads what was dropped: folders through the drop's entries when every
// item offers one, else only the plain files.
export async function readDroppedItems(entries: Array<DropEntry | null>, files: UploadFile[]): Promise<DroppedItems> {
  const out: DroppedItems = { files: [], folders: [] };
  if (entries.length === 0 || entries.some((e) => e === null)) {
    out.files = files.map((file) => ({ file, folder: '' }));
    return out;
  }
  for (const [i, entry] of entries.entries()) {
    // A file at the top is the drop's own file; only folders need their entries read.
    const plain = files[i];
    if (entry!.isFile && plain) out.files.push({ file: plain, folder: '' });
    else await walk(entry!, '', out);
  }
  return out;
}

export function dropEntries(data: DataTransfer): Array<DropEntry | null> {
  return Array.from(data.items)
    .filter((item) => item.kind === 'file')
    .map((item) => (item.webkitGetAsEntry?.() as unknown as DropEntry | null) ?? null);
}

// Parents before children, so each folder is made inside one that exists.
export function foldersInOrder(folders: readonly string[]): string[] {
  return [...new Set(folders)].sort((a, b) => a.split('/').length - b.split('/').length || a.localeCompare(b));
}

export interface StagingProgress {
  name: string;
  sent: number;
  total: number;
  index: number;
  count: number;
}

export function stagingText(p: StagingProgress): string {
  return `Preparing ${p.name}${p.count > 1 ? ` (${p.index} of ${p.count})` : ''}`;
}

// A folder relative to the drop, under the destination.
const inside = (destination: string, folder: string) => (folder ? folder.split('/').reduce(joinPath, destination) : destination);

const folderExists = (e: unknown) => /exist/i.test(errorMessage(e));

// Uploads what was dropped onto a host's pane into `destination`. The
// pane shows `onProgress` while files are staged and lists its folder again
// once the folders are made.
export async function uploadDroppedItems(
  items: DroppedItems,
  endpoint: FsEndpoint,
  destination: string,
  hooks: { onProgress(p: StagingProgress | null): void; refresh(): void },
): Promise<void> {
  for (const folder of foldersInOrder(items.folders)) {
    try {
      await filesApi.fsMkdir(endpoint, inside(destination, folder));
    } catch (e) {
      if (!folderExists(e)) {
        toast.error(`Could not create folder ${folder}: ${errorMessage(e)}`);
        return;
      }
    }
  }
  if (items.folders.length > 0) hooks.refresh();
  const staged: TransferRequest[] = [];
  const count = items.files.length;
  try {
    for (const [i, { file, folder }] of items.files.entries()) {
      const progress = { name: file.name, sent: 0, total: file.size, index: i + 1, count };
      hooks.onProgress(progress);
      const path = await platform().stageUpload(file, (sent, total) => hooks.onProgress({ ...progress, sent, total }));
      const toDir = inside(destination, folder);
      staged.push({ from: { kind: 'local' }, fromPath: path, to: endpoint, toDir, deleteSourceAfter: true });
    }
  } catch (e) {
    toast.error(`Could not prepare ${count > 1 ? 'the dropped files' : items.files[0]!.file.name}: ${errorMessage(e)}`);
  } finally {
    hooks.onProgress(null);
  }
  await enqueueTransfers(staged);
}

// Why a pane refuses files from the desktop, or null when it takes them.
export function fileDropRefusal(endpoint: FsEndpoint | null, busy: boolean): string | null {
  if (endpoint?.kind === 'local') return 'Drop files onto a server pane to upload them. This pane shows this computer.';
  if (!env().capabilities.localFiles) return 'Uploading dropped files is not available here.';
  if (busy) return 'Another drop is still being prepared.';
  return null;
}

export async function readDropOrWarn(data: DataTransfer): Promise<DroppedItems | null> {
  const entries = dropEntries(data);
  const files = Array.from(data.files);
  try {
    return await readDroppedItems(entries, files);
  } catch (e) {
    toast.error(`Could not read the dropped items: ${errorMessage(e)}. Use Upload instead.`);
    return null;
  }
}
