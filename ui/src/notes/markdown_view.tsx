// Renders parsed Markdown as React elements. Links open only after the
// confirmation below, and only http and https targets.

import type { ReactNode } from 'react';

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { confirmDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { type Block, type Inline, parseBlocks } from './markdown';

function plain(nodes: Inline[]): string {
  return nodes
    .map((n) => (n.t === 'text' || n.t === 'code' ? n.text : n.t === 'br' ? '\n' : n.t === 'image' ? n.alt : 'children' in n ? plain(n.children) : ''))
    .join('');
}

export async function openNoteLink(label: string, href: string): Promise<void> {
  const ok = await confirmDialog({
    title: 'Open link?',
    message: label === href ? 'Open this link from the note in your browser?' : `Open "${label}" from this note in your browser?`,
    detail: href,
    confirm: 'Open link',
  });
  if (!ok) return;
  try {
    await platform().openExternal(href);
  } catch (error) {
    toast.error(`Could not open the link: ${errorMessage(error)}`);
  }
}

function LinkTo({ href, target, label, children }: { href: string | null; target: string; label: string; children: ReactNode }) {
  if (!href) return <span className="dead-link" title={`Only http and https links can be opened (${target})`}>{children}</span>;
  return (
    <a
      href={href}
      title={href}
      onClick={(e) => {
        e.preventDefault();
        void openNoteLink(label, href);
      }}
    >
      {children}
    </a>
  );
}

function inlines(nodes: Inline[]): ReactNode[] {
  return nodes.map((n, k) => {
    switch (n.t) {
      case 'text':
        return n.text;
      case 'br':
        return <br key={k} />;
      case 'code':
        return <code key={k}>{n.text}</code>;
      case 'em':
        return <em key={k}>{inlines(n.children)}</em>;
      case 'strong':
        return <strong key={k}>{inlines(n.children)}</strong>;
      case 'strongEm':
        return (
          <strong key={k}>
            <em>{inlines(n.children)}</em>
          </strong>
        );
      case 'del':
        return <del key={k}>{inlines(n.children)}</del>;
      case 'link':
        return (
          <LinkTo key={k} href={n.href} target={n.target} label={plain(n.children)}>
            {inlines(n.children)}
          </LinkTo>
        );
      case 'image': {
        const text = `[image: ${n.alt || 'image'}]`;
        return n.href ? (
          <LinkTo key={k} href={n.href} target={n.target} label={n.alt || 'image'}>
            {text}
          </LinkTo>
        ) : (
          text
        );
      }
    }
  });
}

function blocks(list: Block[], tight = false): ReactNode[] {
  return list.map((b, k) => {
    switch (b.t) {
      case 'p':
        return tight ? <span key={k}>{inlines(b.children)}</span> : <p key={k}>{inlines(b.children)}</p>;
      case 'h': {
        const Tag = `h${Math.min(6, b.level + 2)}` as 'h3';
        return <Tag key={k}>{inlines(b.children)}</Tag>;
      }
      case 'code':
        return (
          <pre key={k} data-lang={b.lang ?? undefined}>
            <code>{b.text}</code>
          </pre>
        );
      case 'hr':
        return <hr key={k} />;
      case 'quote':
        return <blockquote key={k}>{blocks(b.children)}</blockquote>;
      case 'list': {
        const items = b.items.map((it, j) => (
          <li key={j} className={it.task ? 'task' : undefined}>
            {it.task && (
              <span className="task-box" role="img" aria-label={it.task === 'done' ? 'Done' : 'Not done'}>
                {it.task === 'done' ? '☑' : '☐'}
              </span>
            )}
            {blocks(it.children, b.tight)}
          </li>
        ));
        return b.ordered ? (
          <ol key={k} start={b.start !== 1 ? b.start : undefined} className={b.tight ? 'tight' : undefined}>
            {items}
          </ol>
        ) : (
          <ul key={k} className={b.tight ? 'tight' : undefined}>
            {items}
          </ul>
        );
      }
      case 'table':
        return (
          <table key={k}>
            <thead>
              <tr>
                {b.head.map((c, j) => (
                  <th key={j} style={b.align[j] ? { textAlign: b.align[j]! } : undefined}>
                    {inlines(c)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((r, j) => (
                <tr key={j}>
                  {r.map((c, x) => (
                    <td key={x} style={b.align[x] ? { textAlign: b.align[x]! } : undefined}>
                      {inlines(c)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        );
    }
  });
}

export function Markdown({ text }: { text: string }) {
  return <div className="markdown">{blocks(parseBlocks(text))}</div>;
}
