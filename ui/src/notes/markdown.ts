// The Markdown subset of notes, parsed into a small tree that the view
// renders with React elements only: no HTML from a note is ever inserted,
// and only http and https links are usable.

export type Inline =
  | { t: 'text'; text: string }
  | { t: 'br' }
  | { t: 'code'; text: string }
  | { t: 'em' | 'strong' | 'strongEm' | 'del'; children: Inline[] }
  | { t: 'link'; href: string | null; target: string; children: Inline[] }
  | { t: 'image'; href: string | null; target: string; alt: string };

export type Block =
  | { t: 'p'; children: Inline[] }
  | { t: 'h'; level: number; children: Inline[] }
  | { t: 'code'; lang: string | null; text: string }
  | { t: 'hr' }
  | { t: 'quote'; children: Block[] }
  | { t: 'list'; ordered: boolean; start: number; tight: boolean; items: ListItem[] }
  | { t: 'table'; align: Array<'left' | 'right' | 'center' | null>; head: Inline[][]; rows: Inline[][][] };

export interface ListItem {
  task: 'done' | 'open' | null;
  children: Block[];
}

const MAX_DEPTH = 12;

// A link target is usable when it parses as http or https.
export function usableUrl(target: string): string | null {
  const t = target.trim();
  if (!/^https?:\/\//i.test(t)) return null;
  try {
    return new URL(t).href;
  } catch {
    return null;
  }
}

function expandTabs(line: string): string {
  const m = /^[ \t]*/.exec(line)![0];
  if (!m.includes('\t')) return line;
  let col = 0;
  for (const ch of m) col = ch === '\t' ? col + 4 - (col % 4) : col + 1;
  return ' '.repeat(col) + line.slice(m.length);
}

const isBlank = (l: string) => l.trim() === '';
const FENCE = /^( {0,3})(`{3,}|~{3,})[ \t]*([^`\s]*)[^`]*$/;
const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE = /^ {0,3}> ?/;
const ITEM = /^( {0,3})([-*+]|\d{1,9}[.)])([ \t]+|$)(.*)$/;

function isItem(line: string) {
  return ITEM.exec(line);
}

function interrupts(line: string): boolean {
  if (FENCE.test(line) || HEADING.test(line) || BREAK.test(line) || QUOTE.test(line)) return true;
  const m = isItem(line);
  if (!m || m[4]!.trim() === '') return false;
  const marker = m[2]!;
  return /^[-*+]$/.test(marker) || /^1[.)]$/.test(marker);
}

function splitCells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  const cells: string[] = [];
  let cur = '';
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '\\' && s[i + 1] === '|') {
      cur += '|';
      i++;
    } else if (s[i] === '|') {
      cells.push(cur.trim());
      cur = '';
    } else cur += s[i];
  }
  cells.push(cur.trim());
  return cells;
}

function delimiterRow(line: string): Array<'left' | 'right' | 'center' | null> | null {
  if (!line.includes('-')) return null;
  const cells = splitCells(line);
  const out: Array<'left' | 'right' | 'center' | null> = [];
  for (const c of cells) {
    if (!/^:?-+:?$/.test(c)) return null;
    const l = c.startsWith(':');
    const r = c.endsWith(':');
    out.push(l && r ? 'center' : r ? 'right' : l ? 'left' : null);
  }
  return out;
}

function startsTable(lines: string[], i: number): boolean {
  const head = lines[i];
  const delim = lines[i + 1];
  if (head === undefined || delim === undefined || !head.includes('|')) return false;
  const d = delimiterRow(delim);
  return d !== null && d.length === splitCells(head).length;
}

export function parseBlocks(text: string, depth = 0): Block[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n').map(expandTabs);
  return readBlocks(lines, depth);
}

function readBlocks(lines: string[], depth: number): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (isBlank(line)) {
      i++;
      continue;
    }
    if (depth >= MAX_DEPTH) {
      blocks.push({ t: 'code', lang: null, text: lines.slice(i).join('\n') });
      break;
    }
    let m: RegExpExecArray | null;
    if ((m = FENCE.exec(line))) {
      const indent = m[1]!.length;
      const fence = m[2]!;
      const body: string[] = [];
      i++;
      while (i < lines.length) {
        const close = /^( {0,3})(`{3,}|~{3,})[ \t]*$/.exec(lines[i]!);
        if (close && close[2]![0] === fence[0] && close[2]!.length >= fence.length) {
          i++;
          break;
        }
        body.push(lines[i]!.replace(new RegExp(`^ {0,${indent}}`), ''));
        i++;
      }
      blocks.push({ t: 'code', lang: m[3] || null, text: body.join('\n') });
      continue;
    }
    if ((m = HEADING.exec(line))) {
      blocks.push({ t: 'h', level: m[1]!.length, children: parseInline(m[2] ?? '', depth) });
      i++;
      continue;
    }
    if (BREAK.test(line)) {
      blocks.push({ t: 'hr' });
      i++;
      continue;
    }
    if (QUOTE.test(line)) {
      const body: string[] = [];
      while (i < lines.length && !isBlank(lines[i]!)) {
        const l = lines[i]!;
        if (QUOTE.test(l)) body.push(l.replace(QUOTE, ''));
        else if (!interrupts(l)) body.push(l);
        else break;
        i++;
      }
      blocks.push({ t: 'quote', children: readBlocks(body, depth + 1) });
      continue;
    }
    if (isItem(line)) {
      i = readList(lines, i, depth, blocks);
      continue;
    }
    if (startsTable(lines, i)) {
      const head = splitCells(line);
      const align = delimiterRow(lines[i + 1]!)!;
      const rows: Inline[][][] = [];
      i += 2;
      while (i < lines.length && !isBlank(lines[i]!) && lines[i]!.includes('|') && !interrupts(lines[i]!)) {
        const cells = splitCells(lines[i]!).slice(0, head.length);
        while (cells.length < head.length) cells.push('');
        rows.push(cells.map((c) => parseInline(c, depth)));
        i++;
      }
      blocks.push({ t: 'table', align, head: head.map((c) => parseInline(c, depth)), rows });
      continue;
    }
    if (/^( {4}|\t)/.test(line)) {
      const body: string[] = [];
      while (i < lines.length && (/^ {4}/.test(lines[i]!) || isBlank(lines[i]!))) {
        body.push(lines[i]!.slice(4));
        i++;
      }
      while (body.length && isBlank(body[body.length - 1]!)) body.pop();
      blocks.push({ t: 'code', lang: null, text: body.join('\n') });
      continue;
    }
    const para: string[] = [line.trim()];
    i++;
    while (i < lines.length && !isBlank(lines[i]!) && !interrupts(lines[i]!) && !startsTable(lines, i)) {
      para.push(lines[i]!.trim());
      i++;
    }
    blocks.push({ t: 'p', children: parseInline(para.join('\n'), depth) });
  }
  return blocks;
}

