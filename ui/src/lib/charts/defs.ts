// What the charts page draws: the chart table, its groups, the reference frame rate and frame budgets
// the frame charts are scaled by, event markers, order and visibility. Pure functions only.
import { fpsBasisLabel, isFiniteNumber, METRIC_COLORS, readValidMetric, secondsFromOrigin } from '../metrics';
import type { TimeRange } from '../series';
import { CHART_IDS } from '../storage';
import type { ChartPoint } from '../metrics';
import type { PerformanceMetrics, Tag } from '../types';

export type ChartKind = 'standard' | 'frameTime';
/** A y-axis maximum: fixed, a function of the data maximum, or null for the library's own. */
export type AxisMax = number | ((dataMax: number) => number) | null;
export type ValueReader = (s: PerformanceMetrics) => number | null;

export interface ChartDef {
  id: string;
  title: string;
  label: string;
  unit: string;
  color: string;
  max: AxisMax;
  threshold: number | null;
  worseWhen: 'below' | null;
  kind: ChartKind;
  value: ValueReader;
}

export interface EventMarker {
  at: number;
  name: string;
}

export const CORE_CARD_ID = 'cpucores';
export const CORE_CARD_TITLE = 'CPU 核心趋势';

export const CHART_GROUPS: readonly { id: string; title: string; members: readonly string[] }[] = [
  { id: 'frame', title: '帧率', members: ['fps', 'sourcefps', 'renderfps', 'displayfps', 'fps1low', 'wastedrender'] },
  { id: 'frametime', title: '帧时间', members: ['sourceframetime', 'frametime'] },
  { id: 'cpu', title: 'CPU', members: ['cpucores', 'cpu', 'appcpu'] },
  { id: 'gpu', title: 'GPU', members: ['gpu', 'gpufreq'] },
  { id: 'memory', title: '内存', members: ['mem', 'sysmem'] },
  { id: 'thermal', title: '温度', members: ['cputemp', 'gputemp', 'boardtemp', 'battemp'] },
  { id: 'power', title: '功耗与电池', members: ['power', 'battery', 'brightness'] },
  { id: 'network', title: '网络', members: ['netrx', 'nettx'] },
];

const GROUP_OF = new Map<string, string>(CHART_GROUPS.flatMap((g) => g.members.map((m) => [m, g.id] as [string, string])));

export function groupOf(id: string): string | undefined {
  return GROUP_OF.get(id);
}

export const REFRESH_TIERS = [30, 45, 60, 90, 120, 144, 165, 180, 185, 240] as const;
const REFERENCE_WINDOW_SAMPLES = 60;
const REFERENCE_MIN_VALUES = 5;
const TIER_SNAP_RATIO = 0.03;
const TIER_UP_RATIO = 0.2;
const DEFAULT_SOURCE_BUDGET_MS = 33.33;
const ALERT_TAG_PREFIXES = ['告警开始', '告警恢复'];

export function fpsAxisMax(dataMax: number): number {
  return Math.max(60, Math.ceil((isFiniteNumber(dataMax) ? dataMax : 0) / 30) * 30);
}

/** The nearest refresh tier (the lower on a tie); above the highest tier the value itself. */
export function snapToRefreshTier(p: number): number {
  if (p > REFRESH_TIERS[REFRESH_TIERS.length - 1]) return p;
  let best: number = REFRESH_TIERS[0];
  for (const t of REFRESH_TIERS) if (Math.abs(t - p) < Math.abs(best - p)) best = t;
  return best;
}

/** The frame rate the app aims at: p90 of the last minute of samples, snapped to a refresh tier. */
export function estimateReferenceFps(samples: readonly PerformanceMetrics[], refresh: number | null | undefined): number {
  const fallback = isFiniteNumber(refresh) && refresh > 0 ? refresh : 60;
  const values: number[] = [];
  for (let i = Math.max(0, samples.length - REFERENCE_WINDOW_SAMPLES); i < samples.length; i++) {
    const v = samples[i].fps;
    if (isFiniteNumber(v) && v >= 10 && v <= 1000) values.push(v);
  }
  if (values.length < REFERENCE_MIN_VALUES) return fallback;
  values.sort((a, b) => a - b);
  const p = values[Math.floor((values.length - 1) * 0.9)];
  const nearest = snapToRefreshTier(p);
  if (Math.abs(nearest - p) / nearest <= TIER_SNAP_RATIO) return nearest;
  const up = REFRESH_TIERS.find((t) => t > p && (t - p) / t <= TIER_UP_RATIO);
  return up ?? nearest;
}

