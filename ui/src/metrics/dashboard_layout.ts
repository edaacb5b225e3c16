// The tile grid of a dashboard: group tiles expanded into one box per
// host, overlaps pushed down, new tiles placed in the first free spot, and
// the thresholds that judge a host.

import type { Tree } from '../base/api/types';
import { DEFAULT_THRESHOLDS } from './levels';
import type { Dashboard, DashboardTile, Thresholds, TileTarget } from './types';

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
// overlaps none placed before it. A group's boxes move together.
export function layoutBoxes(tiles: DashboardTile[], tree: Tree): Box[] {
  const placed: Box[] = [];
  for (const tile of tiles) {
    let boxes = expandTile(tile, tree);
    while (boxes.some((b) => placed.some((p) => overlaps(b, p)))) boxes = boxes.map((b) => ({ ...b, y: b.y + 1 }));
    placed.push(...boxes);
  }
  return placed;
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
    const h = target.kind === 'group' ? 2 : 3;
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

// The distinct hosts of a dashboard, each with the thresholds of its first box.
export function dashboardHosts(dashboard: Dashboard, tree: Tree): Array<{ hostId: string; thresholds: Thresholds }> {
  const seen = new Map<string, Thresholds>();
  for (const box of layoutBoxes(dashboard.tiles, tree)) {
    if (box.hostId !== null && tree.hosts.some((h) => h.id === box.hostId) && !seen.has(box.hostId)) {
      seen.set(box.hostId, box.tile.thresholds);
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
