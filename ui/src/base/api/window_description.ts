// What a session window was opened with: the program sets
// `window.__QOR_WINDOW__` before the page runs; a window opened by address
// alone carries the same in its query.

// A tab to open. Besides the keys read here it holds whatever the tab's
// view needs to reopen it.
export interface TabDescription {
  title: string;
  sessionId?: string;
  [key: string]: unknown;
}

export interface WindowDescription {
  // Several tabs to open, with the index of the one to activate.
  tabs: unknown[] | null;
  active: number | null;
  // One tab to open.
  tab: TabDescription | null;
  detached: boolean;
}

function record(value: unknown): Record<string, unknown> | undefined {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function readWindowDescription(
  given: unknown = typeof window === 'undefined' ? undefined : window.__QOR_WINDOW__,
  query: string = typeof location === 'undefined' ? '' : location.search,
): WindowDescription {
  const described = record(given);
  if (described) {
    const detached = Boolean(described.detached);
    const { tabs, tab, session } = described;
    if (Array.isArray(tabs) && tabs.length > 0) {
      const active = typeof described.active === 'number' ? described.active : null;
      return { tabs, active, tab: null, detached };
    }
    const givenTab = record(tab);
    if (givenTab) {
      const title = text(givenTab.title) ?? text(described.title) ?? 'Session';
      return { tabs: null, active: null, tab: { ...givenTab, title }, detached };
    }
    if (session !== undefined && session !== null) {
      const title = text(described.title) ?? 'Session';
      return { tabs: null, active: null, tab: { sessionId: String(session), title }, detached };
    }
  }
  const params = new URLSearchParams(query);
  const session = params.get('session');
  const tab = session === null ? null : { sessionId: session, title: text(params.get('title')) ?? 'Session' };
  return { tabs: null, active: null, tab, detached: params.get('detached') === '1' };
}
