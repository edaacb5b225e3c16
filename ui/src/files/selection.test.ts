import { describe, expect, it } from 'vitest';

import { clickSelect, keepExisting, moveCursor, NO_SELECTION, selectAll, type Selection, targets, toggleCursor } from './selection';

const order = Array.from({ length: 25 }, (_, i) => `/f${i}`);
const sel = (selected: string[], anchor: string | null, cursor: string | null): Selection => ({ selected, anchor, cursor });

describe('selecting with the mouse', () => {
  it.each([
    ['a click selects one', sel(['/f1', '/f2'], '/f1', '/f2'), '/f5', {}, sel(['/f5'], '/f5', '/f5')],
    ['Ctrl adds one', sel(['/f1'], '/f1', '/f1'), '/f4', { ctrl: true }, sel(['/f1', '/f4'], '/f4', '/f4')],
    ['Ctrl takes a selected one out', sel(['/f1', '/f4'], '/f4', '/f4'), '/f1', { ctrl: true }, sel(['/f4'], '/f1', '/f1')],
    ['Shift selects down from the anchor', sel(['/f2'], '/f2', '/f2'), '/f5', { shift: true }, sel(['/f2', '/f3', '/f4', '/f5'], '/f2', '/f5')],
    ['Shift selects up from the anchor', sel(['/f5'], '/f5', '/f5'), '/f3', { shift: true }, sel(['/f3', '/f4', '/f5'], '/f5', '/f3')],
    ['Shift without an anchor selects one', NO_SELECTION, '/f3', { shift: true }, sel(['/f3'], '/f3', '/f3')],
  ])('%s', (_name, before, path, mods, after) => {
    expect(clickSelect(before, order, path, mods)).toEqual(after);
  });

  it('a Shift range replaces the last range but keeps its anchor', () => {
    let s = clickSelect(NO_SELECTION, order, '/f4');
    s = clickSelect(s, order, '/f8', { shift: true });
    s = clickSelect(s, order, '/f2', { shift: true });
    expect(s).toEqual(sel(['/f2', '/f3', '/f4'], '/f4', '/f2'));
  });
});

describe('moving with the keyboard', () => {
  it.each([
    ['Down from nothing lands on the first', NO_SELECTION, 'ArrowDown', {}, sel(['/f0'], '/f0', '/f0')],
    ['Up from nothing lands on the first', NO_SELECTION, 'ArrowUp', {}, sel(['/f0'], '/f0', '/f0')],
    ['Down moves and selects', sel(['/f3'], '/f3', '/f3'), 'ArrowDown', {}, sel(['/f4'], '/f4', '/f4')],
    ['Up stops at the top', sel(['/f0'], '/f0', '/f0'), 'ArrowUp', {}, sel(['/f0'], '/f0', '/f0')],
    ['Page Down moves by 10', sel(['/f3'], '/f3', '/f3'), 'PageDown', {}, sel(['/f13'], '/f13', '/f13')],
    ['Page Up stops at the top', sel(['/f3'], '/f3', '/f3'), 'PageUp', {}, sel(['/f0'], '/f0', '/f0')],
    ['End goes to the last', sel(['/f3'], '/f3', '/f3'), 'End', {}, sel(['/f24'], '/f24', '/f24')],
    ['Shift+Down extends from the anchor', sel(['/f3'], '/f3', '/f3'), 'ArrowDown', { shift: true }, sel(['/f3', '/f4'], '/f3', '/f4')],
    ['Shift+Home selects up to the top', sel(['/f2'], '/f2', '/f2'), 'Home', { shift: true }, sel(['/f0', '/f1', '/f2'], '/f2', '/f0')],
    ['Ctrl+Down moves only the cursor', sel(['/f3'], '/f3', '/f3'), 'ArrowDown', { ctrl: true }, sel(['/f3'], '/f3', '/f4')],
  ] as const)('%s', (_name, before, key, mods, after) => {
    expect(moveCursor(before, order, key, mods)).toEqual(after);
  });

  it('Space toggles the cursor entry after a Ctrl move', () => {
    let s = moveCursor(sel(['/f3'], '/f3', '/f3'), order, 'ArrowDown', { ctrl: true });
    s = toggleCursor(s);
    expect(s.selected).toEqual(['/f3', '/f4']);
    expect(toggleCursor(s).selected).toEqual(['/f3']);
  });

  it('an empty list moves nothing', () => {
    expect(moveCursor(NO_SELECTION, [], 'ArrowDown')).toBe(NO_SELECTION);
  });
});

describe('what a selection keeps and acts on', () => {
  it('Ctrl+A selects every entry in list order', () => {
    expect(selectAll(NO_SELECTION, ['/a', '/b'])).toEqual(sel(['/a', '/b'], '/a', '/a'));
  });

  it('a new listing of the same folder keeps only entries still there', () => {
    expect(keepExisting(sel(['/f1', '/gone'], '/gone', '/f1'), order)).toEqual(sel(['/f1'], null, '/f1'));
  });

  it('actions work on the selection, else on the cursor entry', () => {
    expect(targets(sel(['/f1', '/f2'], '/f1', '/f9'))).toEqual(['/f1', '/f2']);
    expect(targets(sel([], null, '/f9'))).toEqual(['/f9']);
    expect(targets(NO_SELECTION)).toEqual([]);
  });
});
