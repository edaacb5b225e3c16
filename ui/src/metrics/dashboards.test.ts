import { describe, expect, it } from 'vitest';

import type { Group, Host, Tree } from '../base/api/types';
import { cert, health, sample } from '../test/metrics_samples';
import {
  dashboardHosts,
  draggedBox,
  expandTile,
  hostsOnDashboards,
  layoutBoxes,
  moveTile,
  placeTiles,
  stepAnnouncement,
  stepTile,
  thresholdsForHost,
} from './dashboard_layout';
import { checkDashboardName, pickerRows, proposeName, readThresholds, THRESHOLD_ROWS, thresholdBoxes, thresholdHeading } from './dashboard_forms';
import { dashboardSummary, type HostRow, nextSort, sortKey, sortRows } from './dashboard_table';
import { DEFAULT_THRESHOLDS } from './levels';
import type { Dashboard, DashboardTile, TileTarget } from './types';

const group = (id: string, parentId: string | null, sortOrder = 0): Group => ({ id, parentId, name: id, sortOrder });
const host = (id: string, groupId: string | null, sortOrder = 0): Host => ({ id, groupId, name: id, address: `${id}.lan`, port: 22, sortOrder });

// "web" holds w1..w3 and the subgroup "edge" with e1, e2: five hosts, the
// subgroup's first.
const tree: Tree = {
  groups: [group('web', null), group('edge', 'web')],
  hosts: [host('w1', 'web', 1), host('w2', 'web', 2), host('w3', 'web', 3), host('e1', 'edge', 1), host('e2', 'edge', 2), host('solo', null)],
};

const tile = (id: string, target: TileTarget, x: number, y: number, w = 3, h = 3, thresholds = DEFAULT_THRESHOLDS): DashboardTile => ({
  id,
  target,
  x,
  y,
  w,
  h,
  thresholds,
});
const place = (boxes: Array<{ key: string; x: number; y: number }>) => boxes.map((b) => `${b.key}@${b.x},${b.y}`);

describe('expanding and laying out tiles', () => {
  it('lays a five-host group out four boxes to a row, subgroup hosts first', () => {
    const boxes = expandTile(tile('g', { kind: 'group', groupId: 'web' }, 0, 0), tree);
    expect(place(boxes)).toEqual(['g:e1@0,0', 'g:e2@3,0', 'g:w1@6,0', 'g:w2@9,0', 'g:w3@0,3']);
  });

  it('lays a group at column 9 out as one column', () => {
    const boxes = expandTile(tile('g', { kind: 'group', groupId: 'web' }, 9, 0), tree);
    expect(boxes.map((b) => [b.x, b.y])).toEqual([
      [9, 0],
      [9, 3],
      [9, 6],
      [9, 9],
      [9, 12],
    ]);
  });

  it('keeps one box for an empty group', () => {
    const empty: Tree = { groups: [group('none', null)], hosts: [] };
    expect(place(expandTile(tile('g', { kind: 'group', groupId: 'none' }, 2, 1), empty))).toEqual(['g:empty@2,1']);
  });

  it('pushes a later tile down until it overlaps nothing placed before it', () => {
    const tiles = [tile('a', { kind: 'host', hostId: 'solo' }, 0, 0), tile('b', { kind: 'host', hostId: 'w1' }, 1, 1)];
    expect(place(layoutBoxes(tiles, tree))).toEqual(['a@0,0', 'b@1,3']);
  });
});

