// A dashboard tab: the tile grid or the sortable table of its hosts, with
// the summary and the dashboard's menu.

import { type PointerEvent as ReactPointerEvent, useRef, useState } from 'react';

import type { Tree } from '../base/api/types';
import { env } from '../base/api/env';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { Icon } from '../base/ui/icons';
import { openMenuAt, type MenuItem } from '../base/ui/menu';
import { openSftp } from '../files';
import { openHostTerminal } from '../terminal';
import { openServiceLink, serviceLinks } from '../tree';
import { Gauge, LevelDot, Sparkline, type SeriesPoint } from './charts';
import {
  type Box,
  dashboardHosts,
  DRAG_THRESHOLD_PX,
  draggedBox,
  gridRows,
  layoutBoxes,
  moveTile,
  normalizeBox,
  stepAnnouncement,
  stepTile,
  type TileStep,
} from './dashboard_layout';
import { COLUMNS, dashboardSummary, DEFAULT_SORT, type HostRow, nextSort, sortRows, type Sort } from './dashboard_table';
import { dashboardIdOfTab } from './dashboard_tabs';
import { dashboardsStore, deleteDashboard, removeTile, updateDashboard } from './dashboards_store';
import { healthChips } from './health_texts';
import {
  formatAgo,
  formatLatency,
  formatLoad,
  formatPercent,
  formatRate,
  formatUptime,
  fullestDisk,
  levelAbove,
  memPercent,
  overallLevel,
  soonestCertificate,
  formatShortDays,
} from './levels';
import { healthStore, metricsStore, openMetricsWindow, refreshHost, useDocumentVisible, useMetricsSubscription } from './metrics_store';
import type { Dashboard, DashboardTile, HostMetrics } from './types';

const ROW_PX = 64;
const GAP_PX = 8;

function hostName(tree: Tree, hostId: string | null): string | undefined {
  return hostId === null ? undefined : tree.hosts.find((h) => h.id === hostId)?.name;
}

function openTerminalFor(tree: Tree, hostId: string) {
  void openHostTerminal(hostId, hostName(tree, hostId) ?? '');
}

function openSftpFor(tree: Tree, hostId: string) {
  openSftp({ kind: 'host', hostId, accountId: null }, hostName(tree, hostId) ?? '');
}

function tileMenu(dashboard: Dashboard, tile: DashboardTile, hostId: string | null, tree: Tree): MenuItem[] {
  const group = tile.target.kind === 'group' ? tree.groups.find((g) => g.id === (tile.target as { groupId: string }).groupId)?.name ?? '' : '';
  const move = (step: TileStep) => () => void stepTileAndSave(dashboard.id, tree, tile, step);
  const hostItems: MenuItem[] =
    hostId !== null && hostName(tree, hostId) !== undefined
      ? [
          { label: 'Open terminal', onSelect: () => openTerminalFor(tree, hostId) },
          { label: 'Open SFTP', onSelect: () => openSftpFor(tree, hostId) },
          { label: 'Details…', onSelect: () => openMetricsWindow(hostId) },
          { label: 'Refresh now', onSelect: () => void refreshHost(hostId) },
          ...serviceLinks(tree.hosts.find((h) => h.id === hostId)!).map((link) => ({
            label: `Open ${link.label}`,
            hint: link.url,
            onSelect: () => void openServiceLink(link),
          })),
        ]
      : [];
  return [
    ...hostItems,
    {
      label: tile.target.kind === 'group' ? `Thresholds for "${group}"…` : 'Thresholds…',
      onSelect: () => dashboardsStore.setState({ thresholds: { dashboardId: dashboard.id, tileId: tile.id } }),
    },
    { label: 'Move left (Ctrl+←)', onSelect: move('left') },
    { label: 'Move right (Ctrl+→)', onSelect: move('right') },
    { label: 'Move up (Ctrl+↑)', onSelect: move('up') },
    { label: 'Move down (Ctrl+↓)', onSelect: move('down') },
    { label: 'Wider (Ctrl+Shift+→)', onSelect: move('wider'), disabled: tile.w >= 12 || tile.x + tile.w >= 12 },
    { label: 'Narrower (Ctrl+Shift+←)', onSelect: move('narrower'), disabled: tile.w <= 1 },
    { label: 'Taller (Ctrl+Shift+↓)', onSelect: move('taller'), disabled: tile.h >= 12 },
    { label: 'Shorter (Ctrl+Shift+↑)', onSelect: move('shorter'), disabled: tile.h <= 1 },
    'separator',
    {
      label: tile.target.kind === 'group' ? `Remove group "${group}" from the dashboard` : 'Remove from dashboard',
      onSelect: () => removeTile(dashboard.id, tile.id),
    },
  ];
}

