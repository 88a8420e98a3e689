// Geometry of the live frame-rate trend and the small sparklines (plain SVG paths).
import type { TrendPoint } from './liveState';
import type { ChartPoint } from './metrics';
import { isFiniteNumber } from './metrics';

export const TREND_W = 1000;
export const TREND_H = 160;

function valid(v: number | null): v is number {
  return isFiniteNumber(v);
}

/** Whole-run points first, then the live points later than the last of them, cut to the window. */
export function trendPoints(overview: TrendPoint[], live: TrendPoint[], windowSecs: number): TrendPoint[] {
  const lastOverview = overview.length ? overview[overview.length - 1].t : -Infinity;
  const all = overview.concat(live.filter((p) => p.t > lastOverview));
  if (windowSecs > 0 && all.length > 0) {
    const from = all[all.length - 1].t - windowSecs * 1000;
    return all.filter((p) => p.t >= from);
  }
  return all;
}

export function overviewToTrend(points: ChartPoint[]): TrendPoint[] {
  return points.map(([x, y]) => ({ t: x * 1000, v: y }));
}

export function trendTop(points: TrendPoint[], refreshRate: number): number {
  let m = Math.max(refreshRate, 0);
  for (const p of points) if (valid(p.v) && p.v > m) m = p.v;
  return Math.max(60, Math.ceil(m / 30) * 30);
}

export function trendX(t: number, first: number, last: number): number {
  return last === first ? TREND_W : ((t - first) / (last - first)) * TREND_W;
}

/** SVG path; a point without a valid value ends the current run of points so gaps stay open. */
export function trendPath(points: TrendPoint[], top: number): string {
  if (points.length === 0) return '';
  const first = points[0].t;
  const last = points[points.length - 1].t;
  let d = '';
  let open = false;
  for (const p of points) {
    if (!valid(p.v)) {
      open = false;
      continue;
    }
    const x = trendX(p.t, first, last);
    const y = TREND_H - Math.min(1, Math.max(0, p.v / top)) * TREND_H;
    d += `${open ? 'L' : 'M'}${x.toFixed(2)} ${y.toFixed(2)}`;
    open = true;
  }
  return d;
}

/** Index of the point nearest to time t (the first of equally near ones). */
export function nearestIndex(points: TrendPoint[], t: number): number {
  let best = -1;
  let bestDist = Infinity;
  points.forEach((p, i) => {
    const dist = Math.abs(p.t - t);
    if (dist < bestDist) {
      best = i;
      bestDist = dist;
    }
  });
  return best;
}

export interface SparkGeometry {
  lines: string[];
  areas: string[];
  thresholdY: number | null;
}

export function sparkline(points: TrendPoint[], fixedMax?: number, threshold?: number): SparkGeometry {
  let d = Math.max(fixedMax ?? 0, threshold ?? 0, 1);
  for (const p of points) if (valid(p.v) && p.v > d) d = p.v;
  const n = points.length;
  const yOf = (v: number) => 10 + (1 - Math.min(1, Math.max(0, v / d))) * 94;
  const runs: [number, number][][] = [];
  let run: [number, number][] = [];
  points.forEach((p, i) => {
    if (!valid(p.v)) {
      if (run.length) runs.push(run);
      run = [];
      return;
    }
    const x = n === 1 ? 232 : 8 + (i / (n - 1)) * 224;
    run.push([x, yOf(p.v)]);
  });
  if (run.length) runs.push(run);
  const fmt = (pt: [number, number]) => `${pt[0].toFixed(1)} ${pt[1].toFixed(1)}`;
  return {
    lines: runs.map((pc) => pc.map((pt, i) => `${i ? 'L' : 'M'}${fmt(pt)}`).join('')),
    areas: runs.map((pc) => `M${pc[0][0].toFixed(1)} 104${pc.map((pt) => `L${fmt(pt)}`).join('')}L${pc[pc.length - 1][0].toFixed(1)} 104Z`),
    thresholdY: threshold !== undefined ? yOf(threshold) : null,
  };
}
