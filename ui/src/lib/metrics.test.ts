import { describe, expect, it } from 'vitest';
import {
  clockText, coreTierMaximum, downsampleFpsSeries, errorText, formatFixed, formatKib, fpsBasisLabel,
  interpolationHint, labelCpuCores, readValidMetric,
} from './metrics';
import type { PerformanceMetrics } from './types';

const s = (extra: Record<string, unknown>): PerformanceMetrics => ({ timestamp: 0, ...extra });

describe('readValidMetric', () => {
  it.each([
    ['frame metric 0 without entries is a real 0', s({ fps: 0 }), 'fps', 0],
    ['jank 0 without entries is a real 0', s({ jank: 0 }), 'jank', 0],
    ['cpu 0 without an entry is no value', s({ cpu_usage: 0 }), 'cpu_usage', null],
    ['cpu 0 with its entry true is 0', s({ cpu_usage: 0, metric_validity: { cpu_usage: true } }), 'cpu_usage', 0],
    ['cpu_temp 0 without an entry is no value', s({ cpu_temp: 0 }), 'cpu_temp', null],
    ['app_mem 0 without an entry is 0', s({ app_mem: 0 }), 'app_mem', 0],
    ['app_cpu_usage 0 without an entry is 0', s({ app_cpu_usage: 0 }), 'app_cpu_usage', 0],
    ['fps invalid hides jank', s({ jank: 3, metric_validity: { fps: false } }), 'jank', null],
    ['fps invalid hides render_fps', s({ render_fps: 60, metric_validity: { fps: false } }), 'render_fps', null],
    ['fps invalid keeps cpu', s({ cpu_usage: 40, metric_validity: { fps: false } }), 'cpu_usage', 40],
    ['own false entry hides jank', s({ jank: 2, metric_validity: { fps: true, jank: false } }), 'jank', null],
    ['render_fps falls back to the fps entry', s({ render_fps: 90, metric_validity: { fps: true, jank: false } }), 'render_fps', 90],
    ['presentation source_fps needs its own entry', s({ source_fps: 59, fps_basis: 'presentation', metric_validity: { fps: true } }), 'source_fps', null],
    ['other basis source_fps follows fps', s({ source_fps: 59, fps_basis: 'legacy', metric_validity: { fps: true } }), 'source_fps', 59],
    ['presentation source_fps with entry true', s({ source_fps: 59, fps_basis: 'presentation', metric_validity: { source_fps: true } }), 'source_fps', 59],
    ['power while plugged is no value', s({ power_mw: 1200, plugged: true, metric_validity: { power_mw: true } }), 'power_mw', null],
    ['text value is no value', s({ fps: '60' }), 'fps', null],
    ['null value is no value', s({ fps: null }), 'fps', null],
    ['null validity entry counts as absent', s({ gpu_usage: 30, metric_validity: { gpu_usage: null } }), 'gpu_usage', 30],
    ['null entry of a frame key falls back to fps', s({ jank: 1, metric_validity: { jank: null, fps: false } }), 'jank', null],
    ['missing validity object', s({ gpu_usage: 12, metric_validity: null }), 'gpu_usage', 12],
  ])('%s', (_name, sample, key, expected) => {
    expect(readValidMetric(sample, key)).toBe(expected);
  });
});

describe('labels and hints', () => {
  it('names the frame-rate basis', () => {
    expect(fpsBasisLabel('presentation')).toBe('呈现 FPS');
    expect(fpsBasisLabel('mixed')).toBe('FPS（混合口径）');
    expect(fpsBasisLabel(undefined)).toBe('FPS（旧口径）');
  });

  it('describes frame interpolation, first rule wins', () => {
    const base = { fps: 120, fps_basis: 'presentation', metric_validity: { fps: true, source_fps: true }, source_fps: 60 };
    expect(interpolationHint(s({ ...base, fps: null }))).toBe('等待有效采样');
    expect(interpolationHint(s({ ...base, fps_basis: 'legacy' }))).toBe('旧记录：识别未验证');
    expect(interpolationHint(s({ ...base, frame_interpolated: true, frame_interpolation_ratio: 2 }))).toBe('疑似插帧 · 约 2.0x');
    expect(interpolationHint(s({ ...base, frame_interpolated: false }))).toBe('源帧率未知');
  });
});