describe('moving tiles', () => {
  const a = tile('a', { kind: 'host', hostId: 'solo' }, 0, 0);
  const b = tile('b', { kind: 'host', hostId: 'w1' }, 0, 3);

  it('places boxes top to bottom whatever their order in the dashboard', () => {
    const c = tile('c', { kind: 'host', hostId: 'w2' }, 0, 1);
    // c lies above b: it keeps its row and b gives way.
    expect(place(layoutBoxes([b, c], tree))).toEqual(['c@0,1', 'b@0,4']);
  });

  it('lets the moved tile keep its place and pushes the other down row by row', () => {
    // a dragged down onto b: b goes below it and is saved there.
    const moved = moveTile([a, b], tree, 'a', { x: 0, y: 2, w: 3, h: 3 });
    expect(moved.map((t) => `${t.id}@${t.x},${t.y}`)).toEqual(['a@0,2', 'b@0,5']);
    expect(place(layoutBoxes(moved, tree))).toEqual(['a@0,2', 'b@0,5']);
  });

  it('saves a pushed group at the place of its first box', () => {
    const g = tile('g', { kind: 'group', groupId: 'edge' }, 3, 0, 3, 2);
    const moved = moveTile([a, g], tree, 'a', { x: 4, y: 0, w: 3, h: 3 });
    expect(moved.find((t) => t.id === 'g')).toMatchObject({ x: 3, y: 3 });
  });

  it('leaves tiles it does not touch as they were', () => {
    const far = tile('far', { kind: 'host', hostId: 'w3' }, 9, 0);
    const moved = moveTile([a, far], tree, 'a', { x: 0, y: 1, w: 3, h: 3 });
    expect(moved[1]).toBe(far);
  });

  it.each([
    ['less than a cell stays', 'move', 20, 20, [3, 2, 3, 3]],
    ['a move follows whole cells', 'move', 2 * 108, 72 + 40, [5, 4, 3, 3]],
    ['a move stops at the left edge', 'move', -1000, 0, [0, 2, 3, 3]],
    ['a move stops at the right edge', 'move', 1000, 0, [9, 2, 3, 3]],
    ['a move stops at the top', 'move', 0, -1000, [3, 0, 3, 3]],
    ['a resize grows both ways', 'resize', 108, 72, [3, 2, 4, 4]],
    ['a resize keeps inside the grid', 'resize', 5000, 0, [3, 2, 9, 3]],
    ['a resize keeps one cell', 'resize', -5000, -5000, [3, 2, 1, 1]],
  ] as const)('dragging: %s', (_name, mode, dx, dy, box) => {
    // A 1288 px grid: a column step of 108 px.
    const b2 = draggedBox({ x: 3, y: 2, w: 3, h: 3 }, mode, dx, dy, 1288);
    expect([b2.x, b2.y, b2.w, b2.h]).toEqual(box);
  });

  it.each([
    ['right', 'right', tile('a', { kind: 'host', hostId: 'solo' }, 2, 1), 'web-01 moved to column 4, row 2.'],
    ['at the edge', 'left', tile('a', { kind: 'host', hostId: 'solo' }, 0, 1), 'web-01 cannot go further.'],
    ['wider', 'wider', tile('a', { kind: 'host', hostId: 'solo' }, 0, 0), 'web-01 is now 4 by 3 cells.'],
    ['shorter', 'shorter', tile('a', { kind: 'host', hostId: 'solo' }, 0, 0), 'web-01 is now 3 by 2 cells.'],
  ] as const)('announces a key move: %s', (_name, step, before, text) => {
    expect(stepAnnouncement('web-01', before, stepTile(before, step), step)).toBe(text);
  });
});

describe('placing new tiles', () => {
  let n = 0;
  const newId = () => `t${++n}`;
  const board = (tiles: DashboardTile[]): Dashboard => ({ id: 'd', name: 'D', view: 'tiles', tiles });

  it('puts each target in the first free spot from the top left', () => {
    const d = board([tile('a', { kind: 'host', hostId: 'solo' }, 0, 0)]);
    const { tiles, added, skipped } = placeTiles(d, [{ kind: 'host', hostId: 'w1' }, { kind: 'group', groupId: 'edge' }], tree, newId);
    expect([added, skipped]).toEqual([2, 0]);
    expect(tiles.slice(1).map((t) => [t.x, t.y, t.w, t.h])).toEqual([
      [3, 0, 3, 3],
      // Two hosts need a 6-wide area, as tall as a host's tile: column 6 is free.
      [6, 0, 3, 3],
    ]);
    expect(tiles[1]?.thresholds).toEqual(DEFAULT_THRESHOLDS);
  });

  it('skips targets already on the dashboard', () => {
    const d = board([tile('a', { kind: 'host', hostId: 'solo' }, 0, 0)]);
    const { tiles, added, skipped } = placeTiles(d, [{ kind: 'host', hostId: 'solo' }], tree, newId);
    expect([tiles.length, added, skipped]).toEqual([1, 0, 1]);
  });
});

