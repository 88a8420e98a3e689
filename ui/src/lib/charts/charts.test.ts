import { describe, expect, it } from 'vitest';
import { CHART_IDS } from '../storage';
import type { PerformanceMetrics } from '../types';
import { buildCoreSeries, coreCountOf } from './coreSeries';
import {
  buildChartDefs, estimateReferenceFps, eventMarkers, formatStatValue, fpsAxisMax, frameScale, keepSameDefs,
  historyFpsLabel, isBreached, thinSeries, moveChart, nextSelectedRange, samplesInRange, setChartShown, visibleGroups,
} from './defs';
import {
  chartAreasOption, coreTooltipLines, metricChartBaseOption, metricChartDataOption, nearbyEventsBlock, readChartTheme,
} from './options';
import { RangeDrag } from './rangeDrag';
import type { RangeDragPort } from './rangeDrag';

const theme = readChartTheme(() => null);
const fpsRun = (values: number[]): PerformanceMetrics[] => values.map((fps, i) => ({ timestamp: 1000 * i, fps }));
const json = (v: unknown) => JSON.parse(JSON.stringify(v));

describe('reference frame rate and frame budgets', () => {
  it.each([
    ['p90 59.8 snaps to 60 (within 3 %)', fpsRun([59.8, 59.8, 59.8, 59.8, 59.8, 59.8]), 90, 60],
    ['58.7 snaps to 60', fpsRun(Array(10).fill(58.7)), 0, 60],
    ['52 goes up to 60 (45 is 15.6 % away)', fpsRun(Array(10).fill(52)), 0, 60],
    ['37.5: 30 is nearest on the tie, rejected; 45 is above within 20 %', fpsRun(Array(10).fill(37.5)), 0, 45],
    ['300 stays 300', fpsRun(Array(10).fill(300)), 0, 300],
    ['four valid values give the refresh rate', fpsRun([60, 60, 60, 60, 5, 2000]), 120, 120],
    ['four valid values and no refresh rate give 60', fpsRun([90, 90, 90, 90]), 0, 60],
    ['only the last 60 samples count', fpsRun([...Array(100).fill(120), ...Array(60).fill(30)]), 0, 30],
  ])('%s', (_name, samples, refresh, expected) => {
    expect(estimateReferenceFps(samples, refresh)).toBe(expected);
  });

  it('scales the frame-interval chart to a 120 Hz display', () => {
    const f = frameScale([], { timestamp: 0, current_refresh_rate: 120 });
    const ft = buildChartDefs(f).get('frametime')!;
    expect(ft.title).toBe('输出帧间隔（120 Hz 基准）');
    expect(ft.threshold).toBeCloseTo(1000 / 120, 9);
    expect(ft.max).toBe(17);
    expect(ft.kind).toBe('frameTime');
  });

  it('falls back from refresh rate to display FPS to the reference rate; source budget from source FPS', () => {
    const valid = { fps: true, source_fps: true };
    expect(frameScale([], { timestamp: 0, display_fps: 90 }).displayRate).toBe(90);
    expect(frameScale(fpsRun(Array(10).fill(144)), { timestamp: 0 }).displayRate).toBe(144);
    expect(frameScale([], { timestamp: 0, source_fps: 40, fps_basis: 'presentation', metric_validity: valid }).sourceBudgetMs).toBe(25);
    expect(frameScale([], { timestamp: 0, source_fps: 40, fps_basis: 'presentation' }).sourceBudgetMs).toBe(33.33);
    expect(frameScale([], null).frameBudgetMs).toBeCloseTo(1000 / 60, 9);
  });

  it.each([
    [[], '呈现 FPS'],
    [['presentation', 'presentation'], '呈现 FPS'],
    [['legacy', undefined], 'FPS（旧口径）'],
    [['presentation', undefined], 'FPS（混合口径）'],
  ])('frame-rate label of bases %j is %s', (bases, label) => {
    expect(historyFpsLabel(bases.map((b, i) => ({ timestamp: i, fps_basis: b })))).toBe(label);
  });

  it('frame-rate axes end at 60 or the next multiple of 30', () => {
    expect([0, 59, 61, 90, 91, NaN].map(fpsAxisMax)).toEqual([60, 60, 90, 90, 120, 60]);
  });

  it('reads raw and validated values as the table says', () => {
    const defs = buildChartDefs(frameScale([], null));
    const s: PerformanceMetrics = {
      timestamp: 0, cpu_usage: 0, cpu_temp: 0, app_mem: 2048, mem_used: 3 * 1048576, power_mw: 2500, plugged: true,
      brightness: 300, brightness_max: 255, bat_temp: 0,
    };
    const read = (id: string, sample = s) => defs.get(id)!.value(sample);
    expect([read('cpu'), read('cputemp'), read('mem'), read('sysmem'), read('power'), read('brightness'), read('battemp')])
      .toEqual([0, null, 2, 3, null, 100, 0]);
    expect(read('brightness', { timestamp: 0, brightness: 120, brightness_max: 0 })).toBe(120);
    expect(defs.size).toBe(23);
  });

  it('keeps the definitions a new budget leaves as they were, and the whole map when it changes none', () => {
    const scale = frameScale([], null);
    const before = buildChartDefs(scale);
    expect(keepSameDefs(before, buildChartDefs(scale))).toBe(before);
    const after = keepSameDefs(before, buildChartDefs({ ...scale, sourceBudgetMs: scale.sourceBudgetMs * 2 }));
    expect(after).not.toBe(before);
    const changed = [...after].filter(([id, d]) => before.get(id) !== d).map(([id]) => id);
    expect(changed).toEqual(['sourceframetime']);
    expect(after.get('sourceframetime')!.max).toBe(Math.ceil(4 * scale.sourceBudgetMs));
    expect(keepSameDefs(null, before)).toBe(before);
  });
});

