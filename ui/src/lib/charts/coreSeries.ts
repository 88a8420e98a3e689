// Per-core frequency and usage lines of the CPU core card.
import { isFiniteNumber, secondsFromOrigin } from '../metrics';
import type { ChartPoint } from '../metrics';
import type { PerformanceMetrics } from '../types';

export interface CoreSeries {
  frequency: ChartPoint[][];
  usage: ChartPoint[][];
  formalAverage: { frequency: number | null; usage: number | null };
}

function entry(list: unknown, i: number, scale: number): number | null {
  if (!Array.isArray(list)) return null;
  const v = list[i];
  return isFiniteNumber(v) ? v / scale : null;
}

/** Disabled cores get no points; averages count every finite entry of enabled cores in formal samples. */
export function buildCoreSeries(samples: readonly PerformanceMetrics[], coreCount: number, enabled: readonly boolean[], origin: number): CoreSeries {
  const on = (i: number) => enabled[i] !== false;
  const frequency: ChartPoint[][] = Array.from({ length: coreCount }, () => []);
  const usage: ChartPoint[][] = Array.from({ length: coreCount }, () => []);
  let fSum = 0;
  let fN = 0;
  let uSum = 0;
  let uN = 0;
  let prevX = 0;
  samples.forEach((s, k) => {
    const x = secondsFromOrigin(s.timestamp, origin);
    const gap = s.gap_before === true && k > 0;
    for (let i = 0; i < coreCount; i++) {
      if (!on(i)) continue;
      if (gap) {
        frequency[i].push([(prevX + x) / 2, null]);
        usage[i].push([(prevX + x) / 2, null]);
      }
      const f = entry(s.cpu_freqs, i, 1000);
      const u = entry(s.cpu_core_usages, i, 1);
      frequency[i].push([x, f]);
      usage[i].push([x, u]);
      if (s.warmup !== true) {
        if (f !== null) { fSum += f; fN++; }
        if (u !== null) { uSum += u; uN++; }
      }
    }
    prevX = x;
  });
  return { frequency, usage, formalAverage: { frequency: fN ? fSum / fN : null, usage: uN ? uSum / uN : null } };
}

/** Core count: the most of the labels and the latest sample's per-core lists. */
export function coreCountOf(labels: readonly string[], current: PerformanceMetrics | null): number {
  const len = (v: unknown) => (Array.isArray(v) ? v.length : 0);
  return Math.max(labels.length, len(current?.cpu_freqs), len(current?.cpu_core_usages));
}
