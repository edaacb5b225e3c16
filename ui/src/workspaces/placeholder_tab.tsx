// A tab of a reopened workspace that could not be opened: it says why, and
// "Try again" opens its terminal, or its dashboard, in its place.

import { createStore, useStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { DASHBOARD_TAB_KIND, dashboardsStore, dashboardTabId, dashboardTabTitle } from '../metrics';
import { openTerminal, tabsStore } from '../terminal';
import type { SessionTarget } from '../terminal';

export const PLACEHOLDER_TAB_KIND = 'workspacePlaceholder';

interface Placeholder {
  reason: string;
  target: SessionTarget | null;
  dashboardId?: string;
}

// A target a terminal can be opened to: a saved host or a quick connection.
function targetOf(value: unknown): SessionTarget | null {
  const kind = (value as { kind?: unknown } | null | undefined)?.kind;
  return kind === 'host' || kind === 'quick' ? (value as SessionTarget) : null;
}

export const placeholdersStore = createStore<{ byTab: Record<string, Placeholder> }>({ byTab: {} });

let next = 0;

// Adds the tab; answers its id.
export function addPlaceholderTab(
  title: string,
  reason: string,
  target: SessionTarget | null,
  activate: boolean,
  dashboardId?: string | null,
): string {
  next += 1;
  const id = `workspace-placeholder-${next}`;
  const state: Placeholder = { reason, target: targetOf(target), ...(typeof dashboardId === 'string' ? { dashboardId } : {}) };
  placeholdersStore.setState((s) => ({ byTab: { ...s.byTab, [id]: state } }));
  tabsStore.addTab({ sessionId: id, kind: PLACEHOLDER_TAB_KIND, title }, activate);
  return id;
}

export function closePlaceholderTab(id: string): void {
  placeholdersStore.setState((s) => {
    const { [id]: _gone, ...rest } = s.byTab;
    return { byTab: rest };
  });
  tabsStore.removeTab(id);
}

export async function tryPlaceholderAgain(id: string): Promise<void> {
  const placeholder = placeholdersStore.getState().byTab[id];
  const tab = tabsStore.getState().tabs.find((t) => t.sessionId === id);
  if (!placeholder || !tab) return;
  if (placeholder.dashboardId !== undefined && !placeholder.target) {
    const dashboard = dashboardsStore.getState().list.find((d) => d.id === placeholder.dashboardId);
    if (!dashboard) {
      toast.error('That dashboard no longer exists.');
      return;
    }
    tabsStore.addTab({ sessionId: dashboardTabId(dashboard.id), kind: DASHBOARD_TAB_KIND, title: dashboardTabTitle(dashboard.name) });
    closePlaceholderTab(id);
    return;
  }
  if (!placeholder.target) return;
  const opened = await openTerminal(placeholder.target, tab.title);
  if (opened) closePlaceholderTab(id);
}

export function PlaceholderTab({ tabId, visible }: { tabId: string; visible: boolean }) {
  const placeholder = useStore(placeholdersStore, (s) => s.byTab[tabId]);
  if (!visible) return null;
  return (
    <div className="placeholder-tab" role="status">
      <p>{placeholder?.reason ?? 'This tab could not be reopened.'}</p>
      {(placeholder?.target || placeholder?.dashboardId !== undefined) && (
        <button type="button" onClick={() => void tryPlaceholderAgain(tabId)}>
          Try again
        </button>
      )}
    </div>
  );
}
