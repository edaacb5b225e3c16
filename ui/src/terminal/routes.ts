// The engine's session events, routed to the tabs, and the profiles and
// highlight sets the terminals draw with. Kept apart from the terminal
// views so that the page can route events before it loads them.

import { refreshHighlightSets, refreshProfiles } from '../base/core_data';
import { type EventRoute, fields, idOf, route } from '../events/router';
import { tabsStore } from './tabs_store';
import type { SessionInfo } from './types';

export interface TerminalEventTargets {
  setSession?(session: unknown): void;
  removeSession?(id: string): void;
  refreshProfiles?(): void;
  refreshHighlightSets?(): void;
}

const defaults: TerminalEventTargets = {
  setSession: (session) => tabsStore.setSession(session as SessionInfo),
  removeSession: (id) => tabsStore.forgetSession(id),
  refreshProfiles: () => void refreshProfiles(),
  refreshHighlightSets: () => void refreshHighlightSets(),
};

export function terminalRoutes(targets: TerminalEventTargets = defaults): Record<string, EventRoute> {
  return {
    profilesChanged: route('unlocked', () => targets.refreshProfiles?.()),
    highlightSetsChanged: route('unlocked', () => targets.refreshHighlightSets?.()),
    sessionChanged: route('always', (d) => targets.setSession?.(fields(d).session)),
    sessionRemoved: route('always', (d) => targets.removeSession?.(idOf(d))),
  };
}
