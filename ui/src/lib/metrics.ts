// Metric readers and formatters shared by every page. Pure functions, no state.
import type { PerformanceMetrics, Tag } from './types';

export const APP_VERSION = '2.0.10';

export const FRAME_METRIC_KEYS = [
  'fps', 'source_fps', 'render_fps', 'display_fps', 'frame_time', 'source_frame_time',
  'fps_1pct_low', 'jank', 'wasted_render_rate',
] as const;
/** Estimated frame metrics: on a presentation-basis sample they count only with their own entry true. */
export const ESTIMATED_FRAME_KEYS = ['source_fps', 'source_frame_time', 'wasted_render_rate'] as const;
const ZERO_ALLOWED_KEYS = new Set(['app_cpu_usage', 'app_mem']);
const FRAME_SET = new Set<string>(FRAME_METRIC_KEYS);
const ESTIMATED_SET = new Set<string>(ESTIMATED_FRAME_KEYS);

export const METRIC_COLORS = {
  fps: '#6aa4ff',
  cpu: '#5bb98c',
  gpu: '#a28ad6',
  memory: '#b78b4b',
  temperature: '#c9895a',
  power: '#6fb9c8',
  low: '#8f86c7',
} as const;

export function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

function validityEntry(sample: PerformanceMetrics, key: string): boolean | undefined {
  const map = sample.metric_validity;
  if (!map || typeof map !== 'object') return undefined;
  const entry = (map as Record<string, unknown>)[key];
  // A null entry counts as absent.
  return typeof entry === 'boolean' ? entry : undefined;
}

/** The one rule that decides whether a value of a sample may be shown, charted or counted. */
export function readValidMetric(sample: PerformanceMetrics | null | undefined, key: string): number | null {
  if (!sample) return null;
  const v = sample[key];
  if (!isFiniteNumber(v)) return null;
  if (key === 'power_mw' && sample.plugged === true) return null;
  const isFrame = FRAME_SET.has(key);
  if (isFrame && validityEntry(sample, 'fps') === false) return null;
  if (sample.fps_basis === 'presentation' && ESTIMATED_SET.has(key) && validityEntry(sample, key) !== true) {
    return null;
  }
  let flag = validityEntry(sample, key);
  if (flag === undefined && isFrame) flag = validityEntry(sample, 'fps');
  if (flag === false) return null;
  // A missing reading of an unflagged non-frame metric arrives as 0.
  if (flag === undefined && !isFrame && !ZERO_ALLOWED_KEYS.has(key) && v <= 0) return null;
  return v;
}

export function fpsBasisLabel(basis: unknown): string {
  if (basis === 'presentation') return '呈现 FPS';
  if (basis === 'mixed') return 'FPS（混合口径）';
  return 'FPS（旧口径）';
}

export function interpolationHint(sample: PerformanceMetrics): string {
  if (readValidMetric(sample, 'fps') === null) return '等待有效采样';
  if (sample.fps_basis !== 'presentation') return '旧记录：识别未验证';
  if (sample.frame_interpolated === true && readValidMetric(sample, 'source_fps') !== null) {
    const ratio = isFiniteNumber(sample.frame_interpolation_ratio) ? sample.frame_interpolation_ratio : 0;
    return `疑似插帧 · 约 ${ratio.toFixed(1)}x`;
  }
  return '源帧率未知';
}

export function formatFixed(value: number | null | undefined, decimals = 1): string {
  return isFiniteNumber(value) ? value.toFixed(decimals) : '--';
}

/** A size in KiB as MB, or GB above 1 GiB. */
export function formatKib(kib: number | null | undefined): string {
  const v = isFiniteNumber(kib) ? kib : 0;
  if (v > 1048576) return `${(v / 1048576).toFixed(1)} GB`;
  return `${(v / 1024).toFixed(0)} MB`;
}

