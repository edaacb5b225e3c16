import { describe, expect, it } from 'vitest';

import { windowTitle } from './register';
import { dropIndex, tabLabel, tabTooltip } from './tab_strip';
import type { SessionInfo, TabEntry } from './types';
import { sessionInfo } from '../test/session_info';

const session = (change: Partial<SessionInfo>): SessionInfo =>
  sessionInfo({ id: 'a', cwdFollowable: true, ...change });

describe('dropping a dragged tab', () => {
  // Tabs a b c d; the dragged tab is taken out before it is put back.
  it.each([
    [0, 2, 'before', 1],
    [0, 2, 'after', 2],
    [3, 1, 'before', 1],
    [3, 1, 'after', 2],
    [1, 1, 'after', 1],
    [2, 3, 'after', 3],
  ] as const)('from %s onto %s (%s) lands at %s', (from, target, side, index) => {
    expect(dropIndex(from, target, side)).toBe(index);
  });
});

describe('tab labels', () => {
  const plain: TabEntry = { sessionId: 'a', title: 'web1' };
  const split: TabEntry = {
    sessionId: 'a',
    title: 'web1',
    layout: { kind: 'split', id: 's', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 'a' }, b: { kind: 'leaf', session: 'b' } },
  };

  it.each([
    [plain, session({}), 'web1', 'web1 (connected)'],
    [plain, session({ accountLabel: 'Admin', username: 'root', admin: true }), 'root@web1', 'root@web1 (connected), admin account'],
    [split, session({ state: { state: 'authenticating' } }), 'web1', 'web1 (connecting), 2 panes'],
    [plain, undefined, 'web1', 'web1 (idle)'],
  ] as const)('%#: label %s, tooltip %s', (tab, focused, label, tooltip) => {
    expect(tabLabel(tab, focused)).toBe(label);
    expect(tabTooltip(tab, focused)).toBe(tooltip);
  });

  it('titles the window after the active tab', () => {
    expect(windowTitle('web1')).toBe('web1 — Qorvane');
    expect(windowTitle(undefined)).toBe('Qorvane');
  });
});
