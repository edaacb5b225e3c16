import { describe, expect, it } from 'vitest';

import { type WindowDescription, readWindowDescription } from './window_description';

const none = { tabs: null, active: null };

const cases: Array<[string, unknown, string, WindowDescription]> = [
  [
    'several tabs with the active one',
    { tabs: [{ a: 1 }, { b: 2 }], active: 1, detached: true, tab: { title: 'ignored' } },
    '',
    { tabs: [{ a: 1 }, { b: 2 }], active: 1, tab: null, detached: true },
  ],
  ['several tabs without a numeric active', { tabs: [{ a: 1 }], active: '1' }, '', { tabs: [{ a: 1 }], active: null, tab: null, detached: false }],
  [
    'an empty tab list falls through to the tab',
    { tabs: [], tab: { kind: 'files' }, title: 'Window title', detached: 1 },
    '',
    { ...none, tab: { kind: 'files', title: 'Window title' }, detached: true },
  ],
  ['a tab keeps its own title', { tab: { title: 'Own', x: 1 }, title: 'Other' }, '', { ...none, tab: { title: 'Own', x: 1 }, detached: false }],
  ['a tab without any title', { tab: { sessionId: 's' } }, '', { ...none, tab: { sessionId: 's', title: 'Session' }, detached: false }],
  ['a session', { session: 's-9', title: 'web-1' }, '', { ...none, tab: { sessionId: 's-9', title: 'web-1' }, detached: false }],
  ['a session without a title', { session: 's-9', detached: true }, '', { ...none, tab: { sessionId: 's-9', title: 'Session' }, detached: true }],
  ['nothing set: the query', undefined, '?session=s-3&title=db&detached=1', { ...none, tab: { sessionId: 's-3', title: 'db' }, detached: true }],
  ['the query without a title', undefined, '?session=s-3&detached=true', { ...none, tab: { sessionId: 's-3', title: 'Session' }, detached: false }],
  ['an empty description and an empty query', { tabs: [] }, '', { ...none, tab: null, detached: false }],
];

describe('readWindowDescription', () => {
  it.each(cases)('%s', (_name, given, query, expected) => {
    expect(readWindowDescription(given, query)).toEqual(expected);
  });
});