describe('formatters', () => {
  it.each([
    [59.6, '01:00'], [3600, '1:00:00'], [3725, '1:02:05'], [65.4, '01:05'], [-5, '-00:05'], [-75, '-01:15'],
    [Number.NaN, '00:00'], [Infinity, '00:00'],
  ])('clockText(%s) = %s', (v, text) => expect(clockText(v)).toBe(text));

  it('writes sizes in MB up to exactly 1 GiB', () => {
    expect(formatKib(1048576)).toBe('1024 MB');
    expect(formatKib(1048577)).toBe('1.0 GB');
    expect(formatKib(820 * 1024)).toBe('820 MB');
  });

  it('formats fixed decimals or a double dash', () => {
    expect(formatFixed(1.25, 1)).toBe('1.3');
    expect(formatFixed(null)).toBe('--');
    expect(formatFixed(undefined, 0)).toBe('--');
  });

  it('gives the text of any failure', () => {
    expect(errorText(new Error('设备离线'))).toBe('设备离线');
    expect(errorText('请先停止采集再清空数据')).toBe('请先停止采集再清空数据');
    expect(errorText('')).toBe('未知错误');
    expect(errorText(null)).toBe('未知错误');
    expect(errorText(42)).toBe('42');
  });
});

describe('labelCpuCores', () => {
  const labels = (v: unknown[]) => labelCpuCores(v).map((c) => c.label);
  it.each([
    [[1800000, 1800000, 2400000, 3000000], ['小核0', '小核1', '大核0', '超大核0']],
    [[2000000, 2000000, 1800000, 1800000], ['大核0', '大核1', '小核0', '小核1']],
    [[0, 0], ['核0', '核1']],
    [[3000000, 2500000, 2500000, 2500000, 2000000, 2000000, 2000000, 2000000],
      ['超大核0', '大核0', '大核1', '大核2', '小核0', '小核1', '小核2', '小核3']],
    [[5, 4, 3, 2, 1], ['超大核0', '大核0', '中核0', '小核0', '小核1']],
    [[2000, 0, 1000], ['大核0', '大核1', '小核0']],
  ])('%j', (input, expected) => expect(labels(input)).toEqual(expected));

  it('gives tiers and the largest current frequency of a tier', () => {
    const l = labelCpuCores([1800000, 1800000, 2400000, 3000000]);
    expect(l.map((c) => c.tier)).toEqual([2, 2, 1, 0]);
    expect(coreTierMaximum([900, 1000, 2000, 2500], l, 2)).toBe(1000);
    expect(coreTierMaximum([900, 1000], l, 0)).toBe(0);
  });
});

describe('downsampleFpsSeries', () => {
  const run = (n: number, at: (i: number) => Record<string, unknown> = () => ({})) =>
    Array.from({ length: n }, (_, i) => s({ timestamp: 1000 * i, fps: 60 + (i % 5), ...at(i) }));

  it('keeps every valid sample while the run is short', () => {
    const pts = downsampleFpsSeries(run(300), 0);
    expect(pts).toHaveLength(300);
    expect(pts[5]).toEqual([5, 60]);
  });

  it('keeps the trough and the peak of each bucket of a long run', () => {
    const samples = run(4000, (i) => (i === 1234 ? { fps: 5 } : i === 2345 ? { fps: 200 } : {}));
    const pts = downsampleFpsSeries(samples, 0);
    expect(pts.length).toBeLessThanOrEqual(800);
    expect(pts).toContainEqual([1234, 5]);
    expect(pts).toContainEqual([2345, 200]);
    for (let i = 1; i < pts.length; i++) expect(pts[i][0]).toBeGreaterThanOrEqual(pts[i - 1][0]);
  });

  it('breaks the line at a gap and at an invalid frame rate', () => {
    const samples = run(5, (i) => (i === 2 ? { gap_before: true } : i === 4 ? { metric_validity: { fps: false } } : {}));
    expect(downsampleFpsSeries(samples, 1000)).toEqual([[-1, 60], [0, 61], [0.5, null], [1, 62], [2, 63], [3, null]]);
  });

  it('keeps a long run whose validity flickers within its points, and opens the line for a long invalid stretch', () => {
    const invalid = { metric_validity: { fps: false } };
    const samples = run(100000, (i) => (i % 5 === 0 || (i >= 50000 && i < 51000) ? invalid : {}));
    const pts = downsampleFpsSeries(samples, 0);
    expect(pts.length).toBeLessThanOrEqual(810);
    const gaps = pts.filter(([, v]) => v === null);
    expect(gaps).toHaveLength(1);
    expect(gaps[0][0]).toBeGreaterThanOrEqual(50000);
    expect(gaps[0][0]).toBeLessThan(51000);
    for (let i = 1; i < pts.length; i++) expect(pts[i][0]).toBeGreaterThanOrEqual(pts[i - 1][0]);
    // A short run still breaks at each invalid stretch, once.
    expect(downsampleFpsSeries(run(6, (i) => (i === 2 || i === 3 ? invalid : {})), 0)).toEqual([[0, 60], [1, 61], [2, null], [4, 64], [5, 60]]);
  });

  it('adds one point when the lowest and highest are the same sample', () => {
    const samples = run(1000, () => ({ fps: 60 }));
    const pts = downsampleFpsSeries(samples, 0, 10); // buckets of 200 equal values
    expect(pts).toEqual([[0, 60], [200, 60], [400, 60], [600, 60], [800, 60]]);
  });
});
