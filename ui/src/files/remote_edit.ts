// Remote files open in a local editor: the engine keeps a local copy and
// uploads it at every save; the window keeps the list of edits, shows each
// upload's outcome and lets the user stop an edit.

import { errorMessage, isApiError } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { filesApi } from './api';
import { panesShowing, reloadPane } from './pane_registry';
import { lastPart, parentPath } from './paths';
import type { RemoteEditInfo } from './types';

export const editsStore = createStore<{ edits: RemoteEditInfo[] }>({ edits: [] });

export function editsOfSession(edits: RemoteEditInfo[], sftpId: string): RemoteEditInfo[] {
  return edits.filter((e) => e.sftpId === sftpId);
}

// "Edit in local editor": `start` asks the engine for the local copy (on
// the pane's session), which then opens in the system's editor.
export async function startRemoteEdit(name: string, start: () => Promise<RemoteEditInfo>): Promise<void> {
  try {
    const edit = await start();
    editsStore.setState((s) => ({ edits: [...s.edits.filter((e) => e.id !== edit.id), edit] }));
    await platform().openEditFile(edit.localPath);
    toast.info(`Editing ${name}. Saves upload automatically.`);
  } catch (e) {
    toast.error(`Could not edit ${name}: ${errorMessage(e)}`);
  }
}

// The edit leaves the list at once, whatever the engine answers; an edit
// the engine no longer has is already stopped.
export async function stopRemoteEdit(edit: RemoteEditInfo): Promise<void> {
  editsStore.setState((s) => ({ edits: s.edits.filter((e) => e.id !== edit.id) }));
  try {
    await filesApi.remoteEditStop(edit.id);
  } catch (e) {
    if (isApiError(e) && e.code === 'notFound') return;
    toast.error(`Could not stop editing: ${errorMessage(e)}`);
  }
}

// One upload of a save, reported by the engine to every window: only the
// window that started the edit speaks of it.
export function remoteEditSaved(data: unknown, error: unknown): void {
  const id = (data as { id?: unknown } | null)?.id;
  const edit = editsStore.getState().edits.find((e) => e.id === id);
  if (!edit) return;
  const name = lastPart(edit.remotePath);
  if (error !== null && error !== undefined) {
    toast.error(`Could not upload ${name}: ${String(error)}`);
    return;
  }
  toast.success(`Uploaded ${name}`);
  const folder = parentPath(edit.remotePath);
  if (folder !== null) for (const pane of panesShowing({ kind: 'sftp', id: edit.sftpId }, folder)) reloadPane(pane);
}

// The session closed: its edits can upload nowhere any more. The engine
// is told to stop them too, so their local copies and watchers go.
export function dropSessionEdits(sftpId: string): void {
  const gone = editsOfSession(editsStore.getState().edits, sftpId);
  if (gone.length === 0) return;
  editsStore.setState((s) => ({ edits: s.edits.filter((e) => e.sftpId !== sftpId) }));
  for (const edit of gone) void filesApi.remoteEditStop(edit.id).catch(() => undefined);
}