export interface FrameScale {
  /** Label of the frame-rate charts, from the history's frame-rate basis. */
  fpsLabel: string;
  referenceFps: number;
  displayRate: number;
  sourceBudgetMs: number;
  frameBudgetMs: number;
}

export function historyFpsLabel(history: readonly PerformanceMetrics[]): string {
  let presentation = 0;
  for (const s of history) if (s.fps_basis === 'presentation') presentation++;
  if (presentation === history.length) return fpsBasisLabel('presentation');
  return fpsBasisLabel(presentation === 0 ? 'legacy' : 'mixed');
}

/** `fpsLabel` may be given when the caller keeps it memoised on the history (it reads every sample). */
export function frameScale(history: readonly PerformanceMetrics[], current: PerformanceMetrics | null, fpsLabel?: string): FrameScale {
  const refresh = current && isFiniteNumber(current.current_refresh_rate) && current.current_refresh_rate > 0
    ? current.current_refresh_rate : null;
  const referenceFps = estimateReferenceFps(history, refresh ?? 60);
  const source = readValidMetric(current, 'source_fps');
  const display = current && isFiniteNumber(current.display_fps) && current.display_fps > 0 ? current.display_fps : null;
  const displayRate = refresh ?? display ?? referenceFps;
  return {
    fpsLabel: fpsLabel ?? historyFpsLabel(history),
    referenceFps,
    displayRate,
    sourceBudgetMs: source !== null && source > 0 ? 1000 / source : DEFAULT_SOURCE_BUDGET_MS,
    frameBudgetMs: 1000 / Math.max(displayRate, 1),
  };
}

const valid = (key: string): ValueReader => (s) => readValidMetric(s, key);
const raw = (key: string, scale = 1): ValueReader => (s) => {
  const v = s[key];
  return isFiniteNumber(v) ? v / scale : null;
};
const scaled = (key: string, scale: number): ValueReader => (s) => {
  const v = readValidMetric(s, key);
  return v === null ? null : v / scale;
};
const brightness: ValueReader = (s) => {
  const b = s.brightness;
  const max = s.brightness_max;
  if (!isFiniteNumber(b)) return null;
  return isFiniteNumber(max) && max > 0 ? Math.min(100, (b / max) * 100) : b;
};

/** Value readers by chart id, made once: a card's series stay memoised while budgets change. */
const READERS: Record<string, ValueReader> = {
  fps: valid('fps'),
  sourcefps: valid('source_fps'),
  renderfps: valid('render_fps'),
  displayfps: valid('display_fps'),
  wastedrender: valid('wasted_render_rate'),
  fps1low: valid('fps_1pct_low'),
  sourceframetime: valid('source_frame_time'),
  frametime: valid('frame_time'),
  cpu: raw('cpu_usage'),
  appcpu: valid('app_cpu_usage'),
  mem: scaled('app_mem', 1024),
  sysmem: raw('mem_used', 1024 * 1024),
  cputemp: valid('cpu_temp'),
  gputemp: valid('gpu_temp'),
  boardtemp: valid('board_temp'),
  gpu: valid('gpu_usage'),
  gpufreq: valid('gpu_clock'),
  netrx: raw('net_rx_speed'),
  nettx: raw('net_tx_speed'),
  battery: raw('bat_level'),
  battemp: raw('bat_temp'),
  brightness: brightness,
  power: scaled('power_mw', 1000),
};