// A tile moved or resized by one cell; the tiles it pushes aside are saved
// where they went. Returns the tile's new box.
function stepTileAndSave(dashboardId: string, tree: Tree, tile: DashboardTile, step: TileStep): DashboardTile {
  const after = stepTile(tile, step);
  if (after.x !== tile.x || after.y !== tile.y || after.w !== tile.w || after.h !== tile.h) {
    void updateDashboard(dashboardId, (d) => ({ ...d, tiles: moveTile(d.tiles, tree, tile.id, after) }));
  }
  return after;
}

const KEY_STEPS: Record<string, TileStep> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};
const SHIFT_STEPS: Record<string, TileStep> = {
  ArrowRight: 'wider',
  ArrowLeft: 'narrower',
  ArrowDown: 'taller',
  ArrowUp: 'shorter',
};

function TileBody({ box, entry, tree, now }: { box: Box; entry: HostMetrics | undefined; tree: Tree; now: number }) {
  const health = useStore(healthStore, (s) => (box.hostId ? s.hosts[box.hostId] : undefined));
  const s = entry?.latest ?? null;
  const { h } = box;
  if (!s) return <p className="muted">Waiting for the first sample…</p>;
  const t = box.tile.thresholds;
  const mem = memPercent(s);
  const disk = fullestDisk(s.disks);
  const chips = healthChips(s, health);
  const healthLevel = overallLevel(null, health, t).level;
  const groupName = box.tile.target.kind === 'group' ? tree.groups.find((g) => g.id === (box.tile.target as { groupId: string }).groupId)?.name : undefined;
  const points = (pick: (p: HostMetrics['history'][number]) => number | null): SeriesPoint[] =>
    (entry?.history ?? []).map((p) => ({ atMs: p.atMs, value: pick(p) }));
  const endMs = entry?.history.at(-1)?.atMs ?? s.atMs;
  let lineOne: string;
  if (s.status === 'down') {
    const lastUp = [...(entry?.history ?? [])].reverse().find((p) => p.up);
    lineOne = `Not responding · ${lastUp ? `Last up ${formatAgo(lastUp.atMs, now)}` : 'Not seen up in the last hour'}`;
  } else {
    lineOne = [s.uptimeSecs !== null ? `up ${formatUptime(s.uptimeSecs)}` : null, s.os, groupName, h >= 4 ? formatLoad(s.load) : null]
      .filter(Boolean)
      .join(' · ');
  }
  return (
    <>
      <p className="tile-line">{lineOne}</p>
      <Gauge percent={s.cpuPercent} level={levelAbove(s.cpuPercent, t.cpuWarn, t.cpuCrit)} text={`CPU ${formatPercent(s.cpuPercent)}`} />
      <Gauge percent={mem} level={levelAbove(mem, t.memWarn, t.memCrit)} text={`Mem ${formatPercent(mem)}`} />
      <Gauge percent={disk?.percent ?? null} level={levelAbove(disk?.percent, t.diskWarn, t.diskCrit)} text={`Disk ${formatPercent(disk?.percent)}`} />
      {h >= 3 && (
        <>
          <p className="tile-line">{`↓ ${formatRate(s.netRxBps)} ↑ ${formatRate(s.netTxBps)}`}</p>
          <div className="tile-sparks">
            <Sparkline label="CPU" points={points((p) => p.cpuPercent)} endMs={endMs} max={100} format={formatPercent} />
            <Sparkline label="Memory" points={points((p) => p.memPercent)} endMs={endMs} max={100} format={formatPercent} />
            <Sparkline label="Latency" points={points((p) => p.latencyMs)} endMs={endMs} max={null} format={formatLatency} />
          </div>
        </>
      )}
      {(h >= 3 || (h === 2 && healthLevel !== 'ok')) && (
        <div className="health-row">
          {chips.map((c) => (
            <span key={c.text} className="chip" title={c.title}>
              {c.text}
            </span>
          ))}
        </div>
      )}
      {s.probeError && <p className="field-hint">{s.probeError}</p>}
      {h >= 4 && box.hostId !== null && <TileFooter hostId={box.hostId} tree={tree} />}
    </>
  );
}