describe('page derivations', () => {
  it('leaves alert tags out of the event markers and sorts by time', () => {
    const tags = [
      { id: '1', name: '告警开始：FPS过低', timestamp: 5000 }, { id: '2', name: '进入战斗', timestamp: 9000 },
      { id: '3', name: '告警恢复：FPS过低', timestamp: 6000 }, { id: '4', name: '开场', timestamp: 3000 },
    ];
    expect(eventMarkers(tags, 1000)).toEqual([{ at: 2, name: '开场' }, { at: 8, name: '进入战斗' }]);
  });

  it.each([
    ['fps onto cpu (another group)', 'fps', 'cpu', CHART_IDS],
    ['fps onto itself', 'fps', 'fps', CHART_IDS],
    ['fps dropped outside', 'fps', null, CHART_IDS],
    ['fps onto renderfps', 'fps', 'renderfps', ['cpucores', 'sourcefps', 'renderfps', 'fps', ...CHART_IDS.slice(4)]],
  ])('reorders: %s', (_name, from, to, expected) => {
    expect(moveChart(CHART_IDS, from, to)).toEqual(expected);
  });

  it('drops boardtemp onto cputemp: first in the thermal group', () => {
    const order = moveChart(CHART_IDS, 'boardtemp', 'cputemp');
    expect(visibleGroups(order, []).find((g) => g.id === 'thermal')!.ids).toEqual(['boardtemp', 'cputemp', 'gputemp', 'battemp']);
  });

  it('groups follow the order, drop hidden charts and vanish when empty', () => {
    const groups = visibleGroups(CHART_IDS, ['gpu', 'gpufreq', 'cpu']);
    expect(groups.map((g) => g.id)).toEqual(['frame', 'frametime', 'cpu', 'memory', 'thermal', 'power', 'network']);
    expect(groups.find((g) => g.id === 'cpu')!.ids).toEqual(['cpucores', 'appcpu']);
    expect(visibleGroups(CHART_IDS, CHART_IDS)).toEqual([]);
    expect(groups.reduce((n, g) => n + g.ids.length, 0)).toBe(21);
  });

  it('hides an id once and shows it again', () => {
    expect(setChartShown(setChartShown(['fps'], 'fps', false), 'mem', false)).toEqual(['fps', 'mem']);
    expect(setChartShown(['fps', 'mem'], 'fps', true)).toEqual(['mem']);
  });

  it('takes the samples of a range with both ends included', () => {
    const samples = fpsRun([1, 2, 3, 4, 5]);
    expect(samplesInRange(samples, 0, { start: 1, end: 3 }).map((s) => s.fps)).toEqual([2, 3, 4]);
    expect(samplesInRange(samples, 0, { start: 1.5, end: 1.9 })).toEqual([]);
    expect(samplesInRange(samples, 0, null)).toBe(samples);
  });

  it.each([
    [null, '--'], [NaN, '--'], [0, '0.0'], [99.94, '99.9'], [100, '100'], [-100.4, '-100'], [1234.5, '1235'],
  ])('stat value %s reads %s', (v, text) => {
    expect(formatStatValue(v)).toBe(text);
  });

  it('breach follows the side of the threshold', () => {
    expect(isBreached({ threshold: 30, worseWhen: 'below' }, 29)).toBe(true);
    expect(isBreached({ threshold: 30, worseWhen: 'below' }, 31)).toBe(false);
    expect(isBreached({ threshold: 80, worseWhen: null }, 81)).toBe(true);
    expect(isBreached({ threshold: null, worseWhen: null }, 1e9)).toBe(false);
  });

  it('keeps the previous range when the new one is the same to a millisecond', () => {
    const prev = { start: 1, end: 2 };
    expect(nextSelectedRange(prev, { start: 1.0005, end: 1.9995 })).toBe(prev);
    expect(nextSelectedRange(prev, { start: 1.002, end: 2 })).toEqual({ start: 1.002, end: 2 });
    expect(nextSelectedRange(prev, null)).toBeNull();
  });
});

