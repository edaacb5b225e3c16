// The palette's fuzzy matcher: letters of a word in order within a title,
// rewarding word starts and adjacent runs, and the ranking built on it.

import type { PaletteItem } from '../base/main_view_slots';

export type { PaletteItem };

export interface Match {
  score: number;
  positions: number[];
}

const isWordChar = (c: string) => /[\p{L}\p{N}]/u.test(c);
const isLetter = (c: string) => /\p{L}/u.test(c);
const isDigit = (c: string) => /\p{N}/u.test(c);
const isLower = (c: string) => c !== c.toUpperCase() && c === c.toLowerCase();

export function wordStarts(title: string): boolean[] {
  const chars = [...title];
  return chars.map((c, i) => {
    if (!isWordChar(c)) return false;
    if (i === 0) return true;
    const p = chars[i - 1]!;
    if (!isWordChar(p)) return true;
    if (isLower(p) && !isLower(c)) return true;
    return (isLetter(p) && isDigit(c)) || (isDigit(p) && isLetter(c));
  });
}

export function fuzzyMatch(word: string, title: string): Match | null {
  const w = [...word.toLowerCase()];
  const t = [...title.toLowerCase()];
  if (w.length === 0) return { score: 0, positions: [] };
  if (w.length > t.length) return null;
  const starts = wordStarts(title);
  const gain = (p: number) => 1 + (starts[p] ? 8 : 0);
  // best[i][p]: best total with word letter i matched at title position p.
  const NEG = -Infinity;
  const best: number[][] = w.map(() => t.map(() => NEG));
  const from: number[][] = w.map(() => t.map(() => -1));
  for (let p = 0; p < t.length; p++) {
    if (t[p] !== w[0]) continue;
    best[0]![p] = gain(p) + (p === 0 ? 6 : 0) - Math.min(6, 0.3 * p);
  }
  for (let i = 1; i < w.length; i++) {
    for (let p = i; p < t.length; p++) {
      if (t[p] !== w[i]) continue;
      const adjacent = best[i - 1]![p - 1]! + 6;
      let gap = NEG;
      let gapFrom = -1;
      for (let q = 0; q < p - 1; q++) {
        const v = best[i - 1]![q]! - 0.6 * (p - q - 1);
        if (v > gap) {
          gap = v;
          gapFrom = q;
        }
      }
      if (adjacent >= gap && adjacent > NEG) {
        best[i]![p] = adjacent + gain(p);
        from[i]![p] = p - 1;
      } else if (gap > NEG) {
        best[i]![p] = gap + gain(p);
        from[i]![p] = gapFrom;
      }
    }
  }
  const last = w.length - 1;
  let end = -1;
  for (let p = 0; p < t.length; p++) if (best[last]![p]! > NEG && (end < 0 || best[last]![p]! > best[last]![end]!)) end = p;
  if (end < 0) return null;
  const positions: number[] = [];
  for (let i = last, p = end; i >= 0; p = from[i]![p]!, i--) positions.unshift(p);
  return { score: best[last]![end]! - 0.02 * t.length, positions };
}

export interface Ranked {
  item: PaletteItem;
  score: number;
  positions: number[];
  recent: boolean;
}

export const PREFIXES: Record<string, { kind: NonNullable<PaletteItem['kind']>; label: string }> = {
  '>': { kind: 'action', label: 'Actions' },
  '@': { kind: 'host', label: 'Hosts' },
  '#': { kind: 'tab', label: 'Open tabs and windows' },
  '/': { kind: 'view', label: 'Views and dashboards' },
  ':': { kind: 'setting', label: 'Settings pages' },
};

export function parseInput(text: string): { prefix: string | null; query: string } {
  const t = text.trimStart();
  const p = t[0];
  if (p && p in PREFIXES) return { prefix: p, query: t.slice(1).trim() };
  return { prefix: null, query: t.trim() };
}

const LIMIT = 200;

export function rank(items: PaletteItem[], text: string, recent: string[]): Ranked[] {
  const { prefix, query } = parseInput(text);
  const pool = prefix ? items.filter((i) => (i.kind ?? 'action') === PREFIXES[prefix]!.kind) : items;
  if (!query) {
    const recentItems = recent.map((id) => pool.find((i) => i.id === id)).filter((i): i is PaletteItem => !!i);
    const rest = pool.filter((i) => !recent.includes(i.id) && (prefix || (i.kind ?? 'action') !== 'host'));
    return [
      ...recentItems.map((item) => ({ item, score: 0, positions: [], recent: true })),
      ...rest.map((item) => ({ item, score: 0, positions: [], recent: false })),
    ].slice(0, LIMIT);
  }
  const words = query.toLowerCase().split(/\s+/);
  const out: Array<Ranked & { order: number }> = [];
  pool.forEach((item, order) => {
    let score = 0;
    const positions: number[] = [];
    for (const word of words) {
      const m = fuzzyMatch(word, item.title);
      if (m) {
        score += m.score;
        positions.push(...m.positions);
      } else if (`${item.group} ${item.hint ?? ''} ${item.keywords ?? ''}`.toLowerCase().includes(word)) score += 4;
      else return;
    }
    score += item.boost ?? 0;
    const r = recent.indexOf(item.id);
    if (r >= 0) score += Math.max(1, 12 - r);
    out.push({ item, score, positions, recent: false, order });
  });
  out.sort((a, b) => b.score - a.score || a.order - b.order);
  return out.slice(0, LIMIT);
}

export function pushRecent(recent: string[], id: string): string[] {
  return [id, ...recent.filter((r) => r !== id)].slice(0, 20);
}