// The foot of a tall tile: the host's service links and its terminal and
// SFTP buttons.
function TileFooter({ hostId, tree }: { hostId: string; tree: Tree }) {
  const host = tree.hosts.find((h) => h.id === hostId);
  if (!host) return null;
  return (
    <footer className="tile-foot">
      {serviceLinks(host).map((link) => (
        <button key={`${link.label} ${link.url}`} type="button" className="link-button" title={link.url} onClick={() => void openServiceLink(link)}>
          {link.label}
        </button>
      ))}
      <span className="status-spacer" />
      <button type="button" className="button small" onClick={() => openTerminalFor(tree, hostId)}>
        Terminal
      </button>
      <button type="button" className="button small" onClick={() => openSftpFor(tree, hostId)}>
        SFTP
      </button>
    </footer>
  );
}

type DragMode = 'move' | 'resize';

interface TileProps {
  dashboard: Dashboard;
  box: Box;
  tree: Tree;
  now: number;
  dragging: boolean;
  announce(text: string): void;
  onDragStart(event: ReactPointerEvent<HTMLElement>, tile: DashboardTile, mode: DragMode): void;
}

function Tile({ dashboard, box, tree, now, dragging, announce, onDragStart }: TileProps) {
  const entry = useStore(metricsStore, (s) => (box.hostId ? s.hosts[box.hostId] : undefined));
  const health = useStore(healthStore, (s) => (box.hostId ? s.hosts[box.hostId] : undefined));
  const host = box.hostId ? tree.hosts.find((h) => h.id === box.hostId) : undefined;
  const groupName = box.tile.target.kind === 'group' ? tree.groups.find((g) => g.id === (box.tile.target as { groupId: string }).groupId)?.name ?? '' : '';
  const name = host?.name ?? (box.tile.target.kind === 'group' ? `${groupName} (no hosts)` : 'Removed host');
  const s = entry?.latest ?? null;
  const level = overallLevel(s, health, box.tile.thresholds).level;
  const style = {
    left: `calc(${box.x} * (100% + ${GAP_PX}px) / 12)`,
    width: `calc(${box.w} * (100% + ${GAP_PX}px) / 12 - ${GAP_PX}px)`,
    top: box.y * (ROW_PX + GAP_PX),
    height: box.h * (ROW_PX + GAP_PX) - GAP_PX,
  };
  const menu = (el: Element) => openMenuAt(el, `${name} tile`, tileMenu(dashboard, box.tile, box.hostId, tree));
  const onKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    const step = e.ctrlKey ? (e.shiftKey ? SHIFT_STEPS[e.key] : KEY_STEPS[e.key]) : undefined;
    if (step) {
      e.preventDefault();
      const after = stepTileAndSave(dashboard.id, tree, box.tile, step);
      announce(stepAnnouncement(name, box.tile, after, step));
    } else if (e.key === 'Enter' && box.hostId && host) {
      // The window takes the focus at once: the key must not press its first button too.
      e.preventDefault();
      openMetricsWindow(box.hostId);
    } else if (e.key === 'Delete') {
      e.preventDefault();
      removeTile(dashboard.id, box.tile.id);
    } else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      menu(e.currentTarget);
    }
  };
  return (
    <div
      className={`dash-tile level-${!s || s.status === 'unknown' ? 'none' : s.status === 'down' ? 'critical' : level}${dragging ? ' dragging' : ''}`}
      style={style}
      tabIndex={0}
      role="group"
      aria-label={name}
      onKeyDown={onKey}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest('button') && box.hostId && host) openMetricsWindow(box.hostId);
      }}
    >
      <header className="tile-head" onPointerDown={(e) => onDragStart(e, box.tile, 'move')}>
        <LevelDot level={level} status={s?.status} />
        <span className="tile-name">{name}</span>
        {s?.status === 'up' && <span className="muted">{formatLatency(s.latencyMs)}</span>}
        {box.h === 1 && box.w >= 4 && s?.status === 'up' && (
          <span className="muted">{`CPU ${formatPercent(s.cpuPercent)} Mem ${formatPercent(memPercent(s))}`}</span>
        )}
        <span className="status-spacer" />
        {box.w >= 3 && host && (
          <>
            <button type="button" className="icon-button" title="Open terminal" aria-label={`Open terminal on ${name}`} onClick={() => openTerminalFor(tree, host.id)}>
              <Icon name="terminal" />
            </button>
            <button type="button" className="icon-button tile-sftp" title="Open SFTP" aria-label={`Open SFTP on ${name}`} onClick={() => openSftpFor(tree, host.id)}>
              SFTP
            </button>
          </>
        )}
        <button type="button" className="icon-button" title="Tile menu" aria-label={`Menu of ${name}`} onClick={(e) => menu(e.currentTarget)}>
          ⋯
        </button>
      </header>
      {box.h >= 2 && (
        <div className="tile-body">
          {box.tile.target.kind === 'host' && !host ? (
            <>
              <p>This host was deleted.</p>
              <button type="button" className="button small" onClick={() => removeTile(dashboard.id, box.tile.id)}>
                Remove tile
              </button>
            </>
          ) : box.hostId === null ? (
            <p className="muted">No hosts in this group yet.</p>
          ) : (
            <TileBody box={box} entry={entry} tree={tree} now={now} />
          )}
        </div>
      )}
      <span className="tile-resize" aria-hidden="true" title="Drag to resize" onPointerDown={(e) => onDragStart(e, box.tile, 'resize')} />
    </div>
  );
}

