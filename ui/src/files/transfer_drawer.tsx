// The "Transfers" drawer under the work area and its status-bar button:
// every transfer of the engine's queue with its progress, speed and
// controls. Names and paths come from hosts and are shown as text.

import { type PointerEvent as ReactPointerEvent, useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';

import { useStore } from '../base/store';
import {
  buttonTooltip, drawerOrder, formatDuration, formatPercent, formatSpeed, headText, isFinished, rowActions, stateLabel,
  summarize, transferPercent, transferredText, transferSecondsLeft,
} from './transfer_rules';
import {
  clearFinishedTransfers, runTransferAction, setDrawerHeight, setDrawerOpen, toggleDrawer, transfersStore,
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

function TransferRow({ t }: { t: TransferInfo }) {
  const state = t.state.state;
  const actions = rowActions(t);
  const left = transferSecondsLeft(t);
  const tone = state === 'failed' ? 'failed' : state === 'paused' ? 'paused' : state === 'done' ? 'done' : undefined;
  return (
    <tr data-transfer={t.id} data-state={state}>
      <td className="transfer-name" title={`${t.fromPath}\n→ ${t.toPath}`}>{t.name}</td>
      <td className="transfer-route" title={`${t.fromLabel}: ${t.fromPath}\n→ ${t.toLabel}: ${t.toPath}`}>
        {`${t.fromLabel} → ${t.toLabel}`}
      </td>
      <td><Bar percent={transferPercent(t)} tone={tone} /></td>
      <td className="num">{transferredText(t)}</td>
      <td className="num">{state === 'running' ? formatSpeed(t.bytesPerSec) : ''}</td>
      <td className="num">{left !== null ? formatDuration(left) : ''}</td>
      <td>
        {stateLabel(t)}
        {t.state.state === 'failed' && <div className="field-error">{t.state.error}</div>}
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
  const rows = useMemo(() => drawerOrder(list), [list]);
  // The drawer takes its room under the work area, above the status bar,
  // so nothing of the panes hides behind it.
  const [column, setColumn] = useState<Element | null>(null);
  useEffect(() => setColumn(document.querySelector('.main-view .sessions')), []);
  if (!open) return null;
  const sum = summarize(list);
  const anyFinished = list.some(isFinished);
  const drawer = (
    <aside className="transfer-drawer" aria-label="Transfers" style={{ height }}>
      <div className="transfer-drawer-edge" onPointerDown={(e) => startResize(e, height)} aria-hidden="true" />
      <header className="toolbar transfer-drawer-head">
        <h3>Transfers</h3>
        <span className="muted">{headText(sum)}</span>
        <Bar percent={sum.percent} />
        <span>{formatPercent(sum.percent)}</span>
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
      <div className="transfer-drawer-body">
        {rows.length === 0 ? (
          <p className="muted">No transfers. Drag files between panes, or use Upload and Download.</p>
        ) : (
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
              {rows.map((t) => <TransferRow key={t.id} t={t} />)}
            </tbody>
          </table>
        )}
      </div>
    </aside>
  );
  return column ? createPortal(drawer, column) : drawer;
}

export function TransfersButton() {
  const list = useStore(transfersStore, (s) => s.list);
  const open = useStore(transfersStore, (s) => s.open);
  const sum = summarize(list);
  const tooltip = buttonTooltip(sum);
  return (
    <button type="button" className={`status-button transfers-button${open ? ' on' : ''}${sum.failed > 0 ? ' warning' : ''}`}
      aria-pressed={open} title={tooltip} aria-label={tooltip} onClick={toggleDrawer}>
      <span aria-hidden="true">⇅</span> {`${sum.active}/${sum.total}`}
      {sum.active > 0 && <Bar percent={sum.percent} />}
    </button>
  );
}
