// Opening and closing file-browser tabs, and releasing their SFTP
// sessions.

import { filesApi } from './api';
import { retitle } from './browser_tab';
import { filesStore, type PaneSpec } from './sftp_store';
import { tabsStore } from '../terminal';
import type { SessionTarget } from '../terminal';

export const FILES_TAB_KIND = 'files';

export function openFilesTab(panes: Array<Omit<PaneSpec, 'id'>>): string {
  const tabId = `files-${crypto.randomUUID()}`;
  const specs = panes.map((p) => ({ ...p, id: crypto.randomUUID() }));
  filesStore.setState((s) => ({ tabs: { ...s.tabs, [tabId]: specs } }));
  tabsStore.addTab({ sessionId: tabId, kind: FILES_TAB_KIND, title: 'Files' });
  retitle(tabId);
  return tabId;
}

// "Open SFTP" on a host: one pane on the host's home folder.
export function openSftp(target: SessionTarget, name: string): string {
  return openFilesTab([{ target, name }]);
}

// This computer alone.
export function openFileBrowser(): string {
  return openFilesTab([{ target: null, name: 'This computer' }]);
}

// Closing a tab closes the sessions its panes opened.
export function closeFilesTab(tabId: string): void {
  const s = filesStore.getState();
  const panes = s.tabs[tabId] ?? [];
  const tabs = { ...s.tabs };
  delete tabs[tabId];
  const paneSessions = { ...s.paneSessions };
  for (const pane of panes) {
    const id = paneSessions[pane.id];
    delete paneSessions[pane.id];
    if (id) void filesApi.sftpClose(id).catch(() => undefined);
  }
  filesStore.setState({ tabs, paneSessions });
}
