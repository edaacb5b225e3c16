// Matching highlight rules against one logical line of terminal text, with
// the limits that keep highlighting from ever slowing the terminal.

import { DEFAULT_PALETTE } from './profile';
import type { HighlightRule, HighlightSet, TerminalProfile } from './types';

export const MAX_LINE_CHARS = 2000;
export const MAX_MATCHES_PER_RULE = 64;
export const MAX_HIGHLIGHTS_PER_LINE = 64;
export const RULE_BUDGET_MS = 25;

export interface CompiledRule {
  id: string;
  regex: RegExp;
  fg: string | undefined;
  bg: string | undefined;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export interface HighlightMatch {
  start: number;
  end: number;
  rule: CompiledRule;
  order: number;
}

export type Clock = () => number;
const defaultClock: Clock = () => performance.now();

// Parses a colour text the way the page's canvas does; undefined when it
// does not parse. Swappable so tests need no canvas.
export type ColourParser = (text: string) => string | undefined;

let canvasContext: CanvasRenderingContext2D | null | undefined;

function toHex(n: number): string {
  return Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, '0');
}

export function canvasColourParser(text: string): string | undefined {
  if (canvasContext === undefined) {
    try {
      canvasContext = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
    } catch {
      canvasContext = null;
    }
  }
  const ctx = canvasContext;
  if (!ctx) return undefined;
  // Two different starting colours: a text that does not parse leaves each as it was.
  ctx.fillStyle = '#000000';
  ctx.fillStyle = text;
  const first = String(ctx.fillStyle);
  ctx.fillStyle = '#ffffff';
  ctx.fillStyle = text;
  const second = String(ctx.fillStyle);
  if (first !== second) return undefined;
  if (/^#[0-9a-f]{6}$/i.test(first)) return first.toLowerCase();
  const m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/i.exec(first);
  return m ? `#${toHex(Number(m[1]))}${toHex(Number(m[2]))}${toHex(Number(m[3]))}` : undefined;
}

const colourCache = new Map<string, string | undefined>();
let parser: ColourParser = canvasColourParser;

export function setColourParser(next: ColourParser): void {
  parser = next;
  colourCache.clear();
}

function resolvePlain(text: string): string | undefined {
  if (colourCache.has(text)) return colourCache.get(text);
  let out: string | undefined;
  const t = text.trim();
  if (/^#[0-9a-f]{6}$/i.test(t)) out = t.toLowerCase();
  else if (/^#[0-9a-f]{3}$/i.test(t)) out = `#${[...t.slice(1)].map((c) => c + c).join('')}`.toLowerCase();
  else if (t) out = parser(t);
  colourCache.set(text, out);
  return out;
}

export function effectivePalette(palette: readonly string[] | undefined): readonly string[] {
  return palette && palette.length === 16 ? palette : DEFAULT_PALETTE;
}

// A style colour: "ansi:N" names palette entry N (0 to 15), anything else
// is a colour text. Undefined means no colour.
export function resolveHighlightColour(text: string | null | undefined, palette?: readonly string[]): string | undefined {
  if (text == null) return undefined;
  const ansi = /^ansi:(\d{1,2})$/.exec(text);
  if (ansi) {
    const n = Number(ansi[1]);
    if (n > 15) return undefined;
    const entry = effectivePalette(palette)[n];
    return entry ? resolvePlain(entry) : undefined;
  }
  return resolvePlain(text);
}

// The error of a pattern, or undefined when it compiles.
export function patternError(pattern: string, ignoreCase: boolean): string | undefined {
  try {
    new RegExp(pattern, ignoreCase ? 'gi' : 'g');
    return undefined;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}

export function compileHighlightRule(rule: HighlightRule, palette?: readonly string[]): CompiledRule | undefined {
  if (!rule.enabled || !rule.pattern) return undefined;
  let regex: RegExp;
  try {
    regex = new RegExp(rule.pattern, rule.ignoreCase ? 'gi' : 'g');
  } catch {
    return undefined;
  }
  const fg = resolveHighlightColour(rule.style.foreground, palette);
  const bg = resolveHighlightColour(rule.style.background, palette);
  const { bold, italic, underline } = rule.style;
  if (!fg && !bg && !bold && !italic && !underline) return undefined;
  return { id: rule.id, regex, fg, bg, bold, italic, underline };
}

// The rules a profile applies: its sets in its order (missing sets
// skipped), each set's rules in order, those that compile.
export function compileHighlightRules(
  profile: Pick<TerminalProfile, 'highlightSets' | 'palette'>,
  sets: readonly HighlightSet[],
): CompiledRule[] {
  const byId = new Map(sets.map((s) => [s.id, s]));
  const out: CompiledRule[] = [];
  for (const id of profile.highlightSets) {
    for (const rule of byId.get(id)?.rules ?? []) {
      const compiled = compileHighlightRule(rule, profile.palette);
      if (compiled) out.push(compiled);
    }
  }
  return out;
}

export function findHighlightMatches(
  text: string,
  rules: readonly CompiledRule[],
  slow?: Set<string>,
  clock: Clock = defaultClock,
): HighlightMatch[] {
  if (!text || text.length > MAX_LINE_CHARS || rules.length === 0) return [];
  const all: HighlightMatch[] = [];
  rules.forEach((rule, order) => {
    if (slow?.has(rule.id)) return;
    const regex = rule.regex;
    regex.lastIndex = 0;
    const started = clock();
    let found = 0;
    let timedOut = false;
    while (found < MAX_MATCHES_PER_RULE) {
      const m = regex.exec(text);
      if (!m) break;
      if (m[0].length === 0) {
        // An empty match: step past it so the search ends.
        regex.lastIndex = m.index + 1;
        if (regex.lastIndex > text.length) break;
      } else {
        all.push({ start: m.index, end: m.index + m[0].length, rule, order });
        found++;
      }
      if (clock() - started > RULE_BUDGET_MS) {
        timedOut = true;
        break;
      }
    }
    regex.lastIndex = 0;
    if (timedOut || clock() - started > RULE_BUDGET_MS) slow?.add(rule.id);
  });
  all.sort((x, y) => x.start - y.start || y.end - y.start - (x.end - x.start) || x.order - y.order);
  const taken: HighlightMatch[] = [];
  let end = 0;
  for (const m of all) {
    if (m.start < end) continue;
    taken.push(m);
    end = m.end;
    if (taken.length >= MAX_HIGHLIGHTS_PER_LINE) break;
  }
  return taken;
}

export interface Segment {
  text: string;
  rule?: CompiledRule;
}

// The text cut into plain and matched pieces, for previews.
export function highlightSegments(text: string, rules: readonly CompiledRule[], clock: Clock = defaultClock): Segment[] {
  const out: Segment[] = [];
  let at = 0;
  for (const m of findHighlightMatches(text, rules, undefined, clock)) {
    if (m.start > at) out.push({ text: text.slice(at, m.start) });
    out.push({ text: text.slice(m.start, m.end), rule: m.rule });
    at = m.end;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at) });
  return out;
}
