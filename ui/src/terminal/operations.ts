// Opening, duplicating, splitting, reconnecting and closing terminals. The
// model changes after the engine answers for what opens (nothing is added
// on failure) and before it answers for what closes (the tab goes at once).

import { tabKind } from '../base/main_view_slots';
import { sessionsApi } from './api';
import { errorMessage, isApiError } from '../base/api/errors';
import { toast } from '../base/ui/toasts';
import { canSplit, splitGrid } from './pane_layout';
import type { QuickTarget } from './quick_target';
import { activeTerminal, findTabOf, focusedSession, tabSessions, tabsStore } from './tabs_store';
import type { SessionInfo, SessionTarget, SplitDir } from './types';

// The element of each pane, so a split can measure it.
const paneElements = new Map<string, HTMLElement>();

export function registerPaneElement(session: string, element: HTMLElement | null): void {
  if (element) paneElements.set(session, element);
  else paneElements.delete(session);
}

export async function openTerminal(target: SessionTarget | QuickTarget, title: string): Promise<SessionInfo | undefined> {
  const { cols, rows } = tabsStore.getState().grid;
  try {
    const info = await sessionsApi.openSession(target, cols, rows);
    tabsStore.addSession(info);
    tabsStore.addTab({ sessionId: info.id, title: info.title || title });
    return info;
  } catch (error) {
    toast.error(`Could not connect to ${title}: ${errorMessage(error)}`);
    return undefined;
  }
}

export function openHostTerminal(hostId: string, title: string, accountId?: string | null): Promise<SessionInfo | undefined> {
  return openTerminal({ kind: 'host', hostId, accountId: accountId ?? null }, title);
}

export async function duplicateTab(tabId: string): Promise<void> {
  const tab = tabsStore.getState().tabs.find((t) => t.sessionId === tabId);
  if (!tab) return;
  if (tab.kind) {
    tabKind(tab.kind)?.duplicate?.(tabId);
    return;
  }
  const { cols, rows } = tabsStore.getState().grid;
  try {
    const info = await sessionsApi.duplicateSession(focusedSession(tab), cols, rows);
    tabsStore.addSession(info);
    tabsStore.addTab({ sessionId: info.id, title: info.title || tab.title });
    const at = tabsStore.getState().tabs.findIndex((t) => t.sessionId === tabId);
    if (at >= 0) tabsStore.moveTab(info.id, at + 1);
  } catch (error) {
    toast.error(`Could not duplicate the session: ${errorMessage(error)}`);
  }
}

export async function splitPane(dir: SplitDir, session?: string): Promise<void> {
  const source = session ?? activeTerminal();
  if (!source) return;
  const element = paneElements.get(source);
  if (element && !canSplit(dir, element.clientWidth, element.clientHeight)) {
    toast.info('This pane is too small to split.');
    return;
  }
  const s = tabsStore.getState();
  const { cols, rows } = splitGrid(dir, s.grids[source] ?? s.grid);
  try {
    const info = await sessionsApi.duplicateSession(source, cols, rows);
    tabsStore.addSession(info);
    if (!tabsStore.insertPane(source, info.id, dir)) await sessionsApi.closeSession(info.id).catch(() => undefined);
  } catch (error) {
    toast.error(`Could not split the pane: ${errorMessage(error)}`);
  }
}

export async function reconnectTerminal(session: string): Promise<void> {
  try {
    await sessionsApi.reconnectSession(session);
  } catch (error) {
    toast.error(`Could not reconnect: ${errorMessage(error)}`);
  }
}

async function closeSessions(ids: string[]): Promise<void> {
  await Promise.all(
    ids.map((id) =>
      sessionsApi.closeSession(id).catch((error: unknown) => {
        // Already gone is what closing wanted.
        if (isApiError(error) && error.code === 'notFound') return;
        toast.error(`Could not close the session: ${errorMessage(error)}`);
      }),
    ),
  );
}

export async function closeTab(tabId: string): Promise<void> {
  const tab = tabsStore.getState().tabs.find((t) => t.sessionId === tabId);
  tabsStore.removeTab(tabId);
  if (tab?.kind) {
    tabKind(tab.kind)?.close?.(tabId);
    return;
  }
  await closeSessions(tab ? tabSessions(tab) : [tabId]);
}

export async function closePane(session: string): Promise<void> {
  const tab = findTabOf(tabsStore.getState().tabs, session);
  if (!tab?.layout) {
    await closeTab(tab?.sessionId ?? session);
    return;
  }
  tabsStore.dropPane(session);
  await closeSessions([session]);
}

// Ctrl+Shift+W: the focused pane, or the tab when it has only that one.
export async function closeFocused(): Promise<void> {
  const s = tabsStore.getState();
  const tab = s.tabs.find((t) => t.sessionId === s.activeId);
  if (tab) await closePane(focusedSession(tab));
}

// Sessions the engine already has, for a window that starts while they run.
export async function loadSessions(): Promise<void> {
  try {
    tabsStore.setSessions(await sessionsApi.listSessions());
  } catch (error) {
    if (isApiError(error) && error.code === 'locked') return;
    console.warn('listing sessions failed', error);
  }
}
