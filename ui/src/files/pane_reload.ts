// Asking a pane that lives elsewhere in the window to list its folder
// again, and finding the panes that show a folder of one SFTP session.

import { useEffect } from 'react';

import { createStore, useStore } from '../base/store';
import { filesStore } from './sftp_store';

// Per pane id, how many times a reload was asked for.
export const paneReloadStore = createStore<{ asked: Record<string, number> }>({ asked: {} });

export function requestPaneReload(paneId: string): void {
  paneReloadStore.setState((s) => ({ asked: { ...s.asked, [paneId]: (s.asked[paneId] ?? 0) + 1 } }));
}

// Runs `reload` each time a reload of the pane is asked for.
export function usePaneReloads(paneId: string, reload: () => void): void {
  const asked = useStore(paneReloadStore, (s) => s.asked[paneId] ?? 0);
  useEffect(() => {
    if (asked > 0) reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asked]);
}

// The panes on the SFTP session `sftpId` that show `folder`.
export function panesOnSessionShowing(sftpId: string, folder: string): string[] {
  const { paneSessions, panePaths } = filesStore.getState();
  return Object.keys(paneSessions).filter((pane) => paneSessions[pane] === sftpId && panePaths[pane] === folder);
}
