// A file pane's connection and its folder: opening the SFTP session (again
// when the engine dropped it), the first listing, listing a folder, and the
// text of the path field, which shows the folder listed last.

import { type Dispatch, type SetStateAction, useCallback, useEffect, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { errorMessage, isApiError } from '../base/api/errors';
import { useStore } from '../base/store';
import { filesApi } from './api';
import { keepExisting, NO_SELECTION, only, type Selection } from './selection';
import { filesStore, type PaneSpec, setPaneFailed } from './sftp_store';
import type { DirListing, FsEndpoint, SftpSessionInfo } from './types';

export type PaneStatus = 'connecting' | 'ready' | 'error';

export interface PaneListingOptions {
  spec: PaneSpec;
  // A folder to show as soon as the pane is ready, and again whenever it changes.
  followPath: string | null;
  onSession?: (sftp: SftpSessionInfo | null) => void;
  // The pane's selection, which a new listing resets.
  setSel: Dispatch<SetStateAction<Selection>>;
}

function sessionDropped(e: unknown): boolean {
  return isApiError(e) && e.code === 'notFound' && String(e.message).includes('SFTP session');
}

export function usePaneListing({ spec, followPath, onSession, setSel }: PaneListingOptions) {
  const [status, setStatus] = useState<PaneStatus>('connecting');
  const [error, setError] = useState('');
  const [sftpId, setSftpId] = useState<string | null>(null);
  const [listing, setListing] = useState<DirListing | null>(null);
  const [listError, setListError] = useState('');
  const [typed, setTyped] = useState('');
  const sftp = useStore(filesStore, (s) => (sftpId ? (s.sftp[sftpId] ?? null) : null));
  const closedByEngine = useStore(filesStore, (s) => (sftpId ? s.removed[sftpId] === true : false));
  const alive = useRef(true);
  // A pane drawn again (the vault was locked and unlocked, the view came
  // back) goes on where it was, not at home.
  const firstFolder = useRef(followPath ?? spec.initialPath ?? filesStore.getState().panePaths[spec.id] ?? null);
  const shownPath = useRef<string | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const open = useCallback(async (): Promise<string | null> => {
    if (!spec.target) return null;
    const info = await filesApi.sftpOpen(spec.target, env().windowLabel);
    if (!alive.current) {
      void filesApi.sftpClose(info.id).catch(() => undefined);
      return null;
    }
    filesStore.setState((s) => ({ sftp: { ...s.sftp, [info.id]: info } }));
    setPaneFailed(spec.id, false);
    setSftpId(info.id);
    onSession?.(info);
    return info.id;
  }, [spec.target, spec.id, onSession]);

  // One call on the pane's side; a session the engine dropped is opened
  // again once and the call repeated.
  const withEndpoint = useCallback(
    async <T,>(call: (ep: FsEndpoint) => Promise<T>): Promise<T> => {
      if (!spec.target) return call({ kind: 'local' });
      let id = sftpId ?? (await open());
      if (!id) throw new Error('not connected');
      try {
        return await call({ kind: 'sftp', id });
      } catch (e) {
        if (!sessionDropped(e)) throw e;
        id = await open();
        if (!id) throw e;
        return call({ kind: 'sftp', id });
      }
    },
    [spec.target, sftpId, open],
  );

  const show = useCallback(
    (got: DirListing, select?: string) => {
      const samePath = shownPath.current === got.path;
      shownPath.current = got.path;
      setListing(got);
      setTyped(got.path);
      setListError('');
      filesStore.setState((s) => ({ panePaths: { ...s.panePaths, [spec.id]: got.path } }));
      // The same folder again keeps what is still there selected; a new
      // folder starts with nothing selected.
      const order = got.entries.map((e) => e.path);
      setSel((was) => (select !== undefined ? only(select) : samePath ? keepExisting(was, order) : NO_SELECTION));
    },
    [spec.id, setSel],
  );

  const list = useCallback(
    async (path: string, select?: string) => {
      try {
        const got = await withEndpoint((ep) => filesApi.fsList(ep, path));
        if (alive.current) show(got, select);
      } catch (e) {
        const message = errorMessage(e);
        setListError(message.includes(path) ? `Could not open the folder: ${message}` : `Could not open ${path}: ${message}`);
      }
    },
    [withEndpoint, show],
  );

  // The first listing: the folder asked for, else home; when the folder
  // asked for cannot be listed, home with the reason shown.
  const firstListing = useCallback(
    async (endpoint: FsEndpoint, home: string) => {
      const start = firstFolder.current ?? home;
      try {
        return await filesApi.fsList(endpoint, start);
      } catch (e) {
        if (start === home) throw e;
        const got = await filesApi.fsList(endpoint, home);
        const message = errorMessage(e);
        setListError(message.includes(start) ? `Could not open the folder: ${message}` : `Could not open ${start}: ${message}`);
        return got;
      }
    },
    [],
  );

  const connect = useCallback(async () => {
    setStatus('connecting');
    setError('');
    try {
      if (!spec.target) {
        if (!env().capabilities.localFiles) throw new Error("This computer's files are not available here.");
        const home = await filesApi.fsHome({ kind: 'local' }).catch(() => '/');
        if (!alive.current) return;
        setStatus('ready');
        const got = await firstListing({ kind: 'local' }, home);
        if (alive.current) show(got);
        return;
      }
      const id = await open();
      if (!id) return;
      const info = filesStore.getState().sftp[id]!;
      setStatus('ready');
      const got = await firstListing({ kind: 'sftp', id }, info.home);
      if (alive.current) show(got);
    } catch (e) {
      if (!alive.current) return;
      if (spec.target) setPaneFailed(spec.id, true);
      setStatus('error');
      setError(errorMessage(e));
    }
  }, [spec.target, spec.id, open, firstListing, show]);

  useEffect(() => {
    void connect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (closedByEngine) {
      setStatus('error');
      setError('The SFTP session was closed.');
    }
  }, [closedByEngine]);

  useEffect(() => {
    if (status === 'ready' && followPath && followPath !== shownPath.current) void list(followPath);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [followPath, status]);

  // The pane's side for calls and transfers: null while a host's session is not open.
  const endpoint: FsEndpoint | null = spec.target ? (sftpId ? { kind: 'sftp', id: sftpId } : null) : { kind: 'local' };
  const current = listing?.path ?? null;
  const reload = () => (current !== null ? list(current) : connect());
  const goUp = () => listing?.parent != null && void list(listing.parent, listing.path);
  const goHome = () => void (sftp ? list(sftp.home) : filesApi.fsHome({ kind: 'local' }).then((h) => list(h)));

  return {
    status, error, sftpId, sftp, endpoint, listing, current, listError, setListError, typed, setTyped,
    withEndpoint, list, connect, reload, goUp, goHome,
  };
}

export type PaneListing = ReturnType<typeof usePaneListing>;
