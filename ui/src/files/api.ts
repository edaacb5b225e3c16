// Engine methods of SFTP sessions and the file panes.

import { apiRequest } from '../base/api/request';
import type { SessionTarget } from '../terminal';
import type { Bookmark, DirListing, FsEndpoint, FsEntry, RemoteEditInfo, SftpSessionInfo } from './types';

export const filesApi = {
  sftpOpen: (target: SessionTarget, origin: string | null) =>
    apiRequest<SftpSessionInfo>({ cmd: 'sftpOpen', target, origin }, 'sftp'),
  sftpClose: (id: string) => apiRequest<void>({ cmd: 'sftpClose', id }, 'unit'),
  listSftp: () => apiRequest<SftpSessionInfo[]>({ cmd: 'listSftp' }, 'sftpSessions'),
  remoteEditStart: (sftpId: string, path: string) =>
    apiRequest<RemoteEditInfo>({ cmd: 'remoteEditStart', sftpId, path }, 'remoteEdit'),
  remoteEditStop: (id: string) => apiRequest<void>({ cmd: 'remoteEditStop', id }, 'unit'),
  listBookmarks: () => apiRequest<Bookmark[]>({ cmd: 'listBookmarks' }, 'bookmarks'),
  saveBookmarks: (bookmarks: Bookmark[]) => apiRequest<Bookmark[]>({ cmd: 'saveBookmarks', bookmarks }, 'bookmarks'),
  fsList: (endpoint: FsEndpoint, path: string) => apiRequest<DirListing>({ cmd: 'fsList', endpoint, path }, 'dirListing'),
  // The reply is a bare path text, which has no record of its own.
  fsHome: (endpoint: FsEndpoint) => apiRequest({ cmd: 'fsHome', endpoint }, 'path') as Promise<string>,
  fsStat: (endpoint: FsEndpoint, path: string) => apiRequest<FsEntry>({ cmd: 'fsStat', endpoint, path }, 'fileEntry'),
  // Where a link points, as the link holds it (a bare path text).
  fsReadLink: (endpoint: FsEndpoint, path: string) =>
    apiRequest({ cmd: 'fsReadLink', endpoint, path }, 'path') as Promise<string>,
  fsMkdir: (endpoint: FsEndpoint, path: string) => apiRequest<void>({ cmd: 'fsMkdir', endpoint, path }, 'unit'),
  fsCreateFile: (endpoint: FsEndpoint, path: string) =>
    apiRequest<void>({ cmd: 'fsCreateFile', endpoint, path }, 'unit'),
  fsRename: (endpoint: FsEndpoint, from: string, to: string) =>
    apiRequest<void>({ cmd: 'fsRename', endpoint, from, to }, 'unit'),
  fsDelete: (endpoint: FsEndpoint, paths: string[], recursive: boolean) =>
    apiRequest<void>({ cmd: 'fsDelete', endpoint, paths, recursive }, 'unit'),
  fsChmod: (endpoint: FsEndpoint, path: string, mode: number) =>
    apiRequest<void>({ cmd: 'fsChmod', endpoint, path, mode }, 'unit'),
  enableShellIntegration: (sessionId: string, persist: boolean) =>
    apiRequest<void>({ cmd: 'enableShellIntegration', sessionId, persist }, 'unit'),
  fsChown: (endpoint: FsEndpoint, path: string, uid: number | null, gid: number | null) =>
    apiRequest<void>({ cmd: 'fsChown', endpoint, path, uid, gid }, 'unit'),
};