describe('tile keys and thresholds', () => {
  it.each([
    ['left at the edge stays', tile('a', { kind: 'host', hostId: 'solo' }, 0, 0), 'left', [0, 0, 3, 3]],
    ['wider stops at the right edge', tile('a', { kind: 'host', hostId: 'solo' }, 9, 0), 'wider', [9, 0, 3, 3]],
    ['narrower stops at one column', tile('a', { kind: 'host', hostId: 'solo' }, 0, 0, 1), 'narrower', [0, 0, 1, 3]],
    ['down moves a row', tile('a', { kind: 'host', hostId: 'solo' }, 0, 0), 'down', [0, 1, 3, 3]],
  ] as const)('%s', (_name, t, step, box) => {
    const moved = stepTile(t, step);
    expect([moved.x, moved.y, moved.w, moved.h]).toEqual(box);
  });

  it('knows every host a dashboard shows, also through a subgroup', () => {
    const lists: Dashboard[] = [
      { id: 'd1', name: 'One', view: 'tiles', tiles: [tile('a', { kind: 'host', hostId: 'solo' }, 0, 0)] },
      { id: 'd2', name: 'Two', view: 'tiles', tiles: [tile('b', { kind: 'group', groupId: 'edge' }, 0, 0)] },
    ];
    expect([...hostsOnDashboards(lists, tree)].sort()).toEqual(['e1', 'e2', 'solo']);
    expect(hostsOnDashboards([], tree).size).toBe(0);
  });

  it('judges a host by the first tile, in list order, that shows it', () => {
    const strict = { ...DEFAULT_THRESHOLDS, cpuWarn: 10 };
    const lists: Dashboard[] = [
      { id: 'd1', name: 'One', view: 'tiles', tiles: [tile('a', { kind: 'host', hostId: 'solo' }, 0, 0)] },
      { id: 'd2', name: 'Two', view: 'tiles', tiles: [tile('b', { kind: 'group', groupId: 'web' }, 0, 0, 3, 3, strict)] },
    ];
    expect(thresholdsForHost(lists, tree, 'e2')).toBe(strict);
    expect(thresholdsForHost(lists, tree, 'solo')).toBe(DEFAULT_THRESHOLDS);
    expect(thresholdsForHost(lists, tree, 'nowhere')).toBe(DEFAULT_THRESHOLDS);
    const hosts = dashboardHosts({ ...lists[1]!, tiles: [...lists[1]!.tiles, tile('c', { kind: 'host', hostId: 'w1' }, 0, 20)] }, tree);
    expect(hosts.map((h) => h.hostId)).toEqual(['e1', 'e2', 'w1', 'w2', 'w3']);
    expect(hosts.find((h) => h.hostId === 'w1')?.thresholds).toBe(strict);
  });
});

describe('the thresholds editor', () => {
  const switches = { rebootWarn: true, notify: false };
  const read = (change: Record<string, string>) => readThresholds({ ...thresholdBoxes(DEFAULT_THRESHOLDS), ...change }, switches, DEFAULT_THRESHOLDS);

  it.each([
    ['a warning above the critical level', { cpuWarn: '90', cpuCrit: '80' }, 'CPU: the warning level must not be above the critical level.'],
    ['certificate warning below critical', { certWarnDays: '5', certCritDays: '7' }, 'Certificate days left: warn at more days left than the critical level.'],
    ['a fractional latency', { latencyWarnMs: '12.5' }, 'Latency: enter whole milliseconds, or leave it empty to turn the check off.'],
    ['a percentage over 100', { memCrit: '101' }, 'Memory: enter a percentage from 0 to 100, or leave it empty to turn the check off.'],
    ['a negative count', { failedServicesWarn: '-1' }, 'Failed services: enter a whole number, or leave it empty to turn the check off.'],
    ['days past ten years', { certWarnDays: '4000' }, 'Certificate days left: enter whole days from 0 to 3650, or leave it empty to turn the check off.'],
    ['text', { diskWarn: 'lots' }, 'Disk (fullest): enter a percentage from 0 to 100, or leave it empty to turn the check off.'],
  ])('refuses %s', (_name, change, error) => {
    expect(read(change)).toEqual({ error });
  });

  it('stores an empty box as an unset check and keeps the switches', () => {
    expect(read({ cpuCrit: ' ', diskWarn: '70.5' })).toEqual({
      thresholds: { ...DEFAULT_THRESHOLDS, cpuCrit: null, diskWarn: 70.5, notify: false },
    });
  });

  it.each([
    ['  ', { error: 'Enter a name.' }],
    ['x'.repeat(101), { error: 'Use at most 100 characters.' }],
    // Characters count, not UTF-16 units.
    ['🙂'.repeat(100), { name: '🙂'.repeat(100) }],
    ['  Web  ', { name: 'Web' }],
  ])('checks the name %#', (text, result) => {
    expect(checkDashboardName(text)).toEqual(result);
  });

  it('proposes the first free "Dashboard <n>" from the count on', () => {
    expect(proposeName(['A', 'Dashboard 3'])).toBe('Dashboard 4');
    expect(proposeName([])).toBe('Dashboard 1');
  });
});

