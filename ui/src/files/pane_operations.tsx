// What a file pane does to its entries: new folders and files, renaming in
// place, deleting after a confirmation, permissions and owners, editing a
// host's file locally; and the dialogs these open.

import { useCallback, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { formatCount } from '../base/bytes';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { filesApi } from './api';
import { NameDialog, PropertiesDialog } from './file_dialogs';
import { copyPaths, type EntryActions } from './pane_menus';
import type { PaneListing } from './pane_listing';
import { joinPath, nameProblem } from './paths';
import { startRemoteEdit } from './remote_edit';
import { isFolder } from './sorting';
import type { FsEntry } from './types';

export type PaneDialog =
  | { kind: 'newFolder' }
  | { kind: 'newFile' }
  | { kind: 'properties'; entry: FsEntry }
  | null;

export interface PaneOperationsOptions {
  pane: Pick<PaneListing, 'current' | 'withEndpoint' | 'list'>;
  remote: boolean;
  terminalHere: ((folder: string) => void) | undefined;
  // Back to the list once a name's field closes.
  focusList(): void;
}

export function usePaneOperations({ pane, remote, terminalHere, focusList }: PaneOperationsOptions) {
  const { current, withEndpoint, list } = pane;
  const [dialog, setDialog] = useState<PaneDialog>(null);
  // The entry whose name is being edited in place.
  const [editing, setEditing] = useState<string | null>(null);

  const linkPath = dialog?.kind === 'properties' && dialog.entry.kind === 'symlink' ? dialog.entry.path : null;
  const readLink = useCallback(
    () => (linkPath === null ? Promise.reject(new Error('not a link')) : withEndpoint((ep) => filesApi.fsReadLink(ep, linkPath))),
    [withEndpoint, linkPath],
  );

  function openEntry(entry: FsEntry) {
    if (isFolder(entry)) void list(entry.path);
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
    focusList();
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

  function cancelRename() {
    setEditing(null);
    focusList();
  }

  async function remove(items: FsEntry[]) {
    if (items.length === 0 || current === null) return;
    const folders = items.filter((e) => e.kind === 'dir');
    const what = items.length === 1 ? `"${items[0]!.name}"` : `${formatCount(items.length)} items`;
    const title = items.length > 1 ? 'Delete items?' : folders.length > 0 ? 'Delete folder?' : 'Delete file?';
    const message =
      folders.length === 0
        ? `Delete ${what}? This cannot be undone.`
        : folders.length === 1
          ? `Delete ${what}? The folder and everything inside it will be deleted. This cannot be undone.`
          : `Delete ${what}? Folders and everything inside them will be deleted. This cannot be undone.`;
    const paths = items.map((e) => e.path);
    const shown = paths.slice(0, 12).join('\n') + (paths.length > 12 ? `\n… and ${formatCount(paths.length - 12)} more` : '');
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
      toast.info(items.length === 1 ? `Deleted ${items[0]!.name}.` : `Deleted ${formatCount(items.length)} items.`);
    } catch (e) {
      toast.error(`Could not delete: ${errorMessage(e)}`);
    }
    await list(current);
  }

  async function applyProperties(entry: FsEntry, mode: number | null, uid: number | null, gid: number | null) {
    if (mode !== null) await withEndpoint((ep) => filesApi.fsChmod(ep, entry.path, mode));
    if (uid !== null || gid !== null) await withEndpoint((ep) => filesApi.fsChown(ep, entry.path, uid, gid));
    setDialog(null);
    if (current !== null) await list(current, entry.path);
  }

  const entryActions: EntryActions = {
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

  return { dialog, setDialog, editing, setEditing, readLink, openEntry, create, rename, cancelRename, remove, applyProperties, entryActions };
}

export type PaneOperations = ReturnType<typeof usePaneOperations>;

export function PaneDialogs({ ops, local }: { ops: PaneOperations; local: boolean }) {
  const { dialog, setDialog } = ops;
  return (
    <>
      {dialog?.kind === 'newFolder' && (
        <NameDialog title="New folder" field="Folder name" preset="New folder" button="Create folder"
          onCancel={() => setDialog(null)} onDone={(name) => void ops.create('newFolder', name)} />
      )}
      {dialog?.kind === 'newFile' && (
        <NameDialog title="New file" field="File name" preset="untitled.txt" button="Create file"
          onCancel={() => setDialog(null)} onDone={(name) => void ops.create('newFile', name)} />
      )}
      {dialog?.kind === 'properties' && (
        <PropertiesDialog entry={dialog.entry} local={local}
          onClose={() => setDialog(null)}
          readLink={ops.readLink}
          onApply={(mode, uid, gid) => ops.applyProperties(dialog.entry, mode, uid, gid)} />
      )}
    </>
  );
}
