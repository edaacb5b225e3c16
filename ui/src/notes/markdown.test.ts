import { describe, expect, it } from 'vitest';

import { type Block, parseBlocks, parseInline } from './markdown';
import { firstLine, noteSize, normalizeNote } from './note_text';

describe('inline Markdown', () => {
  it('shows a non-http link as plain text that names its target', () => {
    expect(parseInline('[a](file:x)')).toEqual([{ t: 'link', href: null, target: 'file:x', children: [{ t: 'text', text: 'a' }] }]);
  });

  it('keeps balanced parentheses in a bare link and leaves trailing punctuation out', () => {
    const nodes = parseInline('see https://wiki.lan/a_(b)).');
    expect(nodes).toEqual([
      { t: 'text', text: 'see ' },
      { t: 'link', href: 'https://wiki.lan/a_(b)', target: 'https://wiki.lan/a_(b)', children: [{ t: 'text', text: 'https://wiki.lan/a_(b)' }] },
      { t: 'text', text: ').' },
    ]);
  });

  it('does not emphasise inside snake_case words', () => {
    expect(parseInline('snake_case_name')).toEqual([{ t: 'text', text: 'snake_case_name' }]);
  });

  it('emphasises "*a *b*" as "a *b"', () => {
    expect(parseInline('*a *b*')).toEqual([{ t: 'em', children: [{ t: 'text', text: 'a *b' }] }]);
  });

  it.each([
    ['**bold**', [{ t: 'strong', children: [{ t: 'text', text: 'bold' }] }]],
    ['~~gone~~', [{ t: 'del', children: [{ t: 'text', text: 'gone' }] }]],
    ['`a  b`', [{ t: 'code', text: 'a  b' }]],
    ['`` ` ``', [{ t: 'code', text: '`' }]],
    ['\\*not\\*', [{ t: 'text', text: '*not*' }]],
    ['<https://x.lan/>', [{ t: 'link', href: 'https://x.lan/', target: 'https://x.lan/', children: [{ t: 'text', text: 'https://x.lan/' }] }]],
    ['![logo](https://x.lan/l.png)', [{ t: 'image', href: 'https://x.lan/l.png', target: 'https://x.lan/l.png', alt: 'logo' }]],
    ['<script>alert(1)</script>', [{ t: 'text', text: '<script>alert(1)</script>' }]],
    ['[x](javascript:alert(1))', [{ t: 'link', href: null, target: 'javascript:alert(1)', children: [{ t: 'text', text: 'x' }] }]],
  ])('%s', (text, nodes) => {
    expect(parseInline(text)).toEqual(nodes);
  });
});

describe('block Markdown', () => {
  it('reads headings, fences, lists with tasks and tables', () => {
    const blocks = parseBlocks('# Runbook\n\n```sh\nsudo systemctl restart nginx\n```\n\n- [x] backup\n- [ ] upgrade\n\n| a | b |\n|:-|-:|\n| 1 | 2 |');
    expect(blocks.map((b) => b.t)).toEqual(['h', 'code', 'list', 'table']);
    expect(blocks[1]).toEqual({ t: 'code', lang: 'sh', text: 'sudo systemctl restart nginx' });
    const list = blocks[2] as Extract<Block, { t: 'list' }>;
    expect(list.items.map((i) => i.task)).toEqual(['done', 'open']);
    expect(list.tight).toBe(true);
    expect((blocks[3] as Extract<Block, { t: 'table' }>).align).toEqual(['left', 'right']);
  });

  it('keeps the start number of an ordered list', () => {
    expect(parseBlocks('3. three\n4. four')[0]).toMatchObject({ t: 'list', ordered: true, start: 3 });
  });

  it('turns a quote nested twelve deep into a code block', () => {
    let block = parseBlocks(`${'>'.repeat(13)} deep`)[0]!;
    let levels = 0;
    while (block.t === 'quote') {
      levels++;
      block = block.children[0]!;
    }
    expect(levels).toBe(12);
    expect(block.t).toBe('code');
  });

  it('lets a bullet item interrupt a paragraph but not a number other than 1', () => {
    expect(parseBlocks('text\n- item').map((b) => b.t)).toEqual(['p', 'list']);
    expect(parseBlocks('text\n2. item').map((b) => b.t)).toEqual(['p']);
  });
});

describe('note text', () => {
  it.each([
    [1023, '1023 B'],
    [10_239, '10.0 KiB'],
    [10_240, '10 KiB'],
    [65_536, '64 KiB'],
    [65_537, '64 KiB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(noteSize(bytes)).toBe(text);
  });

  it('normalises line ends and trailing space, and blanks to null', () => {
    expect(normalizeNote('a\r\nb  \n\n')).toBe('a\nb');
    expect(normalizeNote(' \n\t')).toBeNull();
  });

  it('takes the first line without Markdown markers', () => {
    expect(firstLine('```\n\n## **Deploy** notes\nmore')).toBe('Deploy notes');
    expect(firstLine('- [ ] rotate `keys`')).toBe('rotate keys');
    expect(firstLine('x'.repeat(130))).toBe(`${'x'.repeat(120)}…`);
  });
});
