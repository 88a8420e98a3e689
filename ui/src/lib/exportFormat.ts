// The contents of a run's export: the CSV text and the rows of the workbook's sheets. One module,
// used by the export worker and, where workers are missing, by the page, so both write the same file.
import { fixedDecimal, roundDecimal } from './decimal';
import { fpsBasisLabel, interpolationHint, isFiniteNumber, readValidMetric } from './metrics';
import type { PerformanceMetrics, RunContext, Tag } from './types';

export type Cell = string | number;
export type Row = Cell[];
export type Summary = Record<string, unknown>;

export interface ExportJob {
  kind: 'csv' | 'xlsx';
  metrics: PerformanceMetrics[];
  summary?: Summary | null;
  tags?: Tag[];
  context?: RunContext | null;
}

export type ExportResult =
  | { ok: true; kind: 'csv'; text: string }
  | { ok: true; kind: 'xlsx'; buffer: Uint8Array }
  | { ok: false; message: string };

export const SHEET_SUMMARY = '汇总';
export const SHEET_DATA = '数据';
export const SHEET_CONTEXT = '测试条件';
export const SHEET_TAGS = '标签';

/**
 * A cell before it is written: blank, a text, or a number with the decimals it is written with
 * (null: its shortest text). `raw` marks a number the workbook keeps unrounded.
 */
type Value = null | string | { n: number; d: number | null; raw?: boolean };

const num = (n: unknown, d: number | null, raw = false): Value => (isFiniteNumber(n) ? { n, d, raw } : null);
const valid = (s: PerformanceMetrics, key: string, d: number, raw = false): Value => num(readValidMetric(s, key), d, raw);
const scaled = (v: unknown, by: number): unknown => (isFiniteNumber(v) ? v / by : v);

interface Column {
  title: string;
  value: (s: PerformanceMetrics) => Value;
}

const fpsValid = (s: PerformanceMetrics) => readValidMetric(s, 'fps') !== null;
const sourceValid = (s: PerformanceMetrics) => readValidMetric(s, 'source_fps') !== null;

export const EXPORT_COLUMNS: readonly Column[] = [
  { title: '时间戳', value: (s) => num(s.timestamp, null) },
  { title: 'FPS', value: (s) => valid(s, 'fps', 1) },
  { title: '源FPS（估算）', value: (s) => valid(s, 'source_fps', 1) },
  { title: '呈现请求速率(/s)', value: (s) => valid(s, 'render_fps', 1) },
  { title: '显示FPS', value: (s) => valid(s, 'display_fps', 1) },
  { title: '插帧识别', value: (s) => (fpsValid(s) ? interpolationHint(s) : null) },
  {
    title: '估算插帧倍率',
    value: (s) => {
      if (!sourceValid(s)) return null;
      const r = s.frame_interpolation_ratio;
      return num(isFiniteNumber(r) && r !== 0 ? r : 1, 2);
    },
  },
  {
    title: '识别评分(0-100，非概率)',
    value: (s) => {
      if (!sourceValid(s)) return null;
      const c = s.frame_interpolation_confidence;
      return num((isFiniteNumber(c) ? c : 0) * 100, 0);
    },
  },
  { title: '参考FPS', value: (s) => (fpsValid(s) ? num(s.target_fps, 1) : null) },
  { title: '显示Hz', value: (s) => num(s.current_refresh_rate, 1) },
  { title: '无效渲染率%', value: (s) => valid(s, 'wasted_render_rate', 1) },
  {
    title: '持续超刷',
    value: (s) => (readValidMetric(s, 'wasted_render_rate') === null ? null : s.overrendering === true ? '是' : '否'),
  },
  { title: '1% Low Avg FPS', value: (s) => valid(s, 'fps_1pct_low', 1) },
  { title: '源帧间隔估算ms', value: (s) => valid(s, 'source_frame_time', 2) },
  { title: '输出帧间隔ms', value: (s) => valid(s, 'frame_time', 2) },
  { title: 'Jank(次)', value: (s) => valid(s, 'jank', 0) },
  { title: 'CPU%', value: (s) => num(s.cpu_usage, 1) },
  { title: '应用CPU%', value: (s) => valid(s, 'app_cpu_usage', 1) },
  { title: 'CPU频率MHz', value: (s) => num(scaled(s.cpu_clock, 1000), 0) },
  { title: 'GPU%', value: (s) => valid(s, 'gpu_usage', 1, true) },
  { title: 'GPU频率MHz', value: (s) => valid(s, 'gpu_clock', 0, true) },
  { title: '系统内存MB', value: (s) => num(scaled(s.mem_used, 1024), 0) },
  { title: '应用内存MB', value: (s) => num(scaled(readValidMetric(s, 'app_mem'), 1024), 0) },
  { title: '功耗mW', value: (s) => valid(s, 'power_mw', 0, true) },
  { title: '下行KBs', value: (s) => num(s.net_rx_speed, 0) },
  { title: '上行KBs', value: (s) => num(s.net_tx_speed, 0) },
  { title: '电量%', value: (s) => num(s.bat_level, null) },
  { title: '电池温度', value: (s) => num(s.bat_temp, 1) },
  { title: '采样阶段', value: (s) => (s.warmup === true ? '预热' : s.warmup === false ? '正式' : '未记录') },
  { title: '监控应用', value: (s) => (typeof s.monitored_app === 'string' ? s.monitored_app : '') },
  {
    title: '实际采样间隔(s)',
    value: (s) => (isFiniteNumber(s.actual_interval_secs) && s.actual_interval_secs > 0 ? num(s.actual_interval_secs, null) : null),
  },
  { title: 'FPS口径', value: (s) => fpsBasisLabel(s.fps_basis) },
];

