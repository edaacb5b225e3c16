// Plain-text helpers for notes: the size limit, normalising before saving,
// and the first line shown in tooltips.

export const NOTE_LIMIT = 65_536;
export const NOTE_NEAR = NOTE_LIMIT * 0.9;

export function noteBytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function noteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const kib = bytes / 1024;
  return kib < 10 ? `${kib.toFixed(1)} KiB` : `${Math.round(kib)} KiB`;
}

// Line feeds only, no trailing white space, and null for a blank note.
export function normalizeNote(text: string | null | undefined): string | null {
  if (text == null) return null;
  const t = text.replace(/\r\n?/g, '\n').replace(/\s+$/, '');
  return t.trim() === '' ? null : t;
}

export function firstLine(text: string | null | undefined): string {
  if (!text) return '';
  for (const raw of text.replace(/\r\n?/g, '\n').split('\n')) {
    if (/^\s{0,3}(`{3,}|~{3,})/.test(raw)) continue;
    let line = raw.trim();
    line = line.replace(/^#{1,6}(\s+|$)/, '');
    line = line.replace(/^(>\s?)+/, '');
    line = line.replace(/^([-*+]|\d{1,9}[.)])\s+(\[[ xX]\]\s*)?/, '');
    line = line.replace(/[*_~`]/g, '').trim();
    if (!line) continue;
    return line.length > 120 ? `${line.slice(0, 120)}…` : line;
  }
  return '';
}
