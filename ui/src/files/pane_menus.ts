// The pane's two context menus: one for the selected entries and one for
// the folder shown. Built from what the pane offers, so the entries that
// apply depend only on the selection and the pane's side.

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { formatCount } from '../base/bytes';
import type { MenuItem } from '../base/ui/menu';
import { toast } from '../base/ui/toasts';
import { isFolder } from './sorting';
import type { FsEntry } from './types';

export interface EntryActions {
  open(entry: FsEntry): void;
  // Present on a host's pane: a regular file into a local editor.
  editLocally?(entry: FsEntry): void;
  // Present on a host's pane.
  terminalHere?(folder: string): void;
  rename(entry: FsEntry): void;
  remove(entries: FsEntry[]): void;
  copyPaths(paths: string[]): void;
  properties(entry: FsEntry): void;
  // Present on a host's pane when this computer's files are reachable.
  download?(entries: FsEntry[]): void;
  uploadInto?(folder: string): void;
  // Present in a two-pane tab while the other pane shows a folder: copies
  // the entries there. `label` names that pane.
  copyTo?: { label: string; run(entries: FsEntry[]): void };
}

// `primary` is what a double click does: the menu's first entry that opens,
// edits or copies the entries themselves (not the terminal's, which is about
// the folder).
export function entryMenu(
  entries: FsEntry[],
  current: string,
  act: EntryActions,
): { label: string; items: MenuItem[]; primary: (() => void) | null } {
  const one = entries.length === 1 ? entries[0]! : null;
  const label = one ? `Actions for ${one.name}` : `Actions for ${formatCount(entries.length)} items`;
  const items: MenuItem[] = [];
  let primary: (() => void) | null = null;
  const offer = (text: string, run: () => void) => {
    items.push({ label: text, onSelect: run });
    primary ??= run;
  };
  if (one && isFolder(one)) offer('Open', () => act.open(one));
  const edit = act.editLocally;
  if (one && one.kind === 'file' && edit) offer('Edit in local editor', () => edit(one));
  const here = act.terminalHere;
  if (here) {
    const folder = one && isFolder(one) ? one.path : current;
    items.push({ label: 'Open terminal here', onSelect: () => here(folder) });
  }
  const { download, uploadInto } = act;
  if (download) offer(one ? 'Download…' : `Download ${formatCount(entries.length)} items…`, () => download(entries));
  if (uploadInto && one && isFolder(one)) items.push({ label: 'Upload into this folder…', onSelect: () => uploadInto(one.path) });
  const { copyTo } = act;
  if (copyTo) offer(`Copy to ${copyTo.label}`, () => copyTo.run(entries));
  if (items.length > 0) items.push('separator');
  if (one) items.push({ label: 'Rename', onSelect: () => act.rename(one) });
  items.push({
    label: one ? 'Delete…' : `Delete ${formatCount(entries.length)} items…`,
    danger: true,
    onSelect: () => act.remove(entries),
  });
  items.push({ label: 'Copy path', onSelect: () => act.copyPaths(entries.map((e) => e.path)) });
  if (one) items.push('separator', { label: 'Properties…', onSelect: () => act.properties(one) });
  return { label, items, primary };
}

export interface FolderActions {
  newFolder(): void;
  newFile(): void;
  refresh(): void;
  terminalHere?(folder: string): void;
  copyPaths(paths: string[]): void;
  toggleHidden(): void;
  upload?(): void;
}

export function folderMenu(path: string, showHidden: boolean, act: FolderActions): { label: string; items: MenuItem[] } {
  const items: MenuItem[] = [
    { label: 'New folder…', onSelect: act.newFolder },
    { label: 'New file…', onSelect: act.newFile },
    ...(act.upload ? [{ label: 'Upload…', onSelect: act.upload }] : []),
    'separator',
    { label: 'Refresh', onSelect: act.refresh },
  ];
  const here = act.terminalHere;
  if (here) items.push({ label: 'Open terminal here', onSelect: () => here(path) });
  items.push(
    { label: 'Copy path', onSelect: () => act.copyPaths([path]) },
    { label: showHidden ? 'Hide hidden files' : 'Show hidden files', onSelect: act.toggleHidden },
  );
  return { label: `Folder actions for ${path}`, items };
}

// "Copy path": the paths one per line on the clipboard.
export async function copyPaths(paths: string[]): Promise<void> {
  const text = paths.join('\n');
  try {
    await platform().writeClipboard(text);
    toast.info(`Copied ${text}`);
  } catch (e) {
    toast.error(`Could not copy the path: ${errorMessage(e)}`);
  }
}