function csvText(v: Value): string {
  if (v === null) return '';
  if (typeof v === 'string') return v;
  return v.d === null ? String(v.n) : fixedDecimal(v.n, v.d);
}

function sheetCell(v: Value): Cell {
  if (v === null) return '';
  if (typeof v === 'string') return v;
  if (v.d === null || v.raw) return v.n;
  return roundDecimal(v.n, v.d) ?? '';
}

export function quoteCsvCell(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function buildMetricsCsv(samples: readonly PerformanceMetrics[]): string {
  const lines: string[] = [EXPORT_COLUMNS.map((c) => quoteCsvCell(c.title)).join(',')];
  for (const s of samples) {
    lines.push(EXPORT_COLUMNS.map((c) => quoteCsvCell(csvText(c.value(s)))).join(','));
  }
  return `\uFEFF${lines.join('\r\n')}\r\n`;
}

/** ISO 8601 UTC text with milliseconds; blank for a time no date can hold. */
export function isoUtc(ms: unknown): string {
  if (!isFiniteNumber(ms)) return '';
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? '' : d.toISOString();
}

export function buildDataRows(samples: readonly PerformanceMetrics[]): Row[] {
  const rows: Row[] = [['时间（UTC，毫秒）', ...EXPORT_COLUMNS.slice(1).map((c) => c.title)]];
  for (const s of samples) {
    const row: Row = [isoUtc(s.timestamp)];
    for (let i = 1; i < EXPORT_COLUMNS.length; i++) row.push(sheetCell(EXPORT_COLUMNS[i].value(s)));
    rows.push(row);
  }
  return rows;
}

const FPS_DEPENDENT = new Set(['source_fps', 'source_frame_time', 'render_fps', 'wasted_render_rate']);

/** True when the summary counted no sample for the metric (frame estimates also need fps). */
function guarded(summary: Summary, key: string): boolean {
  const counts = summary.metric_samples;
  if (!counts || typeof counts !== 'object') return false;
  const c = counts as Record<string, unknown>;
  return c[key] === 0 || (FPS_DEPENDENT.has(key) && c.fps === 0);
}

export function buildSummaryRows(summary: Summary | null | undefined): Row[] {
  const s = summary ?? {};
  const basis = fpsBasisLabel(s.fps_basis);
  const figure = (v: unknown, d: number | null): Cell => {
    if (!isFiniteNumber(v)) return '--';
    return d === null ? v : (roundDecimal(v, d) as number);
  };
  const orZero = (v: unknown) => (isFiniteNumber(v) ? v : 0);
  const row = (label: string, guard: string | null, v: unknown, d: number | null): Row =>
    [label, guard !== null && guarded(s, guard) ? '--' : figure(v, d)];
  const lowLabel = s.fps_low_method === 'present_frame'
    ? '呈现 1% Low Avg FPS'
    : s.fps_low_method === 'sample' ? '1% Low 采样估算 FPS' : '1% Low Avg FPS';
  return [
    ['指标', '值'],
    row('采样数', null, s.samples, null),
    ['FPS口径', basis],
    row(`平均${basis}`, 'fps', s.fps_avg, 1),
    row(`最低${basis}`, 'fps', s.fps_min, 1),
    row('平均呈现请求速率(/s)', 'render_fps', s.render_fps_avg, 1),
    row('平均显示FPS', 'fps', s.display_fps_avg, 1),
    row('平均源FPS（估算）', 'source_fps', s.source_fps_avg, 1),
    row('插帧采样数', 'fps', orZero(s.interpolated_samples), null),
    row('平均插帧倍率', 'fps', orZero(s.interpolation_ratio_avg), 2),
    row('平均识别评分(0-100，非概率)', 'fps', orZero(s.interpolation_confidence_avg) * 100, 0),
    row('平均无效渲染率(%)', 'wasted_render_rate', s.wasted_render_rate_avg, 1),
    row('最大无效渲染率(%)', 'wasted_render_rate', s.wasted_render_rate_max, 1),
    row('持续超刷采样数', 'wasted_render_rate', s.overrender_samples, null),
    row(lowLabel, 'fps', s.fps_1pct_low, 1),
    ['1% Low 口径', typeof s.fps_low_method === 'string' ? s.fps_low_method : '旧记录未标注'],
    row('平均源帧间隔估算(ms)', 'source_frame_time', s.source_frame_time_avg, 2),
    row('平均输出帧间隔(ms)', 'fps', s.frame_time_avg, 2),
    row('Jank总数', 'fps', s.jank_total, null),
    row('卡顿率(%)', 'fps', s.stutter, 1),
    row('CPU平均(%)', null, s.cpu_avg, 1),
    row('CPU峰值(%)', null, s.cpu_max, 1),
    row('应用CPU平均(%)', 'app_cpu_usage', s.app_cpu_avg, 1),
    row('应用内存均值(MB)', 'app_mem', scaled(s.app_mem_avg, 1024), 0),
    row('应用内存峰值(MB)', 'app_mem', scaled(s.app_mem_max, 1024), 0),
    row('CPU温度峰值(°C)', 'cpu_temp', s.cpu_temp_max, 1),
    row('电池温度峰值(°C)', null, s.bat_temp_max, 1),
    ['平均功耗(mW)', s.power_valid_samples === 0 ? '--' : figure(s.power_avg, 0)],
    ['功耗有效采样数', isFiniteNumber(s.power_valid_samples) ? s.power_valid_samples : '未记录'],
    ['功耗有效覆盖率(%)', isFiniteNumber(s.power_coverage) ? s.power_coverage : '未记录'],
    row('平均下行(KB/s)', null, s.net_rx_avg, 0),
    row('平均上行(KB/s)', null, s.net_tx_avg, 0),
  ];
}

export function buildContextRows(context: RunContext | null | undefined): Row[] {
  if (!context) return [['测试条件', '旧跑次未记录']];
  const c = context as Record<string, unknown>;
  const device = (c.device && typeof c.device === 'object' ? c.device : {}) as Record<string, unknown>;
  const text = (v: unknown): Cell => (typeof v === 'string' ? v : isFiniteNumber(v) ? v : '');
  const nonEmpty = (v: unknown, fallback: string): Cell => (typeof v === 'string' && v !== '' ? v : fallback);
  return [
    ['测试条件', '开始采集时的值'],
    ['跑次 ID', text(c.id)],
    ['设备', text(device.model)],
    ['序列号', text(device.serial)],
    ['Android', text(device.android_version)],
    ['应用', nonEmpty(c.target_app, '自动跟随前台')],
    ['应用版本', nonEmpty(c.app_version, '未记录')],
    ['预热时长(s)', isFiniteNumber(c.warmup_secs) ? c.warmup_secs : 0],
    ['正式时长(s)，0 为不限', isFiniteNumber(c.duration_secs) ? c.duration_secs : 0],
    ['采样间隔(s)', text(c.interval_secs)],
    ['采集方式', text(c.collector)],
    ['Root', device.root_status === true ? '是' : '否'],
    ['亮度', `${String(c.brightness ?? '')}/${String(c.brightness_max ?? '')}`],
    ['刷新率(Hz)', text(c.refresh_rate)],
    ['插电', c.plugged === true ? '是' : '否'],
  ];
}

export function buildTagRows(tags: readonly Tag[]): Row[] {
  return [['标签', '时间（UTC，毫秒）'], ...tags.map((t): Row => [String(t.name), isoUtc(t.timestamp)])];
}