describe('thinning a detail series', () => {
  it('keeps short series as they are', () => {
    const pts: [number, number | null][] = [[0, 1], [1, null], [2, 3]];
    expect(thinSeries(pts, 10)).toBe(pts);
  });

  it('keeps each bucket\'s trough and peak in time order, and every null break', () => {
    // 12 points, limit 4: buckets of 6.
    const ys = [5, 9, 1, 5, 5, 5, 5, null, 5, 7, 7, 2];
    const pts = ys.map((y, i) => [i, y] as [number, number | null]);
    expect(thinSeries(pts, 4)).toEqual([[1, 9], [2, 1], [6, 5], [7, null], [9, 7], [11, 2]]);
    const big = Array.from({ length: 100000 }, (_, i) => [i, i === 777 ? 1000 : i % 10] as [number, number | null]);
    const thin = thinSeries(big);
    expect(thin.length).toBeLessThanOrEqual(2000);
    expect(thin).toContainEqual([777, 1000]);
  });
});

describe('chart options', () => {
  it('frame-time charts are inverted on the right; others on the left with a gradient', () => {
    const ft = json(metricChartBaseOption({ label: 'x', unit: 'ms', color: '#6fb9c8', kind: 'frameTime', hasThreshold: true, compact: false }, theme));
    expect(ft.grid).toEqual({ top: 18, right: 58, bottom: 24, left: 12 });
    expect(ft.yAxis).toMatchObject({ inverse: true, position: 'right', axisLabel: { fontWeight: 700 } });
    expect(ft.series[0].lineStyle.width).toBe(2.5);
    expect(ft.series[0].areaStyle).toBeUndefined();
    expect(ft.xAxis.splitLine.show).toBe(true);
    const st = json(metricChartBaseOption({ label: 'CPU', unit: '%', color: '#5bb98c', kind: 'standard', hasThreshold: false, compact: false }, theme));
    expect(st.grid.right).toBe(18);
    expect(st.yAxis.position).toBe('left');
    expect(st.series[0].areaStyle.color.colorStops.map((c: { color: string }) => c.color)).toEqual(['#5bb98c18', '#5bb98c00']);
    expect(st.series[1]).toMatchObject({ name: '对比', lineStyle: { type: 'dashed', width: 1.5, color: '#94a3b8' } });
    expect(json(metricChartBaseOption({ label: 'a', unit: '', color: '#000', kind: 'frameTime', hasThreshold: true, compact: true }, theme)).grid)
      .toEqual({ top: 16, right: 22, bottom: 26, left: 42 });
  });

  it('data updates carry the threshold line, marker lines and the y step', () => {
    const markers = [{ at: 3, name: 'a' }];
    const std = metricChartDataOption({ data: [[0, 1]], compareData: null, markers, max: 100, threshold: 80, kind: 'standard' }, theme);
    expect(json(std)).toMatchObject({
      yAxis: { max: 100, interval: 25 },
      series: [{ data: [[0, 1]], markLine: { data: [{ yAxis: 80, label: { formatter: '阈值 80' } }, { xAxis: 3, lineStyle: { type: 'dotted' } }] } }, { data: [] }],
    });
    const ft = metricChartDataOption({ data: [], compareData: [[1, 2]], markers: [], max: 17, threshold: 1000 / 120, kind: 'frameTime' }, theme);
    expect(ft.yAxis.interval).toBeCloseTo(8.333, 3);
    expect(ft.series[0].markLine?.data).toEqual([]);
    const fps = metricChartDataOption({ data: [], compareData: null, markers: [], max: fpsAxisMax, threshold: 30, kind: 'standard' }, theme);
    expect((fps.yAxis.max as (v: { max: number }) => number)({ max: 119 })).toBe(120);
    expect(fps.yAxis.interval).toBeUndefined();
  });

  it('draws warm-up areas named 预热 and the selection', () => {
    const o = json(chartAreasOption([{ start: 0, end: 5 }], { start: 7, end: 9 }, theme));
    expect(o.series[0].markArea.data).toEqual([
      [{ name: '预热', xAxis: 0, itemStyle: { color: 'rgba(216, 160, 68, 0.13)', borderWidth: 0 },
        label: { show: true, position: 'insideTopLeft', color: '#94a3b8', fontSize: 12 } }, { xAxis: 5 }],
      [{ xAxis: 7, itemStyle: { color: 'rgba(106, 164, 255, 0.14)', borderColor: 'rgba(106, 164, 255, 0.62)', borderWidth: 1 }, label: { show: false } }, { xAxis: 9 }],
    ]);
    expect(json(chartAreasOption([], null, theme)).series[0].markArea.data).toEqual([]);
  });

  it('lists at most three nearby events and says how many more', () => {
    const px = (at: number) => at * 10;
    const markers = [{ at: 10, name: 'a<b>' }, { at: 10.2, name: 'b' }, { at: 10.5, name: 'c' }, { at: 10.8, name: 'd' }, { at: 12, name: 'far' }];
    const html = nearbyEventsBlock(markers, 100, px, 1000);
    expect(html).toContain('附近事件');
    expect(html).toContain('00:10 · a&lt;b&gt;');
    expect(html).not.toContain('· d<');
    expect(html).toContain('另有 1 项，请展开事件标记查看');
    expect(html).toContain('完整内容见事件标记列表');
    expect(html).toContain('max-width:320px');
    expect(nearbyEventsBlock(markers, 100, px, 100)).toContain('max-width:100px');
    expect(nearbyEventsBlock(markers, 150, px, 1000)).toBe('');
  });

  it('groups per-core frequencies by whole MHz, consecutive cores as first–last', () => {
    const labels = ['小核0', '小核1', '小核2', '小核3', '大核0', '大核1', '大核2', '大核3'];
    const lines = coreTooltipLines([1800.2, 1799.9, 1800, 1800, 2400, 2400, 2400, 2400], labels, false);
    expect(lines.map((l) => l.replace(/<[^>]+>/g, ''))).toEqual(['大核0–大核3　2400 MHz　(4核)', '小核0–小核3　1800 MHz　(4核)']);
    expect(coreTooltipLines([1000, 2000, 1000], [], false).map((l) => l.replace(/<[^>]+>/g, '')))
      .toEqual(['核1　2000 MHz　(1核)', '核0,核2　1000 MHz　(2核)']);
    expect(coreTooltipLines([12.34, null], ['A'], true).map((l) => l.replace(/<[^>]+>/g, ''))).toEqual(['A　12.3%']);
  });

  it('takes theme colours from the stylesheet, with fallbacks', () => {
    const t = readChartTheme((n) => (n === '--chart-label' ? ' #123456 ' : ''));
    expect(t.label).toBe('#123456');
    expect(t.tooltipBg).toBe('rgba(15,23,42,0.92)');
  });
});

