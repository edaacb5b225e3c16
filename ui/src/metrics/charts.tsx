// Gauges and the hour-long sparklines of the monitoring views.

import { HOUR_MS } from './metrics_store';
import { LEVEL_COLOURS } from './levels';
import type { AlertLevel } from './types';

export const GAP_MS = 300_000;
const WIDTH = 100;
const HEIGHT = 30;

export interface SeriesPoint {
  atMs: number;
  value: number | null;
}

// The drawn runs of an hour of points: a run breaks at a missing value and
// where two points lie more than five minutes apart.
export function sparkSegments(points: SeriesPoint[], endMs: number, max: number | null): Array<Array<[number, number]>> {
  const from = endMs - HOUR_MS;
  const inHour = points.filter((p) => p.atMs >= from && p.atMs <= endMs);
  const values = inHour.map((p) => p.value).filter((v): v is number => v !== null);
  const top = max ?? Math.max(1, 1.15 * Math.max(0, ...values));
  const runs: Array<Array<[number, number]>> = [];
  let run: Array<[number, number]> = [];
  let lastAt = -Infinity;
  for (const p of inHour) {
    if (p.value === null || p.atMs - lastAt > GAP_MS) {
      if (run.length > 0) runs.push(run);
      run = [];
    }
    lastAt = p.atMs;
    if (p.value === null) continue;
    const x = ((p.atMs - from) / HOUR_MS) * WIDTH;
    const y = HEIGHT - (Math.min(p.value, top) / top) * HEIGHT;
    run.push([x, y]);
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

export function sparkText(label: string, points: SeriesPoint[], format: (v: number) => string): string {
  const values = points.map((p) => p.value).filter((v): v is number => v !== null);
  if (values.length === 0) return `${label}: no data yet`;
  return `${label}, last hour: now ${format(values[values.length - 1] as number)}, lowest ${format(Math.min(...values))}, highest ${format(Math.max(...values))}`;
}

export function Sparkline({
  label,
  points,
  endMs,
  max,
  format,
  colour = '#60a5fa',
}: {
  label: string;
  points: SeriesPoint[];
  endMs: number;
  max: number | null;
  format(v: number): string;
  colour?: string;
}) {
  const runs = sparkSegments(points, endMs, max);
  return (
    <svg className="sparkline" viewBox={`0 0 ${WIDTH} ${HEIGHT}`} preserveAspectRatio="none" role="img" aria-label={sparkText(label, points, format)}>
      {runs.map((run, i) =>
        run.length === 1 && run[0] ? (
          <line key={i} x1={run[0][0] - 0.4} x2={run[0][0] + 0.4} y1={run[0][1]} y2={run[0][1]} stroke={colour} strokeWidth={1.5} />
        ) : (
          <polyline key={i} points={run.map(([x, y]) => `${x},${y}`).join(' ')} fill="none" stroke={colour} strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        ),
      )}
    </svg>
  );
}

export function Gauge({ percent, level, text }: { percent: number | null; level: AlertLevel; text: string }) {
  const width = percent === null ? 0 : Math.max(0, Math.min(100, percent));
  return (
    <div className="gauge" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent ?? undefined} aria-valuetext={text}>
      <div className="gauge-fill" style={{ width: `${width}%`, background: LEVEL_COLOURS[level] }} />
      <span className="gauge-text">{text}</span>
    </div>
  );
}

export function LevelDot({ level, status }: { level: AlertLevel; status: string | undefined }) {
  const colour = status === undefined || status === 'unknown' ? LEVEL_COLOURS.none : status === 'down' ? LEVEL_COLOURS.critical : LEVEL_COLOURS[level];
  return <span className="level-dot" aria-hidden="true" style={{ background: colour }} />;
}
