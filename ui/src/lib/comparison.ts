// Comparing the current run with a saved record: the time zero of each run, the window both runs
// cover, and the summary requests that window turns into.
import { findAlignmentOrigin, isFiniteNumber } from './metrics';
import type { PerformanceMetrics, RunContext, Tag } from './types';

export { findAlignmentOrigin };

export const ALIGN_START = 'start';
/** Asked of the core when the two runs share no time: a window that holds no sample. */
export const EMPTY_COMMAND_WINDOW = { start: 1, end: 0 } as const;

/** Seconds from a run's origin, ends included. */
export interface TimeRange {
  start: number;
  end: number;
}

export interface CommandWindow {
  start: number;
  end: number;
}

export interface TestSession {
  id: string;
  name: string;
  created_at?: number;
  metrics: PerformanceMetrics[];
  tags: Tag[];
  context?: RunContext | null;
  file_path?: string;
  summary?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface SessionMeta {
  id: string;
  name: string;
  created_at: number;
  device_model?: string;
  target_app?: string;
  duration_secs: number;
  samples: number;
  fps_avg: number;
  file_path: string;
  [key: string]: unknown;
}

export function computeOverlapWindow(
  own: readonly PerformanceMetrics[], ownOrigin: number,
  other: readonly PerformanceMetrics[], otherOrigin: number,
  range: TimeRange | null,
): TimeRange | null {
  if (own.length === 0 || other.length === 0) return null;
  const secs = (t: number, origin: number) => (t - origin) / 1000;
  let start = Math.max(secs(own[0].timestamp, ownOrigin), secs(other[0].timestamp, otherOrigin));
  let end = Math.min(secs(own[own.length - 1].timestamp, ownOrigin), secs(other[other.length - 1].timestamp, otherOrigin));
  if (range) {
    start = Math.max(start, range.start);
    end = Math.min(end, range.end);
  }
  return start > end ? null : { start, end };
}

export function toCommandWindow(origin: number, w: TimeRange): CommandWindow {
  return { start: Math.ceil(origin + w.start * 1000), end: Math.floor(origin + w.end * 1000) };
}

export interface SummaryPlan {
  /** Arguments of get_perf_summary ({} for the whole run). */
  own: Partial<CommandWindow>;
  /** Arguments of summarize_session_file, or none. */
  other: { filePath: string; start: number; end: number } | null;
  /** The common window (none without a comparison run). */
  window: TimeRange | null;
}

export interface PlanInput {
  samples: readonly PerformanceMetrics[];
  tags: readonly Tag[];
  ownPoint: string;
  compare: TestSession | null;
  comparePoint: string;
  selection: TimeRange | null;
}

export function planSummary(p: PlanInput): SummaryPlan {
  const ownOrigin = findAlignmentOrigin(p.samples, p.tags, p.ownPoint);
  if (!p.compare) {
    return { own: p.selection ? toCommandWindow(ownOrigin, p.selection) : {}, other: null, window: null };
  }
  const otherSamples = Array.isArray(p.compare.metrics) ? p.compare.metrics : [];
  const otherTags = Array.isArray(p.compare.tags) ? p.compare.tags : [];
  const otherOrigin = findAlignmentOrigin(otherSamples, otherTags, p.comparePoint);
  const window = computeOverlapWindow(p.samples, ownOrigin, otherSamples, otherOrigin, p.selection);
  if (!window) return { own: { ...EMPTY_COMMAND_WINDOW }, other: null, window: null };
  const path = typeof p.compare.file_path === 'string' ? p.compare.file_path : '';
  return {
    own: toCommandWindow(ownOrigin, window),
    other: path !== '' ? { filePath: path, ...toCommandWindow(otherOrigin, window) } : null,
    window,
  };
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function deviceModel(ctx: RunContext): string {
  const device = ctx.device as { model?: unknown } | undefined;
  return text(device?.model);
}

function conditions(ctx: RunContext): string {
  const n = (v: unknown) => (isFiniteNumber(v) ? String(v) : '0');
  return `${text(ctx.app_version) || '版本未记录'} · ${n(ctx.interval_secs)}s · 亮度 ${n(ctx.brightness)}/${n(ctx.brightness_max)} · ${n(ctx.refresh_rate)}Hz · ${ctx.plugged === true ? '插电' : '未插电'}`;
}

/** "本轮：…" of the comparison controls. */
export function ownContextLine(ctx: RunContext): string {
  return `本轮：${deviceModel(ctx)} · ${text(ctx.target_app) || '自动跟随前台'} · ${conditions(ctx)}`;
}

/** "对比条件：…" of the comparison controls. */
export function compareContextLine(ctx: RunContext | null | undefined): string {
  if (!ctx || typeof ctx !== 'object') return '对比条件：旧跑次未记录完整测试条件';
  return `对比条件：${deviceModel(ctx)} · ${conditions(ctx)}`;
}

/** Used where a range holds no formal samples. */
export function emptyRangeNote(samples: readonly PerformanceMetrics[], origin: number, range: TimeRange | null): string {
  const inRange = (s: PerformanceMetrics) => {
    if (!range) return true;
    const x = (s.timestamp - origin) / 1000;
    return x >= range.start && x <= range.end;
  };
  return samples.some((s) => s.warmup === true && inRange(s)) ? '此范围仅有预热采样，不计入正式统计。' : '此区间没有采样点。';
}

/** Creation time of a record in local date-time form; values below 1e10 are seconds. */
export function formatRecordTime(createdAt: unknown): string {
  if (!isFiniteNumber(createdAt)) return '';
  const d = new Date(createdAt < 1e10 ? createdAt * 1000 : createdAt);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function formatDurationShort(secs: unknown): string {
  if (!isFiniteNumber(secs) || secs <= 0) return '0s';
  if (secs < 60) return `${Math.round(secs)}s`;
  // Rounded first, so that 119.6 s reads 2m rather than 1m 60s.
  const whole = Math.round(secs);
  const m = Math.floor(whole / 60);
  const s = whole - m * 60;
  return s === 0 ? `${m}m` : `${m}m ${s}s`;
}
