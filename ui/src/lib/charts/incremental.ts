// A card's series and statistics, extended rather than rebuilt when the history only grew: a poll
// that brings a few new samples of a 100,000-sample run then costs the card the new samples only.
import { isFiniteNumber, secondsFromOrigin } from '../metrics';
import type { ChartPoint } from '../metrics';
import type { FormalStats } from '../series';
import type { PerformanceMetrics } from '../types';
import type { ValueReader } from './defs';

export interface CardSeries {
  samples: readonly PerformanceMetrics[];
  origin: number;
  read: ValueReader;
  points: ChartPoint[];
  sum: number;
  count: number;
  peak: number | null;
  current: number | null;
}

function grewFrom(prev: CardSeries, samples: readonly PerformanceMetrics[], origin: number, read: ValueReader): boolean {
  const n = prev.samples.length;
  return prev.origin === origin && prev.read === read && n > 0 && samples.length >= n
    && samples[0] === prev.samples[0] && samples[n - 1] === prev.samples[n - 1];
}

/** The same points as `gap_series` and the same figures as `formal_stats`, reusing `prev` when it can. */
export function cardSeries(prev: CardSeries | null, samples: readonly PerformanceMetrics[], origin: number, read: ValueReader): CardSeries {
  if (prev && prev.samples === samples && prev.origin === origin && prev.read === read) return prev;
  const reuse = prev !== null && grewFrom(prev, samples, origin, read);
  const from = reuse ? prev.samples.length : 0;
  const tail: ChartPoint[] = [];
  let sum = reuse ? prev.sum : 0;
  let count = reuse ? prev.count : 0;
  let peak = reuse ? prev.peak : null;
  let current = reuse ? prev.current : null;
  for (let i = from; i < samples.length; i++) {
    const s = samples[i];
    const x = secondsFromOrigin(s.timestamp, origin);
    if (s.gap_before === true && i > 0) tail.push([(secondsFromOrigin(samples[i - 1].timestamp, origin) + x) / 2, null]);
    const raw = read(s);
    const v = isFiniteNumber(raw) ? raw : null;
    tail.push([x, v]);
    if (s.warmup === true) continue;
    current = v;
    if (v !== null) {
      sum += v;
      count++;
      if (peak === null || v > peak) peak = v;
    }
  }
  return { samples, origin, read, points: reuse ? prev.points.concat(tail) : tail, sum, count, peak, current };
}

export function cardStats(c: CardSeries): FormalStats {
  return { current: c.current, average: c.count ? c.sum / c.count : null, peak: c.peak };
}
