import { describe, expect, it } from 'vitest';
import { buildReportRows, compareToBaseline, reportLines, REPORT_CORE_KEYS, REPORT_GROUPS } from './report';

const full = {
  samples: 100, fps_basis: 'presentation', fps_low_method: 'present_frame',
  metric_samples: { fps: 100, render_fps: 100, source_fps: 100, wasted_render_rate: 100, source_frame_time: 100, app_cpu_usage: 100, app_mem: 100, cpu_temp: 100, power_mw: 100 },
  fps_avg: 60.2, fps_min: 40, render_fps_avg: 60, display_fps_avg: 60, source_fps_avg: 30, interpolated_samples: 12,
  interpolation_ratio_avg: 2, interpolation_confidence_avg: 0.964, wasted_render_rate_avg: 1.5, wasted_render_rate_max: 3,
  overrender_samples: 0, fps_1pct_low: 45, source_frame_time_avg: 33.3, frame_time_avg: 8.7, jank_total: 2, stutter: 1.2,
  cpu_avg: 41.25, cpu_max: 77, app_cpu_avg: 18, app_mem_avg: 820 * 1024, app_mem_max: 900 * 1024, cpu_temp_max: 51,
  bat_temp_max: 34.2, power_valid_samples: 100, power_coverage: 100, power_avg: 2350, net_rx_avg: 128.4, net_tx_avg: 24,
};
const texts = (s: Record<string, unknown>) => Object.fromEntries(buildReportRows(s).map((r) => [r.key, r.text]));

describe('buildReportRows', () => {
  it('gives the 27 rows in order with their labels, texts and warnings', () => {
    const rows = buildReportRows(full);
    expect(rows).toHaveLength(27);
    const every = [...REPORT_CORE_KEYS, ...REPORT_GROUPS.flatMap((g) => g.keys)];
    expect(new Set(every).size).toBe(27);
    expect(rows.map((r) => r.key).sort()).toEqual([...every].sort());
    const byKey = Object.fromEntries(rows.map((r) => [r.key, r]));
    expect(byKey.fps_avg.label).toBe('平均呈现 FPS');
    expect(byKey.fps_1pct_low.label).toBe('呈现 1% Low Avg FPS');
    expect(texts(full)).toMatchObject({
      fps_avg: '60.2', interpolated_samples: '12', interpolation_ratio_avg: '2.00', interpolation_confidence_avg: '96',
      frame_time_avg: '8.70', app_mem_avg: '820', power_avg: '2350', net_rx_avg: '128', cpu_avg: '41.3',
    });
    expect(rows.filter((r) => r.warn).map((r) => r.key)).toEqual(['wasted_render_rate_avg', 'wasted_render_rate_max', 'jank_total']);
  });

  it.each([
    ['fps 0 blanks the 16 frame rows and keeps the rest', { fps: 0 }, ['fps_avg', 'fps_min', 'render_fps_avg', 'display_fps_avg', 'source_fps_avg', 'interpolated_samples', 'interpolation_ratio_avg', 'interpolation_confidence_avg', 'wasted_render_rate_avg', 'wasted_render_rate_max', 'overrender_samples', 'fps_1pct_low', 'source_frame_time_avg', 'frame_time_avg', 'jank_total', 'stutter']],
    ['app_mem 0 blanks both app memory rows', { app_mem: 0 }, ['app_mem_avg', 'app_mem_max']],
    ['wasted_render_rate 0 blanks the three waste rows', { wasted_render_rate: 0 }, ['wasted_render_rate_avg', 'wasted_render_rate_max', 'overrender_samples']],
    ['power_mw 0 blanks the power row', { power_mw: 0 }, ['power_avg']],
  ])('%s', (_name, counts, blanked) => {
    const rows = buildReportRows({ ...full, metric_samples: { ...full.metric_samples, ...counts } });
    expect(rows.filter((r) => r.text === '--').map((r) => r.key)).toEqual(blanked);
    expect(rows.filter((r) => r.text === '--').every((r) => Number.isNaN(r.value) && !r.warn)).toBe(true);
  });

  it('shows an older summary without counts, and reads absent or zero figures as the table says', () => {
    const old = { ...full, metric_samples: undefined, fps_basis: 'legacy', fps_low_method: 'legacy', interpolated_samples: undefined, interpolation_ratio_avg: 0, power_coverage: undefined, power_valid_samples: 0 };
    expect(texts(old)).toMatchObject({ fps_avg: '60.2', interpolated_samples: '0', interpolation_ratio_avg: '--', power_coverage: '--', power_avg: '--' });
    const rows = Object.fromEntries(buildReportRows(old).map((r) => [r.key, r]));
    expect(rows.fps_avg.label).toBe('平均FPS（旧口径）');
    expect(rows.fps_1pct_low.label).toBe('1% Low（旧记录）');
  });
});

