// What the dashboard dialogs accept and offer: names, per-tile thresholds
// and the picker's rows.

import type { Tree } from '../base/api/types';
import { buildTreeIndex, searchTree, type TreeRow, visibleRows } from '../tree';
import type { Thresholds } from './types';

export const NAME_LIMIT = 100;

export function checkDashboardName(raw: string): { name: string } | { error: string } {
  const name = raw.trim();
  if (name === '') return { error: 'Enter a name.' };
  if ([...name].length > NAME_LIMIT) return { error: 'Use at most 100 characters.' };
  return { name };
}

// "Dashboard <n>", counting on from the number of dashboards until free.
export function proposeName(names: string[]): string {
  for (let n = names.length + 1; ; n += 1) {
    const name = `Dashboard ${n}`;
    if (!names.includes(name)) return name;
  }
}

type NumberKey = { [K in keyof Thresholds]: Thresholds[K] extends number | null ? K : never }[keyof Thresholds];

export interface ThresholdRow {
  label: string;
  unit: string;
  warn: NumberKey;
  crit: NumberKey | null;
  max: number | null;
  whole: boolean;
  lowerIsWorse?: boolean;
  health?: boolean;
}

// A row's heading: its label, the unit unless the label already says it
// ("Certificate days left"), and how a lower-is-worse level reads.
export function thresholdHeading(row: ThresholdRow): string {
  const unit = row.unit && !row.label.split(' ').includes(row.unit) ? ` (${row.unit})` : '';
  return `${row.label}${unit}${row.lowerIsWorse ? ', at or below' : ''}`;
}

export const THRESHOLD_ROWS: ThresholdRow[] = [
  { label: 'CPU', unit: '%', warn: 'cpuWarn', crit: 'cpuCrit', max: 100, whole: false },
  { label: 'Memory', unit: '%', warn: 'memWarn', crit: 'memCrit', max: 100, whole: false },
  { label: 'Disk (fullest)', unit: '%', warn: 'diskWarn', crit: 'diskCrit', max: 100, whole: false },
  { label: 'Latency', unit: 'ms', warn: 'latencyWarnMs', crit: 'latencyCritMs', max: null, whole: true },
  { label: 'Failed services', unit: '', warn: 'failedServicesWarn', crit: 'failedServicesCrit', max: null, whole: true, health: true },
  {
    label: 'Certificate days left',
    unit: 'days',
    warn: 'certWarnDays',
    crit: 'certCritDays',
    max: 3650,
    whole: true,
    lowerIsWorse: true,
    health: true,
  },
  { label: 'Security updates', unit: '', warn: 'securityUpdatesWarn', crit: null, max: null, whole: true, health: true },
];

function kindText(row: ThresholdRow): string {
  if (row.unit === '%') return `a percentage from 0 to ${row.max}`;
  if (row.unit === 'ms') return 'whole milliseconds';
  if (row.unit === 'days') return `whole days from 0 to ${row.max}`;
  return 'a whole number';
}

function readBox(row: ThresholdRow, text: string): { value: number | null } | { error: string } {
  const trimmed = text.trim();
  if (trimmed === '') return { value: null };
  const value = Number(trimmed);
  const bad =
    !Number.isFinite(value) || value < 0 || (row.max !== null && value > row.max) || (row.whole && !Number.isInteger(value));
  if (bad) return { error: `${row.label}: enter ${kindText(row)}, or leave it empty to turn the check off.` };
  return { value };
}

export type ThresholdBoxes = Partial<Record<NumberKey, string>>;

// The saved set from the form's boxes and switches, or the first fault.
export function readThresholds(
  boxes: ThresholdBoxes,
  switches: { rebootWarn: boolean; notify: boolean },
  defaults: Thresholds,
): { thresholds: Thresholds } | { error: string } {
  const out: Thresholds = { ...defaults, ...switches };
  for (const row of THRESHOLD_ROWS) {
    const warn = readBox(row, boxes[row.warn] ?? '');
    if ('error' in warn) return warn;
    const crit = row.crit ? readBox(row, boxes[row.crit] ?? '') : { value: null };
    if ('error' in crit) return crit;
    if (warn.value !== null && crit.value !== null) {
      if (!row.lowerIsWorse && warn.value > crit.value) return { error: `${row.label}: the warning level must not be above the critical level.` };
      if (row.lowerIsWorse && warn.value < crit.value) return { error: `${row.label}: warn at more days left than the critical level.` };
    }
    out[row.warn] = warn.value;
    if (row.crit) out[row.crit] = crit.value;
  }
  return { thresholds: out };
}

export function thresholdBoxes(t: Thresholds): ThresholdBoxes {
  const boxes: ThresholdBoxes = {};
  for (const row of THRESHOLD_ROWS) {
    boxes[row.warn] = t[row.warn] === null ? '' : String(t[row.warn]);
    if (row.crit) boxes[row.crit] = t[row.crit] === null ? '' : String(t[row.crit]);
  }
  return boxes;
}

// The picker's rows: the inventory tree with every group open, narrowed by
// the filter as the sidebar's search narrows the tree.
export function pickerRows(tree: Tree, filter: string): TreeRow[] {
  const index = buildTreeIndex(tree);
  return visibleRows(index, searchTree(index, filter), new Set());
}