describe('per-core series', () => {
  it('breaks at gaps, skips disabled cores and averages formal samples only', () => {
    const samples: PerformanceMetrics[] = [
      { timestamp: 0, warmup: true, cpu_freqs: [9000000, 9000000], cpu_core_usages: [99, 99] },
      { timestamp: 1000, cpu_freqs: [1000000, 2000000], cpu_core_usages: [10, 20] },
      { timestamp: 3000, gap_before: true, cpu_freqs: [3000000], cpu_core_usages: [30] },
    ];
    const s = buildCoreSeries(samples, 2, [true, false], 0);
    expect(s.frequency).toEqual([[[0, 9000], [1, 1000], [2, null], [3, 3000]], []]);
    expect(s.usage[0]).toEqual([[0, 99], [1, 10], [2, null], [3, 30]]);
    expect(s.formalAverage).toEqual({ frequency: 2000, usage: 20 });
    expect(buildCoreSeries([], 2, [], 0).formalAverage).toEqual({ frequency: null, usage: null });
    expect(coreCountOf(['a'], { timestamp: 0, cpu_freqs: [1, 2, 3], cpu_core_usages: [1, 2] })).toBe(3);
  });
});

describe('range drag', () => {
  function harness(committed: { start: number; end: number } | null = { start: 1, end: 2 }) {
    const frames: (() => void)[] = [];
    const log: string[] = [];
    const port: RangeDragPort = {
      // The grid spans x 0..1000 at 100 px per second; y outside 0..100 is outside it.
      toSeconds: (x, y, inside) => (inside && (x < 0 || x > 1000 || y < 0 || y > 100) ? null : x / 100),
      capture: (id) => log.push(`capture ${id}`),
      draw: (r) => log.push(`draw ${r ? `${r.start}-${r.end}` : 'none'}`),
      committed: () => committed,
      commit: (r) => log.push(`commit ${r ? `${r.start}-${r.end}` : 'none'}`),
      requestFrame: (cb) => frames.push(cb),
      cancelFrame: (h) => { frames[h - 1] = () => log.push('cancelled frame ran'); },
    };
    return { drag: new RangeDrag(port), frames, log };
  }
  const p = (x: number, y = 50, button = 0) => ({ button, pointerId: 7, x, y });

  it('draws at most once per frame, in order, and commits a drag of 0.05 s or more', () => {
    const { drag, frames, log } = harness();
    expect(drag.down(p(500))).toBe(true);
    drag.move(p(450));
    drag.move(p(300));
    expect(frames.length).toBe(1);
    frames[0]();
    drag.move(p(1200));
    drag.up(p(1200));
    frames[1]();
    expect(log).toEqual(['capture 7', 'draw 3-5', 'commit 5-12', 'cancelled frame ran']);
  });

  it.each([
    ['a 0.04 s drag keeps the earlier selection', [500, 504], ['capture 7', 'draw 1-2']],
    ['a 0.05 s drag commits', [0, 5], ['capture 7', 'commit 0-0.05']],
  ])('%s', (_name, [from, to], expected) => {
    const { drag, log } = harness();
    drag.down(p(from));
    drag.up(p(to));
    expect(log).toEqual(expected);
  });

  it('ignores presses outside the grid and other buttons; cancel restores; double-click clears', () => {
    const { drag, log } = harness(null);
    expect(drag.down(p(500, 150))).toBe(false);
    expect(drag.down(p(500, 50, 2))).toBe(false);
    drag.move(p(600));
    drag.up(p(700));
    expect(log).toEqual([]);
    drag.down(p(100));
    drag.move(p(400));
    drag.cancel();
    drag.doubleClick();
    expect(log).toEqual(['capture 7', 'draw none', 'commit none']);
  });
});

describe('card series kept up as the history grows', () => {
  it('extends the series and statistics to what a full rebuild gives', async () => {
    const { cardSeries, cardStats } = await import('./incremental');
    const { formalStats, gapSeries } = await import('../series');
    const read = (s: PerformanceMetrics) => (typeof s.fps === 'number' ? s.fps : null);
    const all: PerformanceMetrics[] = Array.from({ length: 30 }, (_, i) => ({
      timestamp: 1000 * i + (i >= 20 ? 5000 : 0), fps: i % 7 === 3 ? null : 40 + i, warmup: i < 3, gap_before: i === 20,
    }));
    let c = cardSeries(null, all.slice(0, 10), 0, read);
    for (const n of [10, 20, 21, 30]) {
      const view = all.slice(0, n);
      c = cardSeries(c, view, 0, read);
      expect(c.points).toEqual(gapSeries(view, 0, read));
      expect(cardStats(c)).toEqual(formalStats(view, read));
    }
    // A history that is not the old one grown (a new run) is rebuilt.
    const other = all.slice(5, 12);
    expect(cardSeries(c, other, 0, read).points).toEqual(gapSeries(other, 0, read));
  });
});