/** The 23 metric charts, scaled by the frame-rate label and budgets of the run shown. */
export function buildChartDefs(f: FrameScale): Map<string, ChartDef> {
  const def = (id: string, title: string, label: string, unit: string, color: string, max: AxisMax,
    threshold: number | null, worseWhen: 'below' | null, kind: ChartKind): ChartDef =>
    ({ id, title, label, unit, color, max, threshold, worseWhen, kind, value: READERS[id] });
  const list: ChartDef[] = [
    def('fps', f.fpsLabel, f.fpsLabel, '', METRIC_COLORS.fps, fpsAxisMax, 30, 'below', 'standard'),
    def('sourcefps', '源 FPS（估算）', '源 FPS（估算）', '', '#5bb98c', fpsAxisMax, 30, 'below', 'standard'),
    def('renderfps', '呈现请求速率', '呈现请求速率', '', '#a28ad6', fpsAxisMax, null, null, 'standard'),
    def('displayfps', '显示 FPS', '显示 FPS', '', '#6fb9c8', fpsAxisMax, null, null, 'standard'),
    def('wastedrender', '无效渲染率', '无效渲染', '%', '#e16c63', 20, 1, null, 'standard'),
    def('fps1low', '1% Low Avg FPS', '1% Low Avg', '', METRIC_COLORS.low, fpsAxisMax, 30, 'below', 'standard'),
    def('sourceframetime', '源帧间隔（估算）', '源帧间隔（估算）', 'ms', '#5bb98c', Math.ceil(2 * f.sourceBudgetMs), null, null,
      'frameTime'),
    def('frametime', `输出帧间隔（${f.displayRate.toFixed(0)} Hz 基准）`, '输出帧间隔', 'ms', '#6fb9c8',
      Math.ceil(2 * f.frameBudgetMs), f.frameBudgetMs, null, 'frameTime'),
    def('cpu', 'CPU使用率', 'CPU', '%', METRIC_COLORS.cpu, 100, 80, null, 'standard'),
    def('appcpu', '应用CPU', '应用 CPU', '%', '#7fb49d', 100, null, null, 'standard'),
    def('mem', '应用内存', '应用内存', 'MB', METRIC_COLORS.memory, null, null, null, 'standard'),
    def('sysmem', '系统内存', '系统内存', 'GB', METRIC_COLORS.memory, null, null, null, 'standard'),
    def('cputemp', 'CPU温度', 'CPU 温度', '°C', '#e16c63', null, 85, null, 'standard'),
    def('gputemp', 'GPU温度', 'GPU 温度', '°C', '#cf6b62', null, 85, null, 'standard'),
    def('boardtemp', '主板温度', '主板温度', '°C', '#b96a64', null, 45, null, 'standard'),
    def('gpu', 'GPU使用率', 'GPU', '%', METRIC_COLORS.gpu, 100, null, null, 'standard'),
    def('gpufreq', 'GPU频率', 'GPU 频率', 'MHz', '#8f86c7', null, null, null, 'standard'),
    def('netrx', '下行带宽', '下行带宽', 'KB/s', '#6aa4ff', null, null, null, 'standard'),
    def('nettx', '上行带宽', '上行带宽', 'KB/s', '#a28ad6', null, null, null, 'standard'),
    def('battery', '电池电量', '电池电量', '%', '#6fb9c8', 100, null, null, 'standard'),
    def('battemp', '电池温度', '电池温度', '°C', METRIC_COLORS.temperature, null, 45, null, 'standard'),
    def('brightness', '亮度', '亮度', '%', '#d8a044', 100, null, null, 'standard'),
    def('power', '功耗', '功耗', 'W', METRIC_COLORS.power, null, null, null, 'standard'),
  ];
  return new Map(list.map((d) => [d.id, d]));
}

/**
 * `next` with every definition equal to one of `prev` replaced by that one, and `prev` itself when
 * all are equal: a card whose definition did not change is then left alone (budgets follow the live
 * sample, so most samples change none or one of them).
 */
export function keepSameDefs(prev: Map<string, ChartDef> | null, next: Map<string, ChartDef>): Map<string, ChartDef> {
  if (!prev || prev.size !== next.size) return next;
  let same = true;
  const kept = new Map<string, ChartDef>();
  for (const [id, d] of next) {
    const old = prev.get(id);
    const equal = !!old && (Object.keys(d) as (keyof ChartDef)[]).every((k) => old[k] === d[k]);
    if (!equal) same = false;
    kept.set(id, equal && old ? old : d);
  }
  return same ? prev : kept;
}

export function chartTitle(defs: Map<string, ChartDef>, id: string): string {
  return id === CORE_CARD_ID ? CORE_CARD_TITLE : defs.get(id)?.title ?? id;
}

/** The run's own tags as markers; alert starts and ends are not events of the run. */
export function eventMarkers(tags: readonly Tag[], origin: number): EventMarker[] {
  return tags
    .filter((t) => !ALERT_TAG_PREFIXES.some((p) => t.name.startsWith(p)))
    .map((t) => ({ at: secondsFromOrigin(t.timestamp, origin), name: t.name }))
    .sort((a, b) => a.at - b.at);
}

