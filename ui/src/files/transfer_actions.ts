// Upload… and Download… of a host's pane, through the program's file
// dialogs, and copying to the other pane of a tab: each becomes transfers
// in the engine's queue.

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { toast } from '../base/ui/toasts';
import { paneHandle } from './pane_registry';
import { enqueueTransfers } from './transfer_store';
import type { FsEndpoint, FsEntry } from './types';

const LOCAL: FsEndpoint = { kind: 'local' };

// One file from this computer into `folder` on the pane's host.
export async function uploadInto(endpoint: FsEndpoint, folder: string): Promise<void> {
  let path: string | null;
  try {
    path = await platform().pickFile({ title: 'Choose a file to upload' });
  } catch (e) {
    toast.error(`Could not queue the transfer: ${errorMessage(e)}`);
    return;
  }
  if (path === null) return;
  await enqueueTransfers([{ from: LOCAL, fromPath: path, to: endpoint, toDir: folder, deleteSourceAfter: false }]);
}

// Each of `paths` on the pane's host into a folder of this computer.
export async function downloadTo(endpoint: FsEndpoint, paths: readonly string[]): Promise<void> {
  if (paths.length === 0) {
    toast.info('Select files or folders to download first');
    return;
  }
  let folder: string | null;
  try {
    folder = await platform().pickFolder('Download to folder');
  } catch (e) {
    toast.error(`Could not queue the transfer: ${errorMessage(e)}`);
    return;
  }
  if (folder === null) return;
  const toDir = folder;
  await enqueueTransfers(paths.map((fromPath) => ({ from: endpoint, fromPath, to: LOCAL, toDir, deleteSourceAfter: false })));
}

// "Copy to <label>" of a pane whose tab has `otherPaneId` beside it: offered
// while both panes are connected and the other shows a folder. The other
// pane may move on before the entry is chosen, so its folder is read again
// then.
export function copyToOtherPane(from: FsEndpoint | null, otherPaneId: string | null) {
  const other = otherPaneId !== null ? paneHandle(otherPaneId) : undefined;
  if (from === null || !other || other.endpoint() === null || other.folder() === null) return undefined;
  return {
    label: other.label(),
    run: (entries: readonly FsEntry[]) => void copyIntoPane(from, entries.map((e) => e.path), otherPaneId),
  };
}

async function copyIntoPane(from: FsEndpoint, paths: string[], paneId: string | null): Promise<void> {
  const pane = paneId !== null ? paneHandle(paneId) : undefined;
  const to = pane?.endpoint() ?? null;
  const toDir = pane?.folder() ?? null;
  if (to === null || toDir === null) {
    toast.error('Could not start the transfer: choose a folder first');
    return;
  }
  await enqueueTransfers(paths.map((fromPath) => ({ from, fromPath, to, toDir, deleteSourceAfter: false })));
}