describe('the table view', () => {
  const row = (name: string, change: Partial<HostRow> = {}): HostRow => ({
    hostId: name,
    name,
    sample: sample({ hostId: name }),
    health: undefined,
    thresholds: DEFAULT_THRESHOLDS,
    ...change,
  });
  const down = row('down', { sample: sample({ status: 'down' }) });
  const hot = row('hot', { sample: sample({ cpuPercent: 99 }) });
  const waiting = row('Waiting', { sample: null });
  const calm = row('calm');

  it.each([
    ['status', down, 14],
    ['status', hot, 4],
    ['status', waiting, 5],
    ['latency', down, -1],
    ['host', waiting, 'waiting'],
    ['updates', row('u', { health: health({ updates: { total: 3, security: 2, rebootRequired: true, checkedAtMs: 0, error: null } }) }), 2003.5],
    ['cert', row('c', { health: health({ certificates: [cert('a', 30), cert('b', 12)] }) }), 99988],
    ['failed', row('f', { sample: sample({ failedServices: { manager: null, count: 0, units: [], error: null } }) }), -1],
  ] as const)('sort key %s', (column, r, key) => {
    expect(sortKey(r, column)).toBe(key);
  });

  it('sorts by status descending first, ties by name', () => {
    const twin = row('a-calm');
    expect(sortRows([calm, waiting, hot, down, twin], { column: 'status', descending: true }).map((r) => r.name)).toEqual([
      'down',
      'Waiting',
      'hot',
      'a-calm',
      'calm',
    ]);
  });

  it.each([
    [{ column: 'status', descending: true }, 'status', { column: 'status', descending: false }],
    [{ column: 'status', descending: true }, 'cpu', { column: 'cpu', descending: true }],
    [{ column: 'cpu', descending: true }, 'host', { column: 'host', descending: false }],
  ] as const)('a click on a column header %#', (sort, column, next) => {
    expect(nextSort(sort, column)).toEqual(next);
  });

  it.each([
    [[calm], '1 host, all OK'],
    [[calm, hot, down, waiting], '4 hosts, 1 down, 1 critical, 1 waiting'],
    [[waiting], '1 host, 1 waiting'],
    [[], ''],
  ])('summarises %#', (rows, text) => {
    expect(dashboardSummary(rows)).toBe(text);
  });
});

describe('the picker', () => {
  const rows = (filter: string) => pickerRows(tree, filter).map((r) => `${'  '.repeat(r.depth)}${r.key}`);

  it('shows the whole tree with every group open', () => {
    expect(rows('')).toEqual(['g:web', '  g:edge', '    h:e1', '    h:e2', '  h:w1', '  h:w2', '  h:w3', 'h:solo']);
  });

  it('narrows to the matches and the groups that hold them', () => {
    expect(rows('e2')).toEqual(['g:web', '  g:edge', '    h:e2']);
    expect(rows('zzz')).toEqual([]);
  });
});

describe('the threshold headings', () => {
  it('name each unit once', () => {
    expect(THRESHOLD_ROWS.map(thresholdHeading)).toEqual([
      'CPU (%)', 'Memory (%)', 'Disk (fullest) (%)', 'Latency (ms)', 'Failed services',
      'Certificate days left, at or below', 'Security updates',
    ]);
  });
});