describe('compareToBaseline', () => {
  it.each([
    ['higher', 60.2, 60, '+0.2', 'flat'],
    ['higher', 66, 60, '+6.0', 'better'],
    ['higher', 58.6, 60, '-1.4', 'worse'],
    ['higher', 58.6, 58.5, '+0.1', 'flat'],
    ['higher', 120, 118, '+2', 'better'],
    ['lower', 8.7, 8, '+0.70', 'worse'],
    ['lower', 2.35, 2, '+0.35', 'worse'],
    ['lower', 0, 0, '0.00', 'flat'],
  ] as const)('%s %s against %s reads %s (%s)', (betterWhen, value, base, text, tone) => {
    expect(compareToBaseline({ value, betterWhen }, base)).toEqual({ text, tone });
  });
  it('gives nothing for rows without a direction or with a missing value', () => {
    expect(compareToBaseline({ value: 5, betterWhen: 'none' }, 4)).toBeNull();
    expect(compareToBaseline({ value: Number.NaN, betterWhen: 'lower' }, 4)).toBeNull();
    expect(compareToBaseline({ value: 5, betterWhen: 'lower' }, Number.NaN)).toBeNull();
  });
});

describe('reportLines', () => {
  const base = { ...full, fps_avg: 60, power_avg: 2000, frame_time_avg: 8 };
  it('shows power in watts with its delta, and deltas only when comparison is on', () => {
    const lines = reportLines(full, base);
    expect(lines.get('power_avg')).toMatchObject({ text: '2.35', unit: 'W', delta: { text: '+0.35', tone: 'worse' } });
    expect(lines.get('frame_time_avg')?.delta).toEqual({ text: '+0.70', tone: 'worse' });
    expect(reportLines(full, base, false).get('frame_time_avg')?.delta).toBeNull();
    expect(reportLines({ ...full, power_valid_samples: 0 }, base).get('power_avg')).toMatchObject({ text: '—', delta: null });
  });
  it.each([
    ['another fps_basis', { fps_basis: 'legacy' }, ['fps_avg', 'fps_min', 'fps_1pct_low', 'stutter']],
    ['another fps_low_method', { fps_low_method: 'sample' }, ['fps_1pct_low']],
  ])('%s marks only its rows as not comparable', (_n, patch, keys) => {
    const lines = [...reportLines(full, { ...base, ...patch }).values()];
    expect(lines.filter((l) => l.incomparable).map((l) => l.key).sort()).toEqual([...keys].sort());
    expect(lines.filter((l) => l.incomparable).every((l) => l.delta === null)).toBe(true);
    expect(lines.find((l) => l.key === 'cpu_avg')?.delta).not.toBeNull();
  });
  it('a blanked row of the baseline gives no delta', () => {
    const lines = reportLines(full, { ...base, metric_samples: { ...full.metric_samples, app_mem: 0 } });
    expect(lines.get('app_mem_avg')?.delta).toBeNull();
    expect(lines.get('app_mem_avg')?.text).toBe('820');
  });
});