function readList(lines: string[], start: number, depth: number, out: Block[]): number {
  const first = isItem(lines[start]!)!;
  const marker = first[2]!;
  const ordered = /\d/.test(marker);
  const kindChar = ordered ? marker.slice(-1) : marker;
  const items: ListItem[] = [];
  let i = start;
  while (i < lines.length) {
    const m = isItem(lines[i]!);
    if (!m) break;
    const mk = m[2]!;
    if ((ordered ? mk.slice(-1) : mk) !== kindChar || /\d/.test(mk) !== ordered) break;
    let blanks = m[3]!.length;
    let content = m[4]!;
    if (blanks > 4) {
      content = ' '.repeat(blanks - 1) + content;
      blanks = 1;
    }
    const indent = m[1]!.length + mk.length + Math.max(blanks, 1);
    const body = [content];
    i++;
    while (i < lines.length) {
      const l = lines[i]!;
      if (isBlank(l)) {
        let j = i;
        while (j < lines.length && isBlank(lines[j]!)) j++;
        if (j < lines.length && /^ */.exec(lines[j]!)![0].length >= indent) {
          for (; i < j; i++) body.push('');
          continue;
        }
        break;
      }
      if (/^ */.exec(l)![0].length >= indent) body.push(l.slice(indent));
      else if (!isBlank(body[body.length - 1]!) && !isItem(l) && !interrupts(l)) body.push(l.trim());
      else break;
      i++;
    }
    let task: ListItem['task'] = null;
    const tm = /^\[([ xX])\](?:[ \t]+|$)/.exec(body[0]!);
    if (tm) {
      task = tm[1] === ' ' ? 'open' : 'done';
      body[0] = body[0]!.slice(tm[0].length);
    }
    items.push({ task, children: readBlocks(body, depth + 1) });
    let j = i;
    while (j < lines.length && isBlank(lines[j]!)) j++;
    const next = j < lines.length ? isItem(lines[j]!) : null;
    if (!next || next[1]!.length >= 4) break;
    i = j;
  }
  const tight = items.every((it) => it.children.length <= 1 || it.children.slice(1).every((b) => b.t === 'list'));
  out.push({ t: 'list', ordered, start: ordered ? parseInt(marker, 10) : 1, tight, items });
  return i;
}

