// What the status bar says about the active tab.

import type { Host } from '../base/api/types';
import type { Grid, SessionInfo, TabEntry } from '../terminal';
import { quickTargetLabel } from '../terminal';
import { focusedSession, tabSessions } from '../terminal';
import { stateWord } from '../terminal';

export interface TabStatus {
  // The state dot's class, null without an active tab.
  dot: string | null;
  text: string;
}

const STATE_TEXTS: Record<string, string> = {
  connecting: 'Connecting',
  authenticating: 'Authenticating',
  connected: 'Connected',
  closed: 'Closed',
  failed: 'Failed',
};

function withPort(text: string, port: number): string {
  return port === 22 ? text : `${text}:${port}`;
}

function address(info: SessionInfo, hosts: Map<string, Host>): string | null {
  const t = info.target;
  if (t.kind === 'quick') return quickTargetLabel(t);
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
  const focused = focusedSession(tab);
  const info = sessions[focused];
  if (!info) return { dot: 'connecting', text: 'Connecting' };
  const state = info.state;
  const word = state.state === 'reconnecting' ? `Reconnecting (attempt ${state.attempt})` : (STATE_TEXTS[state.state] ?? state.state);
  const parts = [word];
  const where = address(info, hosts);
  if (where) parts.push(where);
  const panes = tabSessions(tab);
  if (panes.length > 1) parts.push(`Pane ${panes.indexOf(focused) + 1} of ${panes.length}`);
  const grid = grids[focused] ?? { cols: info.cols, rows: info.rows };
  parts.push(`${grid.cols}×${grid.rows}`);
  return { dot: stateWord(state), text: parts.join(' · ') };
}
