import { describe, expect, it } from 'vitest';
import { compareContextLine, computeOverlapWindow, emptyRangeNote, formatDurationShort, formatRecordTime, ownContextLine, planSummary, toCommandWindow } from './comparison';
import type { TestSession } from './comparison';
import type { PerformanceMetrics } from './types';

const run = (first: number, secs: number, step = 1): PerformanceMetrics[] =>
  Array.from({ length: Math.floor(secs / step) + 1 }, (_, i) => ({ timestamp: first + i * step * 1000 }));
const session = (metrics: PerformanceMetrics[], tags: { id: string; name: string; timestamp: number }[] = [], file_path = '/r/b.json'): TestSession =>
  ({ id: 'b', name: 'B', metrics, tags, file_path });

describe('overlap window and command windows', () => {
  const own = run(1_000_000, 300);
  const other = run(5_000_000, 200);
  const ownTag = { id: '7', name: '进入战斗', timestamp: 1_030_000 };
  const otherTag = { id: '2', name: '进入战斗', timestamp: 5_120_000 };

  it.each([
    ['both at their start: 0 to the shorter length', 'start', 'start', { start: 0, end: 200 }, { start: 1_000_000, end: 1_200_000 }, { start: 5_000_000, end: 5_200_000 }],
    ['both at a tag: −30 to 80 s', '7', '2', { start: -30, end: 80 }, { start: 1_000_000, end: 1_110_000 }, { start: 5_090_000, end: 5_200_000 }],
  ])('%s', (_n, ownPoint, comparePoint, window, ownCmd, otherCmd) => {
    const plan = planSummary({ samples: own, tags: [ownTag], ownPoint, compare: session(other, [otherTag]), comparePoint, selection: null });
    expect(plan.window).toEqual(window);
    expect(plan.own).toEqual(ownCmd);
    expect(plan.other).toEqual({ filePath: '/r/b.json', ...otherCmd });
  });

  it('a selection narrows the window; no common time asks for the empty window and no baseline', () => {
    const sel = planSummary({ samples: own, tags: [], ownPoint: 'start', compare: session(other), comparePoint: 'start', selection: { start: 10.5, end: 250 } });
    expect(sel.window).toEqual({ start: 10.5, end: 200 });
    const apart = planSummary({ samples: own, tags: [], ownPoint: 'start', compare: session(other, [{ id: '1', name: 'x', timestamp: 4_000_000 }]), comparePoint: '1', selection: { start: 250, end: 300 } });
    expect(apart).toEqual({ own: { start: 1, end: 0 }, other: null, window: null });
    expect(computeOverlapWindow([], 0, other, 0, null)).toBeNull();
  });

  it('without a comparison run the selection alone is the window, else the whole run', () => {
    expect(planSummary({ samples: own, tags: [], ownPoint: 'start', compare: null, comparePoint: 'start', selection: null }))
      .toEqual({ own: {}, other: null, window: null });
    expect(planSummary({ samples: own, tags: [], ownPoint: 'start', compare: null, comparePoint: 'start', selection: { start: 1.0004, end: 2.9996 } }).own)
      .toEqual({ start: 1_001_001, end: 1_002_999 });
  });

  it.each([
    // ceil of the start and floor of the end keep the window inside what was asked.
    [1000, { start: 0.0001, end: 0.9999 }, { start: 1001, end: 1999 }],
    [1000, { start: -0.0005, end: -0.0001 }, { start: 1000, end: 999 }],
  ])('origin %s, window %j → %j', (origin, w, cmd) => {
    expect(toCommandWindow(origin, w)).toEqual(cmd);
  });
});

describe('context lines and the empty-range note', () => {
  const ctx = { id: 'r', started_at: 1, device: { model: 'PMA120' }, target_app: '', app_version: '5.1', interval_secs: 1, brightness: 420, brightness_max: 1024, refresh_rate: 120, plugged: false };
  it('writes the run conditions', () => {
    expect(ownContextLine(ctx)).toBe('本轮：PMA120 · 自动跟随前台 · 5.1 · 1s · 亮度 420/1024 · 120Hz · 未插电');
    expect(compareContextLine({ ...ctx, app_version: '', plugged: true })).toBe('对比条件：PMA120 · 版本未记录 · 1s · 亮度 420/1024 · 120Hz · 插电');
    expect(compareContextLine(null)).toBe('对比条件：旧跑次未记录完整测试条件');
  });
  it('names warm-up samples in the range', () => {
    const s = [{ timestamp: 0, warmup: true }, { timestamp: 5000 }];
    expect(emptyRangeNote(s, 0, { start: 0, end: 1 })).toBe('此范围仅有预热采样，不计入正式统计。');
    expect(emptyRangeNote(s, 0, { start: 4, end: 6 })).toBe('此区间没有采样点。');
    expect(emptyRangeNote(s, 0, null)).toBe('此范围仅有预热采样，不计入正式统计。');
  });
});

describe('picker texts', () => {
  it.each([[Number.NaN, '0s'], [-3, '0s'], [0, '0s'], [59.4, '59s'], [60, '1m'], [125.4, '2m 5s'], [119.6, '2m']])('duration %s → %s', (secs, text) => {
    expect(formatDurationShort(secs)).toBe(text);
  });
  it('takes small creation times as seconds', () => {
    expect(formatRecordTime(1_700_000_000)).toBe(formatRecordTime(1_700_000_000_000));
  });
});