const ESCAPABLE = new Set('\\`*_{}[]()#+-.!|~<>"\''.split(''));

export function parseInline(text: string, depth = 0): Inline[] {
  const out: Inline[] = [];
  let buf = '';
  const flush = () => {
    if (!buf) return;
    const parts = buf.split('\n');
    parts.forEach((p, k) => {
      if (k > 0) out.push({ t: 'br' });
      if (p) out.push({ t: 'text', text: p });
    });
    buf = '';
  };
  if (depth >= MAX_DEPTH) {
    buf = text.replace(/\\(.)/g, (m, c: string) => (ESCAPABLE.has(c) ? c : m));
    flush();
    return out;
  }
  const deadCode = new Set<number>();
  const deadDelims = new Set<string>();
  let linksDead = false;
  let i = 0;
  while (i < text.length) {
    const ch = text[i]!;
    if (ch === '\\' && i + 1 < text.length && ESCAPABLE.has(text[i + 1]!)) {
      buf += text[i + 1];
      i += 2;
      continue;
    }
    if (ch === '`') {
      let n = 1;
      while (text[i + n] === '`') n++;
      if (!deadCode.has(n)) {
        const close = findRun(text, i + n, n);
        if (close >= 0) {
          flush();
          let code = text.slice(i + n, close).replace(/\n/g, ' ');
          if (code.length > 2 && code.startsWith(' ') && code.endsWith(' ') && code.trim() !== '') code = code.slice(1, -1);
          out.push({ t: 'code', text: code });
          i = close + n;
          continue;
        }
        deadCode.add(n);
      }
      buf += text.slice(i, i + n);
      i += n;
      continue;
    }
    if (ch === '<') {
      const m = /^<(https?:\/\/[^\s<>]+)>/i.exec(text.slice(i));
      if (m) {
        flush();
        out.push({ t: 'link', href: usableUrl(m[1]!), target: m[1]!, children: [{ t: 'text', text: m[1]! }] });
        i += m[0].length;
        continue;
      }
    }
    if (!linksDead && (ch === '[' || (ch === '!' && text[i + 1] === '['))) {
      const image = ch === '!';
      const found = findLink(text, image ? i + 1 : i);
      if (found) {
        flush();
        const href = usableUrl(found.dest);
        if (image) out.push({ t: 'image', href, target: found.dest, alt: found.label });
        else out.push({ t: 'link', href, target: found.dest, children: parseInline(found.label, depth + 1) });
        i = found.end;
        continue;
      }
      if (!text.includes('](', i)) linksDead = true;
    }
    if ((ch === '*' || ch === '_' || ch === '~') && !deadDelims.has(ch)) {
      let n = 1;
      while (text[i + n] === ch) n++;
      const prev = text[i - 1] ?? '';
      const valid =
        (ch === '~' ? n === 2 : n <= 3) &&
        i + n < text.length &&
        !/\s/.test(text[i + n]!) &&
        !(ch === '_' && /[\p{L}\p{N}]/u.test(prev));
      if (valid) {
        const close = findCloser(text, i + n, ch, n);
        if (close >= 0) {
          flush();
          const children = parseInline(text.slice(i + n, close), depth + 1);
          const t = ch === '~' ? 'del' : n === 1 ? 'em' : n === 2 ? 'strong' : 'strongEm';
          out.push({ t, children });
          i = close + n;
          continue;
        }
        deadDelims.add(ch);
      }
      buf += text.slice(i, i + n);
      i += n;
      continue;
    }
    if ((ch === 'h' || ch === 'H') && !/[\p{L}\p{N}]/u.test(text[i - 1] ?? '')) {
      const m = /^https?:\/\/[^\s<>]+/i.exec(text.slice(i));
      if (m) {
        const url = trimBareUrl(m[0]);
        flush();
        out.push({ t: 'link', href: usableUrl(url), target: url, children: [{ t: 'text', text: url }] });
        i += url.length;
        continue;
      }
    }
    buf += ch;
    i++;
  }
  flush();
  return out;
}

