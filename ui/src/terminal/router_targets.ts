// The engine's session events, routed to the tabs. Kept apart from the
// terminal views so that the page can route events before it loads them.

import type { RouterTargets } from '../events/router';
import { tabsStore } from './tabs_store';
import type { SessionInfo } from './types';

export const terminalRouterTargets: RouterTargets = {
  setSession: (session) => tabsStore.setSession(session as SessionInfo),
  removeSession: (id) => tabsStore.forgetSession(id),
};
