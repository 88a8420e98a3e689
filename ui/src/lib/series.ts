// Time-series helpers shared by the chart and record pages: chart points with gaps, formal (non
// warm-up) statistics, warm-up spans and the common window of two runs.
import { isFiniteNumber, secondsFromOrigin } from './metrics';
import type { ChartPoint } from './metrics';
import type { PerformanceMetrics } from './types';

export interface TimeRange {
  start: number;
  end: number;
}

export function orderedRange(a: number, b: number): TimeRange {
  return a <= b ? { start: a, end: b } : { start: b, end: a };
}

/** One point per sample; a null point at the midpoint before a sample that follows a gap. */
export function gapSeries(samples: readonly PerformanceMetrics[], origin: number, read: (s: PerformanceMetrics) => number | null): ChartPoint[] {
  const out: ChartPoint[] = [];
  samples.forEach((s, i) => {
    const x = secondsFromOrigin(s.timestamp, origin);
    if (s.gap_before === true && i > 0) {
      out.push([(secondsFromOrigin(samples[i - 1].timestamp, origin) + x) / 2, null]);
    }
    const v = read(s);
    out.push([x, isFiniteNumber(v) ? v : null]);
  });
  return out;
}

export interface FormalStats {
  current: number | null;
  average: number | null;
  peak: number | null;
}

/** Warm-up samples are drawn but never counted. */
export function formalStats(samples: readonly PerformanceMetrics[], read: (s: PerformanceMetrics) => number | null): FormalStats {
  let sum = 0;
  let count = 0;
  let peak: number | null = null;
  let current: number | null = null;
  let sawFormal = false;
  for (const s of samples) {
    if (s.warmup === true) continue;
    sawFormal = true;
    const v = read(s);
    current = isFiniteNumber(v) ? v : null;
    if (isFiniteNumber(v)) {
      sum += v;
      count++;
      if (peak === null || v > peak) peak = v;
    }
  }
  return { current: sawFormal ? current : null, average: count ? sum / count : null, peak };
}

export function warmupSpans(samples: readonly PerformanceMetrics[], origin: number): TimeRange[] {
  const spans: TimeRange[] = [];
  let open: number | null = null;
  for (const s of samples) {
    const x = secondsFromOrigin(s.timestamp, origin);
    if (s.warmup === true) {
      if (open === null) open = x;
    } else if (open !== null) {
      spans.push({ start: open, end: x });
      open = null;
    }
  }
  if (open !== null && samples.length) spans.push({ start: open, end: secondsFromOrigin(samples[samples.length - 1].timestamp, origin) });
  return spans;
}

/** `next`, or `prev` when both hold the same spans (so that charts drawing them are left alone). */
export function keepSameSpans(prev: TimeRange[] | null, next: TimeRange[]): TimeRange[] {
  if (!prev || prev.length !== next.length) return next;
  return next.every((r, i) => r.start === prev[i].start && r.end === prev[i].end) ? prev : next;
}

export function emptyRangeMessage(samples: readonly PerformanceMetrics[], origin: number, range?: TimeRange | null): string {
  const inRange = (s: PerformanceMetrics) => {
    if (!range) return true;
    const x = secondsFromOrigin(s.timestamp, origin);
    return x >= range.start && x <= range.end;
  };
  return samples.some((s) => s.warmup === true && inRange(s)) ? '此范围仅有预热采样，不计入正式统计。' : '此区间没有采样点。';
}

/** The window, in seconds from each run's own origin, that both runs cover (and the selection, if any). */
export function computeOverlapWindow(
  samplesA: readonly PerformanceMetrics[], originA: number,
  samplesB: readonly PerformanceMetrics[], originB: number,
  range?: TimeRange | null,
): TimeRange | null {
  if (samplesA.length === 0 || samplesB.length === 0) return null;
  const start = Math.max(
    (samplesA[0].timestamp - originA) / 1000, (samplesB[0].timestamp - originB) / 1000, range ? range.start : -Infinity);
  const end = Math.min(
    (samplesA[samplesA.length - 1].timestamp - originA) / 1000, (samplesB[samplesB.length - 1].timestamp - originB) / 1000,
    range ? range.end : Infinity);
  return start <= end ? { start, end } : null;
}
