import { describe, expect, it } from 'vitest';
import { computeOverlapWindow, emptyRangeMessage, formalStats, gapSeries, keepSameSpans, orderedRange, warmupSpans } from './series';
import { findAlignmentOrigin } from './metrics';
import type { PerformanceMetrics } from './types';

const run = (n: number, at: (i: number) => Record<string, unknown> = () => ({})): PerformanceMetrics[] =>
  Array.from({ length: n }, (_, i) => ({ timestamp: 10_000 + 1000 * i, fps: 60 + i, ...at(i) }));
const fps = (s: PerformanceMetrics) => (typeof s.fps === 'number' ? s.fps : null);

describe('shared series helpers', () => {
  it('breaks a series at the midpoint before a gap', () => {
    const pts = gapSeries(run(3, (i) => (i === 2 ? { gap_before: true, timestamp: 20_000 } : {})), 10_000, fps);
    expect(pts).toEqual([[0, 60], [1, 61], [5.5, null], [10, 62]]);
  });

  it('counts only formal samples; a last formal sample without value gives no current', () => {
    const samples = run(5, (i) => (i === 0 ? { warmup: true, fps: 500 } : i === 4 ? { fps: null } : {}));
    expect(formalStats(samples, fps)).toEqual({ current: null, average: 62, peak: 63 });
    expect(formalStats(run(2, () => ({ warmup: true })), fps)).toEqual({ current: null, average: null, peak: null });
  });

  it('finds warm-up spans at the start, in the middle and at the end', () => {
    const samples = run(8, (i) => ({ warmup: i < 2 || i === 4 || i === 7 }));
    expect(warmupSpans(samples, 10_000)).toEqual([{ start: 0, end: 2 }, { start: 4, end: 5 }, { start: 7, end: 7 }]);
  });

  it('explains an empty range', () => {
    const samples = run(4, (i) => ({ warmup: i < 2 }));
    expect(emptyRangeMessage(samples, 10_000, { start: 0, end: 1 })).toBe('此范围仅有预热采样，不计入正式统计。');
    expect(emptyRangeMessage(samples, 10_000, { start: 2, end: 3 })).toBe('此区间没有采样点。');
    expect(orderedRange(5, 2)).toEqual({ start: 2, end: 5 });
  });

  it('aligns two runs and finds their common window', () => {
    const a = run(101, () => ({})).map((s, i) => ({ ...s, timestamp: 1000 * i }));
    const b = run(41, () => ({})).map((s, i) => ({ ...s, timestamp: 500_000 + 1000 * i }));
    expect(computeOverlapWindow(a, 0, b, 500_000, { start: 30, end: 60 })).toEqual({ start: 30, end: 40 });
    expect(computeOverlapWindow(a, 0, b, 500_000, { start: 50, end: 60 })).toBeNull();
    expect(computeOverlapWindow([], 0, b, 0)).toBeNull();
    const tags = [{ id: 't1', name: '团战', timestamp: 7000 }];
    expect(findAlignmentOrigin(a, tags, 't1')).toBe(7000);
    expect(findAlignmentOrigin(a, tags, 'start')).toBe(0);
    expect(findAlignmentOrigin([], [], 'gone')).toBe(0);
  });
});

describe('keepSameSpans', () => {
  it('keeps the previous spans while they hold the same stretches', () => {
    const prev = [{ start: 0, end: 60 }];
    expect(keepSameSpans(prev, [{ start: 0, end: 60 }])).toBe(prev);
    const moved = [{ start: 0, end: 61 }];
    expect(keepSameSpans(prev, moved)).toBe(moved);
    const more = [{ start: 0, end: 60 }, { start: 90, end: 95 }];
    expect(keepSameSpans(prev, more)).toBe(more);
    const none: { start: number; end: number }[] = [];
    expect(keepSameSpans(null, none)).toBe(none);
  });
});
