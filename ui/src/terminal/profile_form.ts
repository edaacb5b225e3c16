// The input rules of the profile editor and the highlight-set editor, kept
// apart from the views so they can be checked on their own.

import { uuidv4 } from './uuid';
import type { HighlightRule, HighlightSet, TerminalProfile } from './types';

const numberOf = (text: string): number => (text.trim() === '' ? Number.NaN : Number(text));

export function parseFontSize(text: string): number {
  const n = numberOf(text);
  return Number.isFinite(n) && n !== 0 ? n : 0;
}

export function parseLineHeight(text: string): number {
  const n = numberOf(text);
  return Number.isFinite(n) && n !== 0 ? n : 1;
}

export function parseScrollback(text: string): number {
  const n = numberOf(text);
  return Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0;
}

export function isHexColour(text: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(text);
}

export const PALETTE_NAMES = [
  'Black', 'Red', 'Green', 'Yellow', 'Blue', 'Magenta', 'Cyan', 'White',
  'Bright Black', 'Bright Red', 'Bright Green', 'Bright Yellow', 'Bright Blue', 'Bright Magenta', 'Bright Cyan', 'Bright White',
];

function copyProfile(p: TerminalProfile): TerminalProfile {
  return { ...p, palette: [...p.palette], highlightSets: [...p.highlightSets] };
}

// A new profile starts from the default one (or the first).
export function newProfile(profiles: readonly TerminalProfile[], base: TerminalProfile): TerminalProfile {
  const from = profiles.find((p) => p.isDefault) ?? profiles[0] ?? base;
  return { ...copyProfile(from), id: uuidv4(), name: 'New profile', isDefault: false };
}

export function duplicateProfile(p: TerminalProfile): TerminalProfile {
  return { ...copyProfile(p), id: uuidv4(), name: `${p.name} copy`, isDefault: false };
}

// Checking a set adds it and keeps the profile's list in the order of the stored sets.
export function chooseSet(chosen: readonly string[], setId: string, on: boolean, stored: readonly HighlightSet[]): string[] {
  if (!on) return chosen.filter((id) => id !== setId);
  if (chosen.includes(setId)) return [...chosen];
  const order = new Map(stored.map((s, i) => [s.id, i]));
  const next = [...chosen, setId];
  // Ids no longer stored keep their place at the end, in their old order.
  return next
    .map((id, i) => ({ id, key: order.get(id) ?? stored.length + i }))
    .sort((a, b) => a.key - b.key)
    .map((x) => x.id);
}

export function ruleCount(n: number): string {
  return `${n} ${n === 1 ? 'rule' : 'rules'}`;
}

export function newRule(): HighlightRule {
  return {
    id: uuidv4(),
    pattern: '',
    ignoreCase: true,
    enabled: true,
    style: { foreground: 'ansi:11', background: null, bold: false, italic: false, underline: false },
  };
}

export function newSet(): HighlightSet {
  return { id: '', name: 'My rules', builtin: false, rules: [newRule()] };
}

export function copySet(set: HighlightSet): HighlightSet {
  return {
    id: '',
    name: `${set.name} (copy)`,
    builtin: false,
    rules: set.rules.map((r) => ({ ...r, id: uuidv4(), style: { ...r.style } })),
  };
}

// The engine's message for a bad pattern, without the prefix and the
// pattern that the webview puts around it.
export function patternMessage(message: string): string {
  let text = message.replace(/^Invalid regular expression: /, '');
  // "/pattern/flags: reason" → "reason"
  const m = /^\/.*\/[a-z]*: (.*)$/s.exec(text);
  if (m) text = m[1]!;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function upperFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// The six sample lines of the previews.
export const SAMPLE_LINES = [
  '2025-03-14 09:26:53 GET /api/v1/status 200 12ms',
  'Mar 14 09:27:01 web1 sshd[2211]: Failed password for root from 203.0.113.7 port 52144 ssh2',
  'WARNING: certificate expires soon, see https://example.com/renew',
  'eth0: link up, ether 52:54:00:12:34:56, inet6 fe80::5054:ff:fe12:3456/64',
  'ERROR: cannot open /var/log/app/error.log (see ~/deploy/run.sh)',
  '● nginx.service - active (running) since Fri 2025-03-14 08:00:02 UTC',
];
