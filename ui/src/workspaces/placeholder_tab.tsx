// A tab of a reopened workspace that could not be opened: it says why, and
// "Try again" opens its terminal in its place.

import { createStore, useStore } from '../base/store';
import { openTerminal, tabsStore } from '../terminal';
import type { SessionTarget } from '../terminal';

export const PLACEHOLDER_TAB_KIND = 'workspacePlaceholder';

interface Placeholder {
  reason: string;
  target: SessionTarget | null;
}

export const placeholdersStore = createStore<{ byTab: Record<string, Placeholder> }>({ byTab: {} });

let next = 0;

// Adds the tab; answers its id.
export function addPlaceholderTab(title: string, reason: string, target: SessionTarget | null, activate: boolean): string {
  next += 1;
  const id = `workspace-placeholder-${next}`;
  placeholdersStore.setState((s) => ({ byTab: { ...s.byTab, [id]: { reason, target } } }));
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
  if (!placeholder?.target || !tab) return;
  const opened = await openTerminal(placeholder.target, tab.title);
  if (opened) closePlaceholderTab(id);
}

export function PlaceholderTab({ tabId, visible }: { tabId: string; visible: boolean }) {
  const placeholder = useStore(placeholdersStore, (s) => s.byTab[tabId]);
  if (!visible) return null;
  return (
    <div className="placeholder-tab" role="status">
      <p>{placeholder?.reason ?? 'This tab could not be reopened.'}</p>
      {placeholder?.target && (
        <button type="button" onClick={() => void tryPlaceholderAgain(tabId)}>
          Try again
        </button>
      )}
    </div>
  );
}
