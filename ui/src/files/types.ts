// File-pane records as the engine sends them: the side a request works
// on, one file, folder or link, one listed folder, and an open SFTP
// session. Names and texts in them come from hosts: they are shown as
// text, never as markup.

export type FsEndpoint = { kind: 'local' } | { kind: 'sftp'; id: string };

export type FsEntryKind = 'file' | 'dir' | 'symlink' | 'other';

export interface FsEntry {
  name: string;
  path: string;
  kind: FsEntryKind;
  linkToDir: boolean;
  size: number;
  modified: number | null;
  mode: number | null;
  uid: number | null;
  gid: number | null;
  owner: string | null;
  group: string | null;
  hidden: boolean;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: FsEntry[];
}

// A file of an SFTP session being edited in a local editor: saves of the
// local copy go back to `remotePath`.
export interface RemoteEditInfo {
  id: string;
  sftpId: string;
  remotePath: string;
  localPath: string;
}

// A saved folder of this computer (no host) or of a saved host.
export interface Bookmark {
  hostId: string | null;
  path: string;
  label: string;
}

export interface SftpSessionInfo {
  id: string;
  hostId: string | null;
  title: string;
  home: string;
  connected: boolean;
}