// While a tile is dragged: its box so far, laid out first so the others
// give way live.
interface Drag {
  tileId: string;
  box: { x: number; y: number; w: number; h: number };
}

function TileGrid({ dashboard, tree, announce }: { dashboard: Dashboard; tree: Tree; announce(text: string): void }) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const tiles = drag ? dashboard.tiles.map((t) => (t.id === drag.tileId ? { ...t, ...drag.box } : t)) : dashboard.tiles;
  const boxes = layoutBoxes(tiles, tree, drag?.tileId ?? null);
  // Two spare rows below the lowest tile give a dragged tile room to go.
  const rows = gridRows(boxes) + (drag ? 2 : 0);
  const now = Date.now();

  const startDrag = (event: ReactPointerEvent<HTMLElement>, tile: DashboardTile, mode: DragMode) => {
    if (event.button !== 0) return;
    if (mode === 'move' && (event.target as HTMLElement).closest('button, a, input, select, textarea')) return;
    const el = event.currentTarget;
    el.setPointerCapture(event.pointerId);
    const from = { x: event.clientX, y: event.clientY };
    const start = normalizeBox({ x: tile.x, y: tile.y, w: tile.w, h: tile.h });
    const width = gridRef.current?.clientWidth ?? 0;
    let box: Drag['box'] | null = null;
    const move = (e: PointerEvent) => {
      const dx = e.clientX - from.x;
      const dy = e.clientY - from.y;
      if (!box && Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
      box = draggedBox(start, mode, dx, dy, width);
      setDrag({ tileId: tile.id, box });
    };
    const end = (save: boolean) => () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', drop);
      el.removeEventListener('pointercancel', cancel);
      setDrag(null);
      const b = box;
      if (save && b && (b.x !== start.x || b.y !== start.y || b.w !== start.w || b.h !== start.h)) {
        void updateDashboard(dashboard.id, (d) => ({ ...d, tiles: moveTile(d.tiles, tree, tile.id, b) }));
      }
    };
    const drop = end(true);
    const cancel = end(false);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', drop);
    el.addEventListener('pointercancel', cancel);
  };

  return (
    <>
      <div ref={gridRef} className={`dash-grid${drag ? ' dragging' : ''}`} style={{ height: rows * (ROW_PX + GAP_PX) - GAP_PX }}>
        {boxes.map((b) => (
          <Tile key={b.key} dashboard={dashboard} box={b} tree={tree} now={now} dragging={drag?.tileId === b.tile.id} announce={announce} onDragStart={startDrag} />
        ))}
      </div>
      {boxes.every((b) => b.hostId === null) && dashboard.tiles.some((t) => t.target.kind === 'group') && (
        <p className="muted">The groups on this dashboard have no hosts yet.</p>
      )}
    </>
  );
}