function findRun(text: string, from: number, n: number): number {
  let i = from;
  while (i < text.length) {
    if (text[i] === '`') {
      let k = 1;
      while (text[i + k] === '`') k++;
      if (k === n) return i;
      i += k;
    } else i++;
  }
  return -1;
}

function findCloser(text: string, from: number, ch: string, n: number): number {
  for (let i = from + 1; i <= text.length - n; i++) {
    if (text.slice(i, i + n) !== ch.repeat(n)) continue;
    const before = text[i - 1]!;
    const after = text[i + n] ?? '';
    if (/\s/.test(before) || before === ch || after === ch) continue;
    if (ch === '_' && /[\p{L}\p{N}]/u.test(after)) continue;
    return i;
  }
  return -1;
}

function findLink(text: string, open: number): { label: string; dest: string; end: number } | null {
  let depth = 0;
  const limit = Math.min(text.length, open + 500);
  for (let i = open; i < limit; i++) {
    const c = text[i]!;
    if (c === '\\') {
      i++;
      continue;
    }
    if (c === '`') {
      let n = 1;
      while (text[i + n] === '`') n++;
      const close = findRun(text, i + n, n);
      if (close >= 0) i = close + n - 1;
      continue;
    }
    if (c === '[') depth++;
    else if (c === ']') {
      depth--;
      if (depth > 0) continue;
      if (text[i + 1] !== '(') return null;
      let p = 0;
      for (let j = i + 1; j < text.length; j++) {
        const d = text[j]!;
        if (d === '\n') return null;
        if (d === '(') p++;
        else if (d === ')') {
          p--;
          if (p === 0) {
            let dest = text.slice(i + 2, j).trim();
            dest = dest.replace(/\s+["'(].*$/, '');
            if (dest.startsWith('<') && dest.endsWith('>')) dest = dest.slice(1, -1);
            return { label: text.slice(open + 1, i), dest, end: j + 1 };
          }
        }
      }
      return null;
    }
  }
  return null;
}

function trimBareUrl(url: string): string {
  let u = url;
  for (;;) {
    const last = u[u.length - 1];
    if (last && '.,:;!?"\'*_~'.includes(last)) u = u.slice(0, -1);
    else if (last === ')') {
      const opens = (u.match(/\(/g) ?? []).length;
      const closes = (u.match(/\)/g) ?? []).length;
      if (closes > opens) u = u.slice(0, -1);
      else break;
    } else break;
  }
  return u;
}
