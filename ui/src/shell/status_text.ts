// What the status bar says about the active tab.

import type { Host } from '../api/types';
import type { Grid, SessionInfo, TabEntry } from '../terminal/types';
import { focusedSession, tabSessions } from '../terminal/tabs_store';

export interface TabStatus {
  // The state dot's class for a terminal, null for other tabs.
  dot: string | null;
  text: string;
}

const STATE_WORDS: Record<string, [string, string]> = {
  connecting: ['connecting', 'Connecting'],
  authenticating: ['connecting', 'Authenticating'],
  connected: ['connected', 'Connected'],
  closed: ['idle', 'Closed'],
  failed: ['failed', 'Failed'],
};

const OTHER_TABS: Record<string, string> = {
  sync: 'Folder sync',
  activity: 'Activity log',
  fleet: 'Fleet runs',
  updates: 'Host updates',
};

function withPort(text: string, port: number): string {
  return port === 22 ? text : `${text}:${port}`;
}

function address(info: SessionInfo, hosts: Map<string, Host>): string | null {
  const t = info.target;
  if (t.kind === 'quick') return withPort(`${t.username}@${t.address}`, t.port);
  const host = hosts.get(t.hostId);
  return host ? withPort(host.address, Number(host.port)) : null;
}

export function tabStatus(
  tab: TabEntry | undefined,
  sessions: Record<string, SessionInfo>,
  hosts: Map<string, Host>,
  grids: Record<string, Grid>,
): TabStatus {
  if (!tab) return { dot: null, text: 'No active session' };
  if (tab.kind && tab.kind !== 'terminal') {
    if (tab.kind === 'dashboard') return { dot: null, text: `Dashboard: ${tab.title}` };
    return { dot: null, text: OTHER_TABS[tab.kind] ?? tab.title };
  }
  const focused = focusedSession(tab);
  const info = sessions[focused];
  if (!info) return { dot: 'connecting', text: 'Connecting' };
  const state = info.state;
  const [dot, word] =
    state.state === 'reconnecting' ? ['reconnecting', `Reconnecting (attempt ${state.attempt})`] : (STATE_WORDS[state.state] ?? ['idle', state.state]);
  const parts = [word];
  const where = address(info, hosts);
  if (where) parts.push(where);
  const panes = tabSessions(tab);
  if (panes.length > 1) parts.push(`Pane ${panes.indexOf(focused) + 1} of ${panes.length}`);
  const grid = grids[focused] ?? { cols: info.cols, rows: info.rows };
  parts.push(`${grid.cols}×${grid.rows}`);
  return { dot, text: parts.join(' · ') };
}
