// A file-browser tab's title, after what its panes show; the tab bar shows
// it. Kept apart from the tab's view so that opening and changing panes can
// retitle a tab without the view, which itself opens and changes them.

import { coreDataStore } from '../base/core_data';
import { tabsStore } from '../terminal';
import { paneLabel } from './file_pane';
import { filesStore, type PaneSpec } from './sftp_store';
import type { SftpSessionInfo } from './types';

export function tabTitle(panes: PaneSpec[], sftp: Record<string, SftpSessionInfo>, sessions: Record<string, string>): string {
  return `Files: ${panes.map((p) => paneLabel(p, sftp[sessions[p.id] ?? ''] ?? null)).join(' ⇄ ')}`;
}

export function retitle(tabId: string): void {
  const s = filesStore.getState();
  const panes = s.tabs[tabId];
  if (!panes) return;
  const title = tabTitle(panes, s.sftp, s.paneSessions);
  tabsStore.updateTab(tabId, (t) => (t.title === title ? t : { ...t, title }));
}

// After the tree reloads: host panes take their host's current name, and
// every file-browser tab its title from them.
export function retitleFileTabs(): void {
  const names = new Map(coreDataStore.getState().tree.hosts.map((h) => [h.id, h.name]));
  const renamed = (p: PaneSpec) => {
    const name = p.target?.kind === 'host' ? names.get(p.target.hostId) : undefined;
    return name === undefined || name === p.name ? p : { ...p, name };
  };
  filesStore.setState((s) => ({ tabs: Object.fromEntries(Object.entries(s.tabs).map(([id, panes]) => [id, panes.map(renamed)])) }));
  for (const tabId of Object.keys(filesStore.getState().tabs)) retitle(tabId);
}
