// The "Transfers" drawer under the work area and its status-bar button:
// every transfer of the engine's queue with its progress, speed and
// controls, a folder's files as one group row that opens to them. Only the
// rows in view are drawn, so the drawer costs the same for ten transfers
// as for ten thousand. Names and paths come from hosts and are shown as
// text.

import { type PointerEvent as ReactPointerEvent, useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';

import { formatBytes } from '../base/bytes';
import { useStore } from '../base/store';
import { useWindowedRows } from '../base/ui/windowed';
import {
  buttonTooltip, formatDuration, formatPercent, formatSpeed, headText, rowActions, stateLabel,
  transferPercent, transferredText, transferSecondsLeft,
} from './transfer_rules';
import {
  type DrawerRow, groupActions, groupCountsText, groupSecondsLeft, groupSpeed, groupState, leftOutText, leftOutWhy, type DrawerGroup,
  ROW_HEIGHT, rowsOf,
} from './transfer_groups';
import { indexOf } from './transfer_index';
import {
  clearFinishedTransfers, headSummary, runGroupAction, runTransferAction, setDrawerHeight, setDrawerOpen, toggleDrawer,
  transfersStore,
} from './transfer_store';
import type { TransferInfo } from './transfer_types';

function Bar({ percent, tone }: { percent: number; tone?: string }) {
  return (
    <span className={`transfer-bar${tone ? ` ${tone}` : ''}`} role="progressbar" aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={Math.floor(percent)}>
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

const toneOf = (state: string) =>
  state === 'failed' ? 'failed' : state === 'paused' ? 'paused' : state === 'done' ? 'done' : undefined;

// `stalled`: its batch's bytes stopped coming, so the speed it last
// reported no longer holds.
function TransferRow({ t, inGroup, stalled }: { t: TransferInfo; inGroup: boolean; stalled: boolean }) {
  const state = t.state.state;
  const actions = rowActions(t);
  const left = stalled ? null : transferSecondsLeft(t);
  const tone = toneOf(state);
  const problem = t.state.state === 'failed' ? t.state.error : t.note ?? null;
  return (
    <tr data-transfer={t.id} data-state={state} className={inGroup ? 'in-group' : undefined}>
      <td className="transfer-name" title={`${t.fromPath}\n→ ${t.toPath}`}>{t.name}</td>
      <td className="transfer-route" title={`${t.fromLabel}: ${t.fromPath}\n→ ${t.toLabel}: ${t.toPath}`}>
        {`${t.fromLabel} → ${t.toLabel}`}
      </td>
      <td><Bar percent={transferPercent(t)} tone={tone} /></td>
      <td className="num">{transferredText(t)}</td>
      <td className="num">{state === 'running' && !stalled ? formatSpeed(t.bytesPerSec) : ''}</td>
      <td className="num">{left !== null ? formatDuration(left) : ''}</td>
      <td className="transfer-state" title={problem ?? undefined}>
        {stateLabel(t)}
        {problem !== null && <span className={t.state.state === 'failed' ? 'field-error' : 'muted'}>{` · ${problem}`}</span>}
      </td>
      <td className="actions">
        {actions.pause && (
          <button type="button" className="button small" title="Pause this transfer" aria-label={`Pause ${t.name}`}
            onClick={() => void runTransferAction('pause', t)}>Pause</button>
        )}
        {actions.resume && (
          <button type="button" className="button small" title="Resume this transfer" aria-label={`Resume ${t.name}`}
            onClick={() => void runTransferAction('resume', t)}>Resume</button>
        )}
        {actions.retry && (
          <button type="button" className="button small" aria-label={`Retry ${t.name}`}
            title={t.resumable ? 'Retry this transfer. It picks up where it stopped.' : 'Retry this transfer from the start'}
            onClick={() => void runTransferAction('retry', t)}>Retry</button>
        )}
        {actions.cancel && (
          <button type="button" className="button small" title="Cancel this transfer" aria-label={`Cancel ${t.name}`}
            onClick={() => void runTransferAction('cancel', t)}>Cancel</button>
        )}
      </td>
    </tr>
  );
}

function GroupRow({ group, open, onToggle, measured, stalled }: {
  group: DrawerGroup; open: boolean; onToggle(): void; measured: number; stalled: boolean;
}) {
  const state = groupState(group);
  const speed = groupSpeed(group, measured, stalled);
  const left = groupSecondsLeft(group, speed);
  const actions = groupActions(group);
  const percent = group.size > 0 ? Math.min(100, (group.transferred / group.size) * 100) : state === 'done' ? 100 : 0;
  const route = `${group.fromLabel} → ${group.toLabel}`;
  const leftOut = leftOutText(group);
  const why = leftOutWhy(group);
  const label = `${group.name} (${group.total} files)`;
  return (
    <tr className="transfer-group" data-batch={group.batch} data-state={state}>
      <td className="transfer-name" title={label}>
        <button type="button" className="transfer-group-toggle" aria-expanded={open}
          aria-label={`${open ? 'Close' : 'Open'} ${group.name}`} title={open ? 'Hide its files' : 'Show its files'}
          onClick={onToggle}>{open ? '▾' : '▸'}</button>
        {label}
      </td>
      <td className="transfer-route" title={route}>{route}</td>
      <td><Bar percent={percent} tone={toneOf(state)} /></td>
      <td className="num">{`${formatBytes(group.transferred)} / ${formatBytes(group.size)}`}</td>
      <td className="num">{speed > 0 ? formatSpeed(speed) : ''}</td>
      <td className="num">{left !== null ? formatDuration(left) : ''}</td>
      <td className="transfer-state" title={leftOut || undefined}>
        <span className="transfer-group-counts">{groupCountsText(group)}</span>
        {why && <span className="transfer-left-out">{` (${why})`}</span>}
      </td>
      <td className="actions">
        {actions.pause && (
          <button type="button" className="button small" title="Pause every transfer of this folder"
            aria-label={`Pause ${group.name}`} onClick={() => void runGroupAction('pause', group.batch, group.name)}>Pause</button>
        )}
        {actions.resume && (
          <button type="button" className="button small" title="Resume every paused transfer of this folder"
            aria-label={`Resume ${group.name}`} onClick={() => void runGroupAction('resume', group.batch, group.name)}>Resume</button>
        )}
        {actions.retry && (
          <button type="button" className="button small" title="Retry the failed and cancelled transfers of this folder"
            aria-label={`Retry ${group.name}`} onClick={() => void runGroupAction('retry', group.batch, group.name)}>Retry</button>
        )}
        {actions.cancel && (
          <button type="button" className="button small" title="Cancel every unfinished transfer of this folder"
            aria-label={`Cancel ${group.name}`} onClick={() => void runGroupAction('cancel', group.batch, group.name)}>Cancel</button>
        )}
        {actions.clear && (
          <button type="button" className="button small"
            title="Removes this folder's done, skipped and cancelled transfers from the list. The files stay where they are."
            aria-label={`Clear ${group.name}`} onClick={() => void clearFinishedTransfers(group)}>Clear</button>
        )}
      </td>
    </tr>
  );
}

function rowKey(row: DrawerRow): string {
  return row.kind === 'group' ? `g:${row.group.batch}` : row.transfer.id;
}

// Dragging the top edge: the drawer grows as the pointer moves up.
function startResize(event: ReactPointerEvent, startHeight: number) {
  event.preventDefault();
  const startY = event.clientY;
  const move = (e: PointerEvent) => setDrawerHeight(startHeight - (e.clientY - startY));
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

export function TransferDrawerHost() {
  const open = useStore(transfersStore, (s) => s.open);
  const list = useStore(transfersStore, (s) => s.list);
  const height = useStore(transfersStore, (s) => s.height);
  const rates = useStore(transfersStore, (s) => s.rates);
  const [openGroups, setOpenGroups] = useState<ReadonlySet<string>>(() => new Set());
  // Worked out from the list's index: a change costs what it changed (and
  // what an open group shows), however many transfers are queued.
  const rows = useMemo(() => rowsOf(indexOf(list), openGroups), [list, openGroups]);
  const sum = useMemo(() => headSummary(list, rates), [list, rates]);
  // The drawer's own height bounds what can be in view.
  const view = useWindowedRows<HTMLDivElement>(rows.length, ROW_HEIGHT, height);
  // The drawer takes its room under the work area, above the status bar,
  // so nothing of the panes hides behind it.
  const [column, setColumn] = useState<Element | null>(null);
  useEffect(() => setColumn(document.querySelector('.main-view .sessions')), []);
  if (!open) return null;
  const anyFinished = sum.total - sum.active - sum.failed > 0;
  const toggle = (batch: string) =>
    setOpenGroups((was) => {
      const next = new Set(was);
      if (!next.delete(batch)) next.add(batch);
      return next;
    });
  const { slice } = view;
  const drawn = rows.slice(slice.first, slice.last);
  const drawer = (
    <aside className="transfer-drawer" aria-label="Transfers" style={{ height }}>
      <div className="transfer-drawer-edge" onPointerDown={(e) => startResize(e, height)} aria-hidden="true" />
      <header className="toolbar transfer-drawer-head">
        <h3>Transfers</h3>
        <span className="muted" title={headText(sum)}>{headText(sum)}</span>
        {sum.counted > 0 && (
          <>
            <Bar percent={sum.percent} />
            <span>{formatPercent(sum.percent)}</span>
          </>
        )}
        {sum.speed > 0 && <span>{formatSpeed(sum.speed)}</span>}
        {sum.secondsLeft !== null && sum.active > 0 && <span>{`${formatDuration(sum.secondsLeft)} left`}</span>}
        <span className="status-spacer" />
        <button type="button" className="button small" disabled={!anyFinished}
          title={anyFinished ? 'Removes done, skipped and cancelled transfers from this list. The files stay where they are.' : 'No finished transfers to clear'}
          onClick={() => void clearFinishedTransfers()}>
          Clear finished
        </button>
        <button type="button" className="icon-button" title="Hide the transfer list. Transfers keep running."
          aria-label="Hide the transfer list. Transfers keep running." onClick={() => setDrawerOpen(false)}>
          ✕
        </button>
      </header>
      <div className="transfer-drawer-body" ref={view.ref} onScroll={view.onScroll}>
        {rows.length === 0 ? (
          <p className="muted">No transfers. Drag files between panes, or use Upload and Download.</p>
        ) : (
          <div style={{ paddingTop: slice.above, paddingBottom: slice.below }}>
            <table className="data-table transfer-table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>From → To</th>
                  <th>Progress</th>
                  <th>Transferred</th>
                  <th>Speed</th>
                  <th>Time left</th>
                  <th>State</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {drawn.map((row) =>
                  row.kind === 'group' ? (
                    <GroupRow key={rowKey(row)} group={row.group} open={row.open} onToggle={() => toggle(row.group.batch)}
                      measured={rates.batches.get(row.group.batch) ?? 0} stalled={rates.stalled.has(row.group.batch)} />
                  ) : (
                    <TransferRow key={rowKey(row)} t={row.transfer} inGroup={row.inGroup} stalled={rates.stalled.has(row.transfer.batch)} />
                  ),
                )}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </aside>
  );
  return column ? createPortal(drawer, column) : drawer;
}

export function TransfersButton() {
  const list = useStore(transfersStore, (s) => s.list);
  const open = useStore(transfersStore, (s) => s.open);
  const rates = useStore(transfersStore, (s) => s.rates);
  const sum = useMemo(() => headSummary(list, rates), [list, rates]);
  const tooltip = buttonTooltip(sum);
  return (
    <button type="button" className={`status-button transfers-button${open ? ' on' : ''}${sum.failed > 0 ? ' warning' : ''}`}
      aria-pressed={open} title={tooltip} aria-label={tooltip} onClick={toggleDrawer}>
      <span aria-hidden="true">⇅</span> {`${sum.active}/${sum.total}`}
      {sum.active > 0 && sum.counted > 0 && <Bar percent={sum.percent} />}
    </button>
  );
}
