// The tile grid of a dashboard: group tiles expanded into one box per
// host, overlaps pushed down, new tiles placed in the first free spot, and
// the thresholds that judge a host.

import type { Tree } from '../base/api/types';
import { DEFAULT_THRESHOLDS, overallLevel, worstLevel } from './levels';
import type { AlertLevel, Dashboard, DashboardTile, HostHealth, MetricsSample, Thresholds, TileTarget } from './types';

export const GRID_COLUMNS = 12;

export interface Box {
  key: string;
  tile: DashboardTile;
  hostId: string | null;
  x: number;
  y: number;
  w: number;
  h: number;
}

// The hosts of a group and all its subgroups: each subgroup's hosts (in
// tree order) before the group's own.
export function groupHosts(tree: Tree, groupId: string): string[] {
  const byOrder = <T extends { sortOrder: number; name: string }>(a: T, b: T) => a.sortOrder - b.sortOrder || a.name.localeCompare(b.name);
  const out: string[] = [];
  const visit = (id: string) => {
    for (const g of tree.groups.filter((g) => g.parentId === id).sort(byOrder)) visit(g.id);
    for (const h of tree.hosts.filter((h) => h.groupId === id).sort(byOrder)) out.push(h.id);
  };
  visit(groupId);
  return out;
}

export function normalizeBox<T extends { x: number; y: number; w: number; h: number }>(b: T): T {
  const w = Math.min(GRID_COLUMNS, Math.max(1, Math.round(b.w)));
  const h = Math.min(GRID_COLUMNS, Math.max(1, Math.round(b.h)));
  const x = Math.min(GRID_COLUMNS - w, Math.max(0, Math.round(b.x)));
  const y = Math.max(0, Math.round(b.y));
  return { ...b, x, y, w, h };
}

// One box per host of the tile; a group fills a grid of as many columns
// as fit right of its corner, and an empty group keeps one box.
export function expandTile(tile: DashboardTile, tree: Tree): Box[] {
  const t = normalizeBox(tile);
  if (tile.target.kind === 'host') return [{ key: tile.id, tile, hostId: tile.target.hostId, x: t.x, y: t.y, w: t.w, h: t.h }];
  const hosts = groupHosts(tree, tile.target.groupId);
  if (hosts.length === 0) return [{ key: `${tile.id}:empty`, tile, hostId: null, x: t.x, y: t.y, w: t.w, h: t.h }];
  const columns = Math.max(1, Math.floor((GRID_COLUMNS - t.x) / t.w));
  return hosts.map((hostId, i) => ({
    key: `${tile.id}:${hostId}`,
    tile,
    hostId,
    x: t.x + (i % columns) * t.w,
    y: t.y + Math.floor(i / columns) * t.h,
    w: t.w,
    h: t.h,
  }));
}

const overlaps = (a: { x: number; y: number; w: number; h: number }, b: { x: number; y: number; w: number; h: number }) =>
  a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// Every box at its own place, each moved down a row at a time until it
// overlaps none placed before it. Boxes are placed top to bottom, left to
// right, then in dashboard order; the boxes of `firstTileId` (the tile being
// moved) go before all others, so it is the others that give way.
export function layoutBoxes(tiles: DashboardTile[], tree: Tree, firstTileId: string | null = null): Box[] {
  const all = tiles.flatMap((tile, order) => expandTile(tile, tree).map((box, i) => ({ box, order, i, first: tile.id === firstTileId ? 0 : 1 })));
  all.sort((a, b) => a.first - b.first || a.box.y - b.box.y || a.box.x - b.box.x || a.order - b.order || a.i - b.i);
  const placed: Box[] = [];
  for (const { box } of all) {
    let at = box;
    while (placed.some((p) => overlaps(at, p))) at = { ...at, y: at.y + 1 };
    placed.push(at);
  }
  return placed;
}

// The tiles once one of them takes a new box (by dragging, keys or its
// menu): the others it pushes aside keep the places they were pushed to. A
// group tile's place is that of its first box.
export function moveTile(tiles: DashboardTile[], tree: Tree, tileId: string, box: { x: number; y: number; w: number; h: number }): DashboardTile[] {
  const moved = tiles.map((t) => (t.id === tileId ? { ...t, ...normalizeBox(box) } : t));
  const laid = new Map(layoutBoxes(moved, tree, tileId).map((b) => [b.key, b]));
  return moved.map((t) => {
    if (t.id === tileId) return t;
    const first = expandTile(t, tree)[0]!;
    const now = laid.get(first.key)!;
    return now.x !== first.x || now.y !== first.y ? { ...t, x: now.x, y: now.y } : t;
  });
}

export function gridRows(boxes: Box[]): number {
  return Math.max(1, ...boxes.map((b) => b.y + b.h));
}

const sameTarget = (a: TileTarget, b: TileTarget) =>
  a.kind === b.kind && (a.kind === 'host' ? a.hostId === (b as { hostId: string }).hostId : a.groupId === (b as { groupId: string }).groupId);

