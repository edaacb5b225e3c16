import { beforeAll, describe, expect, it } from 'vitest';

import {
  compileHighlightRule,
  compileHighlightRules,
  findHighlightMatches,
  highlightSegments,
  resolveHighlightColour,
  setColourParser,
  type CompiledRule,
} from './highlight_match';
import type { HighlightRule, HighlightSet } from './types';

function rule(id: string, pattern: string, style: Partial<HighlightRule['style']> = { foreground: '#ff0000' }, more: Partial<HighlightRule> = {}): HighlightRule {
  return {
    id,
    pattern,
    ignoreCase: false,
    enabled: true,
    style: { foreground: null, background: null, bold: false, italic: false, underline: false, ...style },
    ...more,
  };
}

const compiled = (...rules: HighlightRule[]): CompiledRule[] => rules.map((r) => compileHighlightRule(r)!);

// A clock that never moves, so a busy machine cannot trip the time budget
// in tests that are about something else.
const still = () => 0;
const find = (text: string, rules: CompiledRule[]) => findHighlightMatches(text, rules, undefined, still);

beforeAll(() => {
  // The page parses colour names with its canvas; here a table stands in.
  setColourParser((text) => ({ red: '#ff0000', 'rgba(0, 128, 255, 0.5)': '#0080ff' })[text]);
});

describe('colours', () => {
  it.each([
    ['#ABC', '#aabbcc'],
    ['#A0B1C2', '#a0b1c2'],
    ['ansi:9', '#f14c4c'],
    ['ansi:0', '#000000'],
    ['ansi:16', undefined],
    ['ansi:123', undefined],
    ['red', '#ff0000'],
    ['rgba(0, 128, 255, 0.5)', '#0080ff'],
    ['no such colour', undefined],
    [null, undefined],
  ])('%s resolves to %s', (text, want) => {
    expect(resolveHighlightColour(text)).toBe(want);
  });

  it('reads palette entries from a 16-colour profile palette and falls back otherwise', () => {
    const palette = Array.from({ length: 16 }, (_, i) => `#0000${i.toString(16).padStart(2, '0')}`);
    expect(resolveHighlightColour('ansi:3', palette)).toBe('#000003');
    expect(resolveHighlightColour('ansi:3', palette.slice(0, 15))).toBe('#e5e510');
  });
});

describe('compiling rules', () => {
  it.each([
    ['disabled', rule('r', 'x', undefined, { enabled: false })],
    ['empty pattern', rule('r', '')],
    ['invalid pattern', rule('r', '(')],
    ['no colour and no flag', rule('r', 'x', { foreground: null })],
    ['an unknown colour only', rule('r', 'x', { foreground: 'ansi:16' })],
  ])('leaves out a rule that is %s', (_, r) => {
    expect(compileHighlightRule(r)).toBeUndefined();
  });

  it('keeps a rule with only a flag, case-insensitive when asked', () => {
    const c = compileHighlightRule(rule('r', 'warn', { underline: true }, { ignoreCase: true }))!;
    expect(c.regex.flags).toBe('gi');
    expect(c.underline).toBe(true);
  });

  it('follows the profile order of sets, skipping sets that no longer exist', () => {
    const sets: HighlightSet[] = [
      { id: 'user:a', name: 'A', builtin: false, rules: [rule('a1', 'a'), rule('a2', '(')] },
      { id: 'user:b', name: 'B', builtin: false, rules: [rule('b1', 'b')] },
    ];
    const rules = compileHighlightRules({ highlightSets: ['user:b', 'user:gone', 'user:a'], palette: [] }, sets);
    expect(rules.map((r) => r.id)).toEqual(['b1', 'a1']);
  });
});

describe('matching a line', () => {
  it('gives overlapping matches to the one starting first, then the longer, then the earlier rule', () => {
    const rules = compiled(rule('word', 'ERROR'), rule('long', 'ERROR: disk'), rule('same', 'ERROR'), rule('late', 'disk full'));
    const got = find('ERROR: disk full', rules).map((m) => [m.rule.id, m.start, m.end]);
    expect(got).toEqual([['long', 0, 11]]);
    const equal = find('ERROR', compiled(rule('second', 'ERROR'), rule('first', 'ERR(OR)')));
    expect(equal.map((m) => m.rule.id)).toEqual(['second']);
  });

  it('records only the non-empty matches of a pattern that matches the empty string', () => {
    const got = find('axxbx', compiled(rule('x', 'x*')));
    expect(got.map((m) => [m.start, m.end])).toEqual([
      [1, 3],
      [4, 5],
    ]);
  });

  it.each([
    ['an empty line', ''],
    ['a line over 2,000 characters', 'x'.repeat(2001)],
  ])('finds nothing in %s', (_, text) => {
    expect(find(text, compiled(rule('x', 'x')))).toEqual([]);
  });

  it('matches a line of exactly 2,000 characters', () => {
    expect(find(`${'.'.repeat(1999)}x`, compiled(rule('x', 'x')))).toHaveLength(1);
  });

  it('takes at most 64 matches per rule and 64 highlights per line', () => {
    const text = 'a '.repeat(100) + 'b '.repeat(100);
    expect(find(text, compiled(rule('a', 'a')))).toHaveLength(64);
    const both = find(text, compiled(rule('a', 'a'), rule('b', 'b')));
    expect(both).toHaveLength(64);
    expect(both.every((m) => m.rule.id === 'a')).toBe(true);
  });

  it('switches off a rule that runs over its time budget while the others go on', () => {
    let now = 0;
    const clock = () => now;
    const slowRule = rule('slow', 'z');
    const rules = compiled(slowRule, rule('fast', 'y'));
    // The slow rule's search takes 30 ms on this line.
    const exec = rules[0]!.regex.exec.bind(rules[0]!.regex);
    rules[0]!.regex.exec = (s: string) => {
      now += 30;
      return exec(s);
    };
    const slow = new Set<string>();
    expect(findHighlightMatches('z y', rules, slow, clock).map((m) => m.rule.id)).toEqual(['slow', 'fast']);
    expect([...slow]).toEqual(['slow']);
    expect(findHighlightMatches('z y', rules, slow, clock).map((m) => m.rule.id)).toEqual(['fast']);
  });

  it('stops a catastrophic pattern on a real line and marks it slow', () => {
    const rules = compiled(rule('evil', '(a+)+$'), rule('ok', 'b'));
    const slow = new Set<string>();
    // About 100 ms in one search on this machine: far over the budget, short for a test.
    const text = `${'a'.repeat(20)}! b`;
    const got = findHighlightMatches(text, rules, slow);
    expect(slow.has('evil')).toBe(true);
    expect(got.map((m) => m.rule.id)).toEqual(['ok']);
  });
});

describe('segments', () => {
  it('cuts a line into plain and matched pieces', () => {
    const segs = highlightSegments('a ERROR b', compiled(rule('e', 'ERROR')), still);
    expect(segs.map((s) => [s.text, s.rule?.id])).toEqual([
      ['a ', undefined],
      ['ERROR', 'e'],
      [' b', undefined],
    ]);
  });
});