/** A drop moves the dragged id to the target's place in the full order; across groups nothing moves. */
export function moveChart(order: readonly string[], activeId: string, overId: string | null | undefined): readonly string[] {
  if (!overId || overId === activeId || groupOf(activeId) !== groupOf(overId)) return order;
  const from = order.indexOf(activeId);
  const to = order.indexOf(overId);
  if (from < 0 || to < 0) return order;
  const next = order.slice();
  next.splice(to, 0, ...next.splice(from, 1));
  return next;
}

/** Groups with at least one shown chart, their charts in the tester's order. */
export function visibleGroups(order: readonly string[], hidden: readonly string[]): { id: string; title: string; ids: string[] }[] {
  const hide = new Set(hidden);
  return CHART_GROUPS
    .map((g) => ({ id: g.id, title: g.title, ids: order.filter((id) => groupOf(id) === g.id && !hide.has(id)) }))
    .filter((g) => g.ids.length > 0);
}

export function setChartShown(hidden: readonly string[], id: string, shown: boolean): readonly string[] {
  if (shown) return hidden.includes(id) ? hidden.filter((h) => h !== id) : hidden;
  return hidden.includes(id) ? hidden : [...hidden, id];
}

export const ALL_CHART_COUNT = CHART_IDS.length;

/** Samples whose seconds from the origin lie within the range, ends included. */
export function samplesInRange(samples: readonly PerformanceMetrics[], origin: number, range: TimeRange | null): readonly PerformanceMetrics[] {
  if (!range) return samples;
  // Samples are in time order: find the ends by bisection rather than testing every sample.
  const at = (i: number) => secondsFromOrigin(samples[i].timestamp, origin);
  const lower = (pred: (x: number) => boolean) => {
    let lo = 0;
    let hi = samples.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pred(at(mid))) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const first = lower((x) => x >= range.start);
  const end = lower((x) => x > range.end);
  return samples.slice(first, Math.max(first, end));
}

/** Statistic texts: "--" for none, no decimals from 100 up in magnitude, else one. */
export function formatStatValue(v: number | null | undefined): string {
  if (!isFiniteNumber(v)) return '--';
  return v.toFixed(Math.abs(v) >= 100 ? 0 : 1);
}

/** Axis labels: integers as they are, other numbers with one decimal. */
export function formatAxisValue(v: number): string {
  return Number.isInteger(v) ? String(v) : v.toFixed(1);
}

export function isBreached(def: Pick<ChartDef, 'threshold' | 'worseWhen'>, current: number | null): boolean {
  if (def.threshold === null || current === null) return false;
  return def.worseWhen === 'below' ? current < def.threshold : current > def.threshold;
}

/** The live owner keeps the previous range object when a new one is the same to a millisecond. */
export function nextSelectedRange(prev: TimeRange | null, next: TimeRange | null): TimeRange | null {
  if (prev && next && Math.abs(prev.start - next.start) < 0.001 && Math.abs(prev.end - next.end) < 0.001) return prev;
  return next;
}

/** Most points a detail chart is given; beyond it each bucket keeps its trough and peak. */
export const DETAIL_POINT_LIMIT = 2000;
/** Per core: the core card draws up to eight lines in each of its two charts. */
export const CORE_POINT_LIMIT = 1000;

/**
 * Thins a long series before it reaches the chart: every bucket of consecutive points keeps its lowest
 * and highest value in time order, and every null break is kept, so spikes and gaps survive while a
 * 28-hour run costs the chart two thousand points instead of 100,000 (the chart itself thins further by
 * largest-triangle-three-buckets). Statistics never use this.
 */
export function thinSeries(points: ChartPoint[], limit = DETAIL_POINT_LIMIT): ChartPoint[] {
  if (points.length <= limit) return points;
  const bucket = Math.ceil(points.length / Math.max(1, Math.floor(limit / 2)));
  const out: ChartPoint[] = [];
  let lo = -1;
  let hi = -1;
  const flush = () => {
    if (lo < 0) return;
    if (lo === hi) out.push(points[lo]);
    else if (lo < hi) out.push(points[lo], points[hi]);
    else out.push(points[hi], points[lo]);
    lo = -1;
    hi = -1;
  };
  for (let i = 0; i < points.length; i++) {
    const y = points[i][1];
    if (y === null) {
      flush();
      out.push(points[i]);
    } else {
      if (lo < 0 || y < (points[lo][1] as number)) lo = i;
      if (hi < 0 || y > (points[hi][1] as number)) hi = i;
    }
    if ((i + 1) % bucket === 0) flush();
  }
  flush();
  return out;
}
