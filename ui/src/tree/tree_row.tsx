// One row of the inventory tree: a group with its fold button, its host
// count and its menu button, or a host with its login, tags, marks, service
// links and Connect button.

import type { HTMLAttributes } from 'react';

import type { Host } from '../base/api/types';
import { openMenuAt } from '../base/ui/menu';
import { treeHostMarks, treeNodeMarks } from '../base/main_view_slots';
import { connectHosts, openServiceLink, serviceLinks } from './actions';
import { effectiveUsername, type TreeIndex } from './tree_index';
import { hostCount, matchRange, type Row } from './tree_rows';

function Highlight({ text, search }: { text: string; search: string }) {
  const range = matchRange(text, search);
  if (!range) return <>{text}</>;
  return (
    <>
      {text.slice(0, range[0])}
      <mark>{text.slice(range[0], range[1])}</mark>
      {text.slice(range[1])}
    </>
  );
}

function loginText(username: string, host: Host): string {
  const port = Number(host.port) !== 22 ? `:${host.port}` : '';
  return username ? `${username}@${host.address}${port}` : `${host.address}${port}`;
}

// What every row has: its key, its place in the tree and its handlers.
export type RowAttrs = HTMLAttributes<HTMLDivElement> & { 'data-key': string };

interface RowViewProps {
  attrs: RowAttrs;
  index: TreeIndex;
  search: string;
  // Found by its notes rather than its name.
  inNotes: boolean;
  isSel: boolean;
  dropClass: string;
}

export function GroupRow({ row, attrs, index, search, inNotes, isSel, dropClass, folded, setFold, openMenu }: RowViewProps & {
  row: Extract<Row, { kind: 'group' }>;
  folded: boolean;
  setFold(groupId: string, fold: boolean): void;
  openMenu(at: Element): void;
}) {
  const g = row.group;
  const color = typeof g.color === 'string' ? g.color : undefined;
  return (
    <div
      {...attrs}
      aria-expanded={!folded}
      aria-label={inNotes ? `${g.name}, found in notes` : g.name}
      className={`tree-row group-row${isSel ? ' selected' : ''}${dropClass}`}
    >
      <button
        type="button"
        tabIndex={-1}
        className={`fold${folded ? ' folded' : ''}`}
        aria-label={folded ? `Expand ${g.name}` : `Collapse ${g.name}`}
        onClick={(e) => {
          e.stopPropagation();
          setFold(g.id, !folded);
        }}
      >
        ▾
      </button>
      <svg className="folder" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" style={color ? { color } : undefined}>
        <path fill="currentColor" d="M1 3h5l1.5 1.5H15V13H1V3Z" />
      </svg>
      <span className="row-name">
        <Highlight text={g.name} search={search} />
      </span>
      {inNotes && <span className="chip notes-chip">in notes</span>}
      {treeNodeMarks.map((Mark, i) => (
        <Mark key={i} node={{ kind: 'group', id: g.id }} record={g} />
      ))}
      <span className="row-count">{hostCount(index, g.id)}</span>
      <button
        type="button"
        tabIndex={-1}
        className="row-more"
        aria-label={`More actions for group ${g.name}`}
        title={`More actions for group ${g.name}`}
        onClick={(e) => {
          e.stopPropagation();
          openMenu(e.currentTarget);
        }}
      >
        ⋯
      </button>
    </div>
  );
}

export function HostRow({ row, attrs, index, search, inNotes, isSel, dropClass }: RowViewProps & { row: Extract<Row, { kind: 'host' }> }) {
  const h = row.host;
  const tags = Array.isArray(h.tags) ? (h.tags as string[]) : [];
  const links = serviceLinks(h);
  const color = typeof h.color === 'string' ? h.color : undefined;
  return (
    <div
      {...attrs}
      aria-label={inNotes ? `${h.name}, found in notes` : h.name}
      className={`tree-row host-row${isSel ? ' selected' : ''}${dropClass}`}
    >
      <span className="dot" style={color ? { background: color } : undefined} aria-hidden="true" />
      <span className="host-text">
        <span className="row-name">
          <Highlight text={h.name} search={search} />
        </span>
        <span className="row-login">{loginText(effectiveUsername(index, h), h)}</span>
      </span>
      <button
        type="button"
        tabIndex={-1}
        className="row-connect"
        aria-label={`Connect to ${h.name}`}
        title="Connect"
        onClick={(e) => {
          e.stopPropagation();
          connectHosts([h]);
        }}
      >
        Connect
      </button>
      <span className="row-marks">
        {inNotes ? (
          <span className="chip notes-chip">in notes</span>
        ) : (
          tags.length > 0 && (
            <span className="row-tags">
              {tags.slice(0, 2).map((t) => (
                <span key={t} className="chip">
                  {t}
                </span>
              ))}
              {tags.length > 2 && <span className="chip">+{tags.length - 2}</span>}
            </span>
          )
        )}
        {treeNodeMarks.map((Mark, i) => (
          <Mark key={i} node={{ kind: 'host', id: h.id }} record={h} />
        ))}
        {treeHostMarks.map((Mark, i) => (
          <Mark key={i} host={h} />
        ))}
        {links.length > 0 && (
          <button
            type="button"
            tabIndex={-1}
            className="row-mark"
            aria-label={links.length === 1 ? `Open ${links[0]!.label}` : `Service links of ${h.name}`}
            title={links.length === 1 ? links[0]!.url : `Service links of ${h.name}`}
            onClick={(e) => {
              e.stopPropagation();
              if (links.length === 1) void openServiceLink(links[0]!);
              else
                openMenuAt(
                  e.currentTarget,
                  `Service links of ${h.name}`,
                  links.map((l) => ({ label: `Open ${l.label}`, hint: l.url, onSelect: () => void openServiceLink(l) })),
                );
            }}
          >
            ↗
          </button>
        )}
      </span>
    </div>
  );
}
