// A file pane's table of entries: the column heads that sort it, and only
// the rows in view drawn, each with its selection, its drag and drop and
// its name's field while it is renamed in place.

import type { KeyboardEvent, MouseEvent, RefObject } from 'react';

import type { RowSlice } from '../base/ui/windowed';
import { NameEditor } from './file_dialogs';
import type { PaneSelection } from './pane_selection';
import type { PaneTransfers } from './pane_transfers';
import { formatSize, formatTime, ownerText, permissionLetters } from './paths';
import { nextSort, type SortKey, type SortOrder } from './sorting';
import type { FsEntry } from './types';

const COLUMNS: Array<[SortKey, string]> = [
  ['name', 'Name'],
  ['size', 'Size'],
  ['modified', 'Modified'],
  ['mode', 'Permissions'],
  ['owner', 'Owner'],
];

// Every entry row is this tall (the CSS holds it), so only the rows in
// view need drawing.
export const FILE_ROW_HEIGHT = 22;

// The room of the rows not drawn, above or below the drawn ones.
function RowRoom({ height }: { height: number }) {
  return (
    <tr className="file-list-room" aria-hidden="true">
      <td colSpan={COLUMNS.length} style={{ height, padding: 0 }} />
    </tr>
  );
}

export interface FileListProps {
  listRef: RefObject<HTMLTableElement | null>;
  folder: string;
  entries: FsEntry[];
  order: string[];
  slice: RowSlice;
  sort: SortOrder;
  setSort(next: (was: SortOrder) => SortOrder): void;
  picked: PaneSelection;
  xfer: PaneTransfers;
  // The entry whose name is being edited in place.
  editing: string | null;
  onRename(entry: FsEntry, name: string): void;
  onCancelRename(): void;
  onKeyDown(e: KeyboardEvent<HTMLTableElement>): void;
  onActivate(entry: FsEntry): void;
  onRowMenu(e: MouseEvent, entry: FsEntry): void;
}

export function FileList(props: FileListProps) {
  const { listRef, folder, entries, order, slice, sort, setSort, picked, xfer, editing } = props;
  const { sel, setSel, selectedSet } = picked;
  return (
    <table ref={listRef} className="file-list" tabIndex={0} onKeyDown={props.onKeyDown} aria-label={`Folder ${folder}`}
      aria-multiselectable="true"
      onFocus={(e) => {
        if (e.target === e.currentTarget && sel.selected.length === 0 && sel.cursor === null && order[0]) {
          setSel((s) => ({ ...s, cursor: order[0]! }));
        }
      }}>
      <thead>
        <tr>
          {COLUMNS.map(([key, title]) => (
            <th key={key} aria-sort={sort.key === key ? (sort.asc ? 'ascending' : 'descending') : 'none'}>
              <button type="button" className="file-sort" onClick={() => setSort((s) => nextSort(s, key))}>
                {title}
                {sort.key === key && <span aria-hidden="true">{sort.asc ? ' ▲' : ' ▼'}</span>}
              </button>
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {slice.above > 0 && <RowRoom height={slice.above} />}
        {entries.slice(slice.first, slice.last).map((e) => (
          <tr key={e.path} data-path={e.path}
            className={`${selectedSet.has(e.path) ? 'selected' : ''}${e.path === sel.cursor ? ' cursor' : ''}${xfer.rowClass(e.path)}`}
            {...xfer.rowDrag(e)}
            aria-selected={selectedSet.has(e.path)}
            onClick={(ev) => picked.onRowClick(ev, e)} onDoubleClick={() => props.onActivate(e)} onContextMenu={(ev) => props.onRowMenu(ev, e)}>
            <td className={`file-name kind-${e.kind}${e.linkToDir ? ' link-to-dir' : ''}`}>
              {editing === e.path ? (
                <NameEditor entry={e} onDone={(name) => props.onRename(e, name)} onCancel={props.onCancelRename} />
              ) : (
                `${e.name}${e.kind === 'symlink' ? ' →' : ''}`
              )}
            </td>
            <td className="num">{e.kind === 'file' || (e.kind === 'symlink' && !e.linkToDir) ? formatSize(e.size) : ''}</td>
            <td>{formatTime(e.modified)}</td>
            <td className="mono">{permissionLetters(e.mode)}</td>
            <td>{ownerText(e.owner, e.group, e.uid, e.gid)}</td>
          </tr>
        ))}
        {slice.below > 0 && <RowRoom height={slice.below} />}
      </tbody>
    </table>
  );
}