/** Signed clock text: mm:ss, or h:mm:ss from one hour on. */
export function clockText(seconds: number | null | undefined): string {
  if (!isFiniteNumber(seconds)) return '00:00';
  const sign = seconds < 0 ? '-' : '';
  const total = Math.round(Math.abs(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${sign}${h}:${two(m)}:${two(s)}` : `${sign}${two(m)}:${two(s)}`;
}

export function secondsFromOrigin(timestamp: unknown, origin: unknown): number {
  if (!isFiniteNumber(timestamp) || !isFiniteNumber(origin)) return 0;
  return (timestamp - origin) / 1000;
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message || '未知错误';
  if (err === null || err === undefined) return '未知错误';
  const text = typeof err === 'string' ? err : String(err);
  return text === '' ? '未知错误' : text;
}

export const CORE_TIER_NAMES: Record<number, string[]> = {
  1: ['核'],
  2: ['大核', '小核'],
  3: ['超大核', '大核', '小核'],
  4: ['超大核', '大核', '中核', '小核'],
};

export interface CoreLabel {
  label: string;
  tier: number;
}

export function labelCpuCores(maxFrequencies: readonly unknown[] | null | undefined): CoreLabel[] {
  const list = Array.isArray(maxFrequencies) ? maxFrequencies : [];
  const distinct = Array.from(new Set(list.filter((v): v is number => isFiniteNumber(v) && v > 0)))
    .sort((a, b) => b - a);
  const names = CORE_TIER_NAMES[Math.min(4, Math.max(1, distinct.length))];
  const counts = new Array<number>(names.length).fill(0);
  return list.map((v) => {
    let tier = isFiniteNumber(v) ? distinct.indexOf(v) : -1;
    if (tier < 0) tier = 0;
    if (tier >= names.length) tier = names.length - 1;
    const n = counts[tier]++;
    return { label: `${names[tier]}${n}`, tier };
  });
}

export function coreTierMaximum(values: readonly unknown[] | null | undefined, labels: CoreLabel[], tier: number): number {
  let best = 0;
  labels.forEach((l, i) => {
    const v = Array.isArray(values) ? values[i] : undefined;
    if (l.tier === tier && isFiniteNumber(v) && v > best) best = v;
  });
  return best;
}

export type ChartPoint = [number, number | null];

/**
 * The whole-run frame-rate overview: each bucket keeps its trough and peak, gaps stay open. A stretch
 * of invalid frame rates opens the line once it is as long as a bucket; shorter ones are narrower
 * than a point of the overview, and breaking the line at each would cost a point each (a run whose
 * validity flickers would keep most of its samples).
 */
export function downsampleFpsSeries(samples: readonly PerformanceMetrics[], origin: number, maxPoints = 800): ChartPoint[] {
  const out: ChartPoint[] = [];
  const n = samples.length;
  if (n === 0) return out;
  const bucket = Math.max(1, Math.ceil(n / (maxPoints / 2)));
  // The bucket's lowest and highest valid frame rates (the first of equals), by index: nothing is
  // allocated per sample, a long run's poll would otherwise make 100,000 objects each time.
  let lo = -1;
  let hi = -1;
  let loFps = 0;
  let hiFps = 0;
  let invalidRun = 0;
  const x = (t: number) => (t - origin) / 1000;
  const flush = () => {
    if (lo < 0) return;
    if (lo === hi) {
      out.push([x(samples[lo].timestamp), loFps]);
    } else if (lo < hi) {
      out.push([x(samples[lo].timestamp), loFps], [x(samples[hi].timestamp), hiFps]);
    } else {
      out.push([x(samples[hi].timestamp), hiFps], [x(samples[lo].timestamp), loFps]);
    }
    lo = -1;
    hi = -1;
  };
  for (let i = 0; i < n; i++) {
    const s = samples[i];
    if (s.gap_before === true && i > 0) {
      flush();
      out.push([x((samples[i - 1].timestamp + s.timestamp) / 2), null]);
      invalidRun = 0;
    }
    const fps = readValidMetric(s, 'fps');
    if (fps === null) {
      invalidRun++;
      if (invalidRun === bucket) {
        flush();
        out.push([x(samples[i - bucket + 1].timestamp), null]);
      }
    } else {
      invalidRun = 0;
      if (lo < 0 || fps < loFps) {
        lo = i;
        loFps = fps;
      }
      if (hi < 0 || fps > hiFps) {
        hi = i;
        hiFps = fps;
      }
    }
    if ((i + 1) % bucket === 0) flush();
  }
  flush();
  return out;
}

export function findAlignmentOrigin(samples: readonly PerformanceMetrics[], tags: readonly Tag[], tagId: string): number {
  const tag = tags.find((t) => t.id === tagId);
  if (tag) return tag.timestamp;
  return samples.length > 0 ? samples[0].timestamp : 0;
}
