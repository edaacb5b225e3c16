// Opening, copying and closing file-browser tabs, changing what a pane
// shows, and releasing the SFTP sessions panes leave behind.

import { env } from '../base/api/env';
import { dropSessionEdits } from './remote_edit';
import { retitle } from './tab_titles';
import { filesStore, type PaneSpec, setPaneFailed } from './sftp_store';
import { filesApi } from './api';
import { releaseSftpSession, takeLingeringSessions } from './transfer_store';
import { tabsStore } from '../terminal';
import type { SessionTarget } from '../terminal';

export const FILES_TAB_KIND = 'files';

type NewPane = Omit<PaneSpec, 'id'>;

export const LOCAL_PANE: NewPane = { target: null, name: 'This computer' };
export const CHOOSER_PANE: NewPane = { target: null, name: '', choosing: true };

function newTabId(): string {
  const taken = new Set(tabsStore.getState().tabs.map((t) => t.sessionId));
  let id = `files-${crypto.randomUUID()}`;
  while (taken.has(id)) id = `files-${crypto.randomUUID()}`;
  return id;
}

export function openFilesTab(panes: NewPane[]): string {
  const tabId = newTabId();
  const specs = panes.slice(0, 2).map((p) => ({ ...p, id: crypto.randomUUID() }));
  filesStore.setState((s) => ({ tabs: { ...s.tabs, [tabId]: specs } }));
  tabsStore.addTab({ sessionId: tabId, kind: FILES_TAB_KIND, title: 'Files' });
  retitle(tabId);
  return tabId;
}

// "Open SFTP" on a host: one pane on the host's home folder.
export function openSftp(target: SessionTarget, name: string): string {
  return openFilesTab([{ target, name }]);
}

// The dual-pane browser: this computer beside a host chooser, or two
// choosers where this computer's files are out of reach.
export function openFileBrowser(): string {
  return openFilesTab(env().capabilities.localFiles ? [LOCAL_PANE, CHOOSER_PANE] : [CHOOSER_PANE, CHOOSER_PANE]);
}

// "Duplicate": the same places, each pane starting where its original
// stands now, in a new tab right after it.
export function duplicateFilesTab(tabId: string): void {
  const s = filesStore.getState();
  const panes = s.tabs[tabId];
  if (!panes) return;
  const copy = panes.map(({ id, ...pane }) => ({ ...pane, initialPath: s.panePaths[id] ?? pane.initialPath ?? null }));
  const newId = openFilesTab(copy);
  const at = tabsStore.getState().tabs.findIndex((t) => t.sessionId === tabId);
  if (at >= 0) tabsStore.moveTab(newId, at + 1);
}

// Forgets a pane and lets go of the SFTP session it opened.
function releasePane(paneId: string): void {
  const s = filesStore.getState();
  const sessionId = s.paneSessions[paneId];
  const paneSessions = { ...s.paneSessions };
  const panePaths = { ...s.panePaths };
  delete paneSessions[paneId];
  delete panePaths[paneId];
  filesStore.setState({ paneSessions, panePaths });
  setPaneFailed(paneId, false);
  if (sessionId) dropSessionEdits(sessionId);
  // Transfers still using the session keep it open until they end.
  if (sessionId) releaseSftpSession(sessionId);
}

// A pane shows another place: a new pane takes its slot, so nothing of the
// old place (folder, selection, errors) carries over.
export function replacePane(tabId: string, paneId: string, pane: NewPane): void {
  filesStore.setState((s) => ({
    tabs: { ...s.tabs, [tabId]: (s.tabs[tabId] ?? []).map((p) => (p.id === paneId ? { ...pane, id: crypto.randomUUID() } : p)) },
  }));
  releasePane(paneId);
  retitle(tabId);
}

// "Open second pane": this computer on the left, else a chooser on the right.
export function addSecondPane(tabId: string): void {
  const panes = filesStore.getState().tabs[tabId] ?? [];
  if (panes.length !== 1) return;
  const local = env().capabilities.localFiles;
  const added = { ...(local ? LOCAL_PANE : CHOOSER_PANE), id: crypto.randomUUID() };
  filesStore.setState((s) => ({ tabs: { ...s.tabs, [tabId]: local ? [added, ...panes] : [...panes, added] } }));
  retitle(tabId);
}

export function closeOnePane(tabId: string, paneId: string): void {
  filesStore.setState((s) => ({ tabs: { ...s.tabs, [tabId]: (s.tabs[tabId] ?? []).filter((p) => p.id !== paneId) } }));
  releasePane(paneId);
  retitle(tabId);
}

// Closing a tab closes the sessions its panes opened.
export function closeFilesTab(tabId: string): void {
  const panes = filesStore.getState().tabs[tabId] ?? [];
  const tabs = { ...filesStore.getState().tabs };
  delete tabs[tabId];
  filesStore.setState({ tabs });
  for (const pane of panes) releasePane(pane.id);
}

// The window closes: every session its panes opened (tabs and side panels)
// and every one kept open for transfers is closed, with the remote edits on
// it. Settles once the engine has answered each close, failed or not.
export async function closeWindowSessions(): Promise<void> {
  const ids = [...new Set([...Object.values(filesStore.getState().paneSessions), ...takeLingeringSessions()])];
  filesStore.setState({ paneSessions: {} });
  for (const id of ids) dropSessionEdits(id);
  await Promise.allSettled(ids.map((id) => filesApi.sftpClose(id)));
}
