import { describe, expect, it } from 'vitest';

import { fuzzyMatch, type PaletteItem, parseInput, pushRecent, rank, wordStarts } from './matcher';

describe('fuzzy matcher', () => {
  it.each([
    ['Copy selection', 21.32],
    ['Clear scrollback', 20.68],
    ['Close tab', 14.62],
  ])('"cs" against "%s" scores %s', (title, score) => {
    expect(fuzzyMatch('cs', title)!.score).toBeCloseTo(score, 6);
  });

  it('marks the matched positions and refuses letters out of order', () => {
    expect(fuzzyMatch('cs', 'Copy selection')!.positions).toEqual([0, 5]);
    expect(fuzzyMatch('sc', 'Close')).toBeNull();
    expect(fuzzyMatch('toolong', 'short')).toBeNull();
    expect(fuzzyMatch('', 'x')).toEqual({ score: 0, positions: [] });
  });

  it('finds word starts at blanks, camel humps and letter-digit changes', () => {
    expect(wordStarts('sshKey web01')).toEqual([true, false, false, true, false, false, false, true, false, false, true, false]);
  });
});

const item = (id: string, title: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ id, title, group: 'Help', run: () => undefined, ...extra });
const items = [
  item('app.shortcuts', 'Keyboard shortcuts', { keywords: 'hotkeys keys' }),
  item('app.lock', 'Lock now', { group: 'Security' }),
  item('host.connect:1', 'Connect to web-01', { kind: 'host', group: 'Hosts' }),
  item('group.edit:2', 'Edit group prod…', { kind: 'host', group: 'Groups' }),
];

describe('ranking', () => {
  it('lists recent items first and leaves host items out of an empty query', () => {
    expect(rank(items, '', ['app.lock']).map((r) => [r.item.id, r.recent])).toEqual([
      ['app.lock', true],
      ['app.shortcuts', false],
    ]);
  });

  it('lists every host and group item for "@" alone', () => {
    expect(rank(items, '@', []).map((r) => r.item.id)).toEqual(['host.connect:1', 'group.edit:2']);
  });

  it('finds an item through its keywords', () => {
    expect(rank(items, 'hotkeys', []).map((r) => [r.item.id, r.score])).toEqual([['app.shortcuts', 4]]);
  });

  it('parses prefixes after leading blanks', () => {
    expect(parseInput('  > lock ')).toEqual({ prefix: '>', query: 'lock' });
    expect(parseInput('lock')).toEqual({ prefix: null, query: 'lock' });
  });

  it('keeps an item run 25 times once at the front of at most 20 ids', () => {
    let recent = Array.from({ length: 20 }, (_, i) => `x${i}`);
    for (let i = 0; i < 25; i++) recent = pushRecent(recent, 'app.lock');
    expect(recent).toHaveLength(20);
    expect(recent[0]).toBe('app.lock');
    expect(recent.filter((r) => r === 'app.lock')).toHaveLength(1);
  });
});
