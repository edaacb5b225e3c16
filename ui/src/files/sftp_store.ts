// The SFTP sessions this window's panes use, kept current by the engine's
// events, and the file-browser tabs with their panes.

import { createStore } from '../base/store';
import type { SessionTarget } from '../terminal';
import type { SftpSessionInfo } from './types';

// One pane of a file-browser tab: this computer (no target) or a host.
export interface PaneSpec {
  id: string;
  target: SessionTarget | null;
  // The host's name or the quick target's text, for labels.
  name: string;
  // Waiting for the user to choose what the pane shows.
  choosing?: boolean;
  // The folder to show first (a duplicated tab's), until the first listing.
  initialPath?: string | null;
}

// Where a pane's "show hidden files" choice is kept: per place, not per pane.
export function hiddenKey(target: SessionTarget | null): string {
  if (!target) return 'qor.files.hidden.local';
  if (target.kind === 'host') return `qor.files.hidden.${target.hostId}`;
  return `qor.files.hidden.${target.username}@${target.address}:${target.port}`;
}

// A terminal tab's SFTP side panel: its pane, whether it shows, whether it
// follows the terminal's folder.
export interface SidePanel {
  open: boolean;
  follow: boolean;
  spec: PaneSpec;
  // Pixels, dragged at the panel's left edge.
  width: number;
}

export interface FilesState {
  // Session infos by id, as the engine last announced them.
  sftp: Record<string, SftpSessionInfo>;
  // Sessions the engine closed (a lock, another window), by id.
  removed: Record<string, true>;
  // File-browser tabs by tab id: their panes, left first.
  tabs: Record<string, PaneSpec[]>;
  // The SFTP session each pane opened, by pane id.
  paneSessions: Record<string, string>;
  // The folder each pane shows, by pane id.
  panePaths: Record<string, string>;
  // Side panels by terminal tab id.
  side: Record<string, SidePanel>;
  // Panes whose SFTP session could not be opened, by pane id.
  paneFailed: Record<string, true>;
}

export const filesStore = createStore<FilesState>({
  sftp: {}, removed: {}, tabs: {}, paneSessions: {}, panePaths: {}, side: {}, paneFailed: {},
});

export function setPaneFailed(paneId: string, failed: boolean): void {
  filesStore.setState((s) => {
    if (failed === !!s.paneFailed[paneId]) return {};
    const paneFailed = { ...s.paneFailed };
    if (failed) paneFailed[paneId] = true;
    else delete paneFailed[paneId];
    return { paneFailed };
  });
}

export function putSftp(info: SftpSessionInfo): void {
  filesStore.setState((s) => ({ sftp: { ...s.sftp, [info.id]: info } }));
}

export function dropSftp(id: string): void {
  filesStore.setState((s) => {
    const sftp = { ...s.sftp };
    delete sftp[id];
    return { sftp, removed: { ...s.removed, [id]: true } };
  });
}