function cellTexts(row: HostRow): string[] {
  const s = row.sample;
  const up = s?.status === 'up';
  const f = s?.failedServices;
  const u = row.health?.updates;
  const cert = soonestCertificate(row.health?.certificates ?? []);
  return [
    up ? formatLatency(s?.latencyMs) : '–',
    formatUptime(s?.uptimeSecs),
    formatPercent(s?.cpuPercent),
    formatPercent(s ? memPercent(s) : null),
    formatPercent(s ? fullestDisk(s.disks)?.percent : null),
    s?.load?.[0] !== undefined ? s.load[0].toFixed(2) : '–',
    // Each rate stays whole when the cell takes two lines.
    s ? `↓${formatRate(s.netRxBps).replace(' ', '\u00a0')} ↑${formatRate(s.netTxBps).replace(' ', '\u00a0')}` : '–',
    f && f.manager !== null && f.error === null ? String(f.count) : '–',
    u ? `${u.total}${u.security ? ` (${u.security} sec)` : ''}${u.rebootRequired ? ' · reboot' : ''}` : '—',
    cert ? formatShortDays(cert.daysLeft as number) : '–',
  ];
}

// Cells of two figures, which may stand on two lines.
const WRAPPING_COLUMNS = new Set(['network', 'updates']);

function TableView({ rows, tree }: { rows: HostRow[]; tree: Tree }) {
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  if (rows.length === 0) return <p className="muted">No hosts on this dashboard yet.</p>;
  return (
    <table className="data-table dash-table">
      <thead>
        <tr>
          {COLUMNS.map((c) => (
            <th key={c.id} aria-sort={sort.column === c.id ? (sort.descending ? 'descending' : 'ascending') : undefined}>
              <button type="button" className="link-button" onClick={() => setSort(nextSort(sort, c.id))}>
                {c.label}
                {sort.column === c.id ? (sort.descending ? ' ↓' : ' ↑') : ''}
              </button>
            </th>
          ))}
          <th />
        </tr>
      </thead>
      <tbody>
        {sortRows(rows, sort).map((row) => {
          const level = overallLevel(row.sample, row.health, row.thresholds).level;
          const status = row.sample?.status;
          return (
            <tr
              key={row.hostId}
              tabIndex={0}
              onDoubleClick={() => openMetricsWindow(row.hostId)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' || e.target !== e.currentTarget) return;
                e.preventDefault();
                openMetricsWindow(row.hostId);
              }}
            >
              <td>
                <LevelDot level={level} status={status} /> {status === 'up' ? 'Up' : status === 'down' ? 'Down' : 'Waiting'}
              </td>
              <td>{row.name}</td>
              {cellTexts(row).map((text, i) => (
                <td key={i} className={WRAPPING_COLUMNS.has(COLUMNS[i + 2]!.id) ? 'wrap' : undefined}>{text}</td>
              ))}
              <td className="actions">
                <button type="button" className="button small" onClick={() => openTerminalFor(tree, row.hostId)}>
                  Terminal
                </button>
                <button type="button" className="button small" onClick={() => openSftpFor(tree, row.hostId)}>
                  SFTP
                </button>
                <button type="button" className="button small" onClick={() => openMetricsWindow(row.hostId)}>
                  Details
                </button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export async function confirmDeleteDashboard(dashboard: Dashboard): Promise<void> {
  const ok = await confirmDialog({
    title: 'Delete dashboard?',
    message: `Delete the dashboard "${dashboard.name}"? Its hosts are not affected.`,
    confirm: 'Delete dashboard',
    danger: true,
  });
  if (ok) await deleteDashboard(dashboard.id);
}

export function dashboardMenu(dashboard: Dashboard): MenuItem[] {
  return [
    { label: 'Add hosts or groups…', onSelect: () => dashboardsStore.setState({ pickFor: dashboard.id }) },
    { label: 'Rename…', onSelect: () => dashboardsStore.setState({ nameDialog: { mode: 'rename', id: dashboard.id } }) },
    'separator',
    { label: 'Delete dashboard…', danger: true, onSelect: () => void confirmDeleteDashboard(dashboard) },
  ];
}

function DashboardView({ dashboard, visible }: { dashboard: Dashboard; visible: boolean }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const metrics = useStore(metricsStore, (s) => s.hosts);
  const health = useStore(healthStore, (s) => s.hosts);
  const shown = useDocumentVisible() && visible;
  const hosts = dashboardHosts(dashboard, tree);
  useMetricsSubscription(`dashboard:${env().windowLabel}:${dashboard.id}`, shown ? hosts.map((h) => h.hostId) : [], true);
  const rows: HostRow[] = hosts.map(({ hostId, thresholds }) => ({
    hostId,
    name: hostName(tree, hostId) ?? '',
    sample: metrics[hostId]?.latest ?? null,
    health: health[hostId],
    thresholds,
  }));
  const [said, setSaid] = useState('');
  const setView = (view: Dashboard['view']) => {
    if (view !== dashboard.view) void updateDashboard(dashboard.id, (d) => ({ ...d, view }));
  };
  return (
    <div className="dashboard-tab" hidden={!visible}>
      <header className="toolbar dashboard-head">
        <h2>{dashboard.name}</h2>
        <span className="muted dashboard-summary">{dashboardSummary(rows)}</span>
        <span className="status-spacer" />
        <div className="segmented" role="group" aria-label="View">
          <button type="button" className={`button${dashboard.view === 'tiles' ? ' on' : ''}`} aria-pressed={dashboard.view === 'tiles'} onClick={() => setView('tiles')}>
            Tiles
          </button>
          <button type="button" className={`button${dashboard.view === 'table' ? ' on' : ''}`} aria-pressed={dashboard.view === 'table'} onClick={() => setView('table')}>
            Table
          </button>
        </div>
        <button type="button" className="button" onClick={() => dashboardsStore.setState({ pickFor: dashboard.id })}>
          Add hosts
        </button>
        <button type="button" className="button" aria-label="Dashboard menu" onClick={(e) => openMenuAt(e.currentTarget, 'Dashboard', dashboardMenu(dashboard))}>
          ⋯
        </button>
      </header>
      {dashboard.tiles.length === 0 ? (
        <div className="empty-state">
          <h3>This dashboard is empty</h3>
          <p>Add single hosts or whole groups. Each host gets a tile with live status, gauges and the last hour of history.</p>
          <p className="muted">Tip: use "Add to dashboard" in the sidebar menus of hosts and groups.</p>
          <button type="button" className="button primary" onClick={() => dashboardsStore.setState({ pickFor: dashboard.id })}>
            Add hosts or groups
          </button>
        </div>
      ) : dashboard.view === 'table' ? (
        <TableView rows={rows} tree={tree} />
      ) : (
        <TileGrid dashboard={dashboard} tree={tree} announce={setSaid} />
      )}
      <p className="visually-hidden" aria-live="polite">
        {said}
      </p>
    </div>
  );
}

export function DashboardTab({ tabId, visible }: { tabId: string; visible: boolean }) {
  const id = dashboardIdOfTab(tabId);
  const dashboard = useStore(dashboardsStore, (s) => s.list.find((d) => d.id === id));
  const loaded = useStore(dashboardsStore, (s) => s.loaded);
  if (!dashboard) {
    return (
      <div className="dashboard-tab" hidden={!visible}>
        <p className="muted">{loaded ? 'This dashboard was deleted.' : 'Loading…'}</p>
      </div>
    );
  }
  return <DashboardView dashboard={dashboard} visible={visible} />;
}
