// Upload… and Download… of a host's pane, through the program's file
// dialogs: each choice becomes transfers in the engine's queue.

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { toast } from '../base/ui/toasts';
import { enqueueTransfers } from './transfer_store';
import type { FsEndpoint } from './types';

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
