import { describe, expect, it } from 'vitest';

import { defaultTerminalProfile } from './profile';
import {
  chooseSet,
  copySet,
  duplicateProfile,
  isHexColour,
  newProfile,
  parseFontSize,
  parseLineHeight,
  parseScrollback,
  patternMessage,
  ruleCount,
} from './profile_form';
import type { HighlightSet } from './types';

describe('number fields', () => {
  it.each([
    ['14', 14, 14, 14],
    ['14.5', 14.5, 14.5, 15],
    ['abc', 0, 1, 0],
    ['0', 0, 1, 0],
    ['', 0, 1, 0],
    ['-3.4', -3.4, -3.4, 0],
  ])('%j gives font size %s, line height %s, scrollback %s', (text, size, height, lines) => {
    expect(parseFontSize(text)).toBe(size);
    expect(parseLineHeight(text)).toBe(height);
    expect(parseScrollback(text)).toBe(lines);
  });
});

describe('colour text', () => {
  it.each([
    ['#a0B1c2', true],
    ['#abc', false],
    ['a0b1c2', false],
    ['#a0b1c2 ', false],
    ['red', false],
  ])('%j valid: %s', (text, ok) => expect(isHexColour(text)).toBe(ok));
});

describe('new and copied profiles', () => {
  const stored = [
    { ...defaultTerminalProfile, id: 'a', name: 'First', isDefault: false, fontSize: 11 },
    { ...defaultTerminalProfile, id: 'b', name: 'Main', isDefault: true, fontSize: 16 },
  ];

  it('starts a new profile from the default one, unsaved and not default', () => {
    const p = newProfile(stored, defaultTerminalProfile);
    expect(p).toMatchObject({ name: 'New profile', isDefault: false, fontSize: 16 });
    expect(p.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    p.palette[0] = '#123456';
    expect(stored[1]!.palette[0]).toBe('#000000');
  });

  it('duplicates under a new id and name', () => {
    const p = duplicateProfile(stored[1]!);
    expect(p).toMatchObject({ name: 'Main copy', isDefault: false });
    expect(p.id).not.toBe('b');
  });
});

describe('choosing highlight sets', () => {
  const sets = ['builtin:errors', 'builtin:success', 'builtin:urls', 'user:x'].map(
    (id): HighlightSet => ({ id, name: id, builtin: id.startsWith('builtin'), rules: [] }),
  );

  it('stores checked sets in the stored order, not the click order', () => {
    let chosen: string[] = [];
    chosen = chooseSet(chosen, 'builtin:urls', true, sets);
    chosen = chooseSet(chosen, 'builtin:errors', true, sets);
    expect(chosen).toEqual(['builtin:errors', 'builtin:urls']);
    expect(chooseSet(chosen, 'builtin:errors', false, sets)).toEqual(['builtin:urls']);
  });

  it('keeps ids of sets that are gone at the end', () => {
    expect(chooseSet(['user:gone', 'builtin:urls'], 'builtin:errors', true, sets)).toEqual(['builtin:errors', 'builtin:urls', 'user:gone']);
  });

  it('copies a set with new rule ids and an empty set id', () => {
    const rule = { id: 'r1', pattern: 'x', ignoreCase: false, enabled: true, style: { foreground: null, background: null, bold: true, italic: false, underline: false } };
    const c = copySet({ id: 'builtin:errors', name: 'Errors', builtin: true, rules: [rule] });
    expect(c).toMatchObject({ id: '', name: 'Errors (copy)', builtin: false });
    expect(c.rules[0]!.id).not.toBe('r1');
    expect(c.rules[0]!.pattern).toBe('x');
  });
});

describe('texts', () => {
  it('words rule counts', () => {
    expect(ruleCount(1)).toBe('1 rule');
    expect(ruleCount(0)).toBe('0 rules');
  });

  it('takes the reason out of a pattern error', () => {
    let message = '';
    try {
      new RegExp('(', 'g');
    } catch (e) {
      message = (e as Error).message;
    }
    expect(patternMessage(message)).toBe('Unterminated group');
    expect(patternMessage('Invalid regular expression: /a)/gi: Unmatched \')\'')).toBe("Unmatched ')'");
  });
});