// New tiles for the targets not already there, each in the first free spot
// from the top left where its whole area (a group's grid of boxes) fits.
export function placeTiles(
  dashboard: Dashboard,
  targets: TileTarget[],
  tree: Tree,
  newId: () => string,
): { tiles: DashboardTile[]; added: number; skipped: number } {
  const tiles = [...dashboard.tiles];
  let added = 0;
  let skipped = 0;
  for (const target of targets) {
    if (tiles.some((t) => sameTarget(t.target, target))) {
      skipped += 1;
      continue;
    }
    // A host shows the same tile whether it came alone or with its group:
    // below three rows a tile hides its network line, sparklines and health.
    const h = 3;
    const w = 3;
    const n = target.kind === 'group' ? Math.max(1, groupHosts(tree, target.groupId).length) : 1;
    const across = Math.min(n, 4);
    const area = { w: w * across, h: h * Math.ceil(n / across) };
    const boxes = layoutBoxes(tiles, tree);
    let spot = { x: 0, y: 0 };
    search: for (let y = 0; ; y += 1) {
      for (let x = 0; x + area.w <= GRID_COLUMNS; x += 1) {
        if (!boxes.some((b) => overlaps({ x, y, ...area }, b))) {
          spot = { x, y };
          break search;
        }
      }
    }
    tiles.push({ id: newId(), target, x: spot.x, y: spot.y, w, h, thresholds: { ...DEFAULT_THRESHOLDS } });
    added += 1;
  }
  return { tiles, added, skipped };
}

// The thresholds a host is judged by: those of the first tile, in list
// order, that shows it; the defaults when none does.
export function thresholdsForHost(dashboards: Dashboard[], tree: Tree, hostId: string): Thresholds {
  for (const d of dashboards) {
    for (const tile of d.tiles) {
      if (tile.target.kind === 'host' ? tile.target.hostId === hostId : groupHosts(tree, tile.target.groupId).includes(hostId)) {
        return tile.thresholds;
      }
    }
  }
  return DEFAULT_THRESHOLDS;
}

// Every host some dashboard shows, directly or through one of its groups.
export function hostsOnDashboards(dashboards: Dashboard[], tree: Tree): Set<string> {
  const out = new Set<string>();
  for (const d of dashboards) {
    for (const tile of d.tiles) {
      if (tile.target.kind === 'host') out.add(tile.target.hostId);
      else for (const id of groupHosts(tree, tile.target.groupId)) out.add(id);
    }
  }
  return out;
}

// The distinct hosts of a dashboard, each with the thresholds of the first
// tile that shows it.
export function dashboardHosts(dashboard: Dashboard, tree: Tree): Array<{ hostId: string; thresholds: Thresholds }> {
  const seen = new Map<string, Thresholds>();
  for (const tile of dashboard.tiles) {
    for (const box of expandTile(tile, tree)) {
      if (box.hostId !== null && tree.hosts.some((h) => h.id === box.hostId) && !seen.has(box.hostId)) {
        seen.set(box.hostId, tile.thresholds);
      }
    }
  }
  return [...seen].map(([hostId, thresholds]) => ({ hostId, thresholds }));
}

// Keyboard moves and resizes of one tile, clamped to the grid.
export function stepTile(tile: DashboardTile, move: 'left' | 'right' | 'up' | 'down' | 'wider' | 'narrower' | 'taller' | 'shorter'): DashboardTile {
  const b = { x: tile.x, y: tile.y, w: tile.w, h: tile.h };
  if (move === 'left') b.x -= 1;
  if (move === 'right') b.x += 1;
  if (move === 'up') b.y -= 1;
  if (move === 'down') b.y += 1;
  if (move === 'wider') b.w = Math.min(b.w + 1, GRID_COLUMNS - b.x);
  if (move === 'narrower') b.w -= 1;
  if (move === 'taller') b.h += 1;
  if (move === 'shorter') b.h -= 1;
  return { ...tile, ...normalizeBox(b) };
}

export type TileStep = Parameters<typeof stepTile>[1];

// What a key move says: that the tile stayed, where it went, or its new size.
export function stepAnnouncement(name: string, before: DashboardTile, after: DashboardTile, step: TileStep): string {
  if (before.x === after.x && before.y === after.y && before.w === after.w && before.h === after.h) return `${name} cannot go further.`;
  if (step === 'left' || step === 'right' || step === 'up' || step === 'down') return `${name} moved to column ${after.x + 1}, row ${after.y + 1}.`;
  return `${name} is now ${after.w} by ${after.h} cells.`;
}

// A box dragged by the pointer: it follows in whole cells, a move from its
// head and a resize from its corner, and stays on the grid.
export const DRAG_THRESHOLD_PX = 4;
export const ROW_STEP_PX = 72;

export function draggedBox(
  start: { x: number; y: number; w: number; h: number },
  mode: 'move' | 'resize',
  dx: number,
  dy: number,
  gridWidth: number,
): { x: number; y: number; w: number; h: number } {
  const columns = Math.round(dx / ((gridWidth + 8) / GRID_COLUMNS));
  const rows = Math.round(dy / ROW_STEP_PX);
  if (mode === 'move') return normalizeBox({ ...start, x: start.x + columns, y: start.y + rows });
  return normalizeBox({ ...start, w: Math.min(start.w + columns, GRID_COLUMNS - start.x), h: start.h + rows });
}

// The sidebar row of a dashboard: the worst level over its host boxes, each
// judged by its own tile's thresholds, and how many hosts it shows.
export function dashboardStanding(
  dashboard: Dashboard,
  tree: Tree,
  samples: Record<string, { latest: MetricsSample | null } | undefined>,
  health: Record<string, HostHealth | undefined>,
): { level: AlertLevel; hosts: number } {
  const levels: AlertLevel[] = [];
  const hosts = new Set<string>();
  for (const tile of dashboard.tiles) {
    for (const box of expandTile(tile, tree)) {
      if (box.hostId === null || !tree.hosts.some((h) => h.id === box.hostId)) continue;
      hosts.add(box.hostId);
      levels.push(overallLevel(samples[box.hostId]?.latest ?? null, health[box.hostId], tile.thresholds).level);
    }
  }
  return { level: worstLevel(levels), hosts: hosts.size };
}
