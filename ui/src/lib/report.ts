// The test report: the rows shown for a run summary, and their differences from a baseline run.
// Summaries are computed by the core; this only picks, blanks and formats their figures.
import { fpsBasisLabel, isFiniteNumber } from './metrics';

export type PerfSummary = Record<string, unknown>;
export type BetterWhen = 'higher' | 'lower' | 'none';

export interface ReportMetricRow {
  key: string;
  label: string;
  value: number;
  text: string;
  unit?: string;
  warn?: boolean;
  betterWhen: BetterWhen;
}

export interface DeltaText {
  text: string;
  tone: 'flat' | 'better' | 'worse';
}

export const REPORT_CORE_KEYS = ['fps_avg', 'fps_1pct_low', 'stutter', 'power_avg'] as const;
export const REPORT_GROUPS: { title: string; keys: string[] }[] = [
  { title: '帧率与流畅度', keys: ['fps_min', 'source_fps_avg', 'render_fps_avg', 'display_fps_avg', 'source_frame_time_avg', 'frame_time_avg', 'jank_total'] },
  { title: '资源与温度', keys: ['cpu_avg', 'cpu_max', 'app_cpu_avg', 'app_mem_avg', 'app_mem_max', 'cpu_temp_max', 'bat_temp_max'] },
  { title: '插帧与渲染效率', keys: ['interpolated_samples', 'interpolation_ratio_avg', 'interpolation_confidence_avg', 'wasted_render_rate_avg', 'wasted_render_rate_max', 'overrender_samples'] },
  { title: '功耗覆盖与网络', keys: ['power_coverage', 'net_rx_avg', 'net_tx_avg'] },
];
export const REPORT_NOTE = '呈现 FPS 包含可能的生成帧；源 FPS 为时间戳估算。识别评分不是准确率，缺少证据的指标显示为 --。';
export const INCOMPARABLE_NOTE = '统计方法不同，不计算差值';
const FPS_BASIS_KEYS = new Set(['fps_avg', 'fps_min', 'fps_1pct_low', 'stutter']);
const FLAT_RATIO = 0.005;
const MW_PER_W = 1000;

function num(v: unknown): number {
  return isFiniteNumber(v) ? v : Number.NaN;
}

function fixed(v: number, decimals: number): string {
  return Number.isFinite(v) ? v.toFixed(decimals) : '--';
}

function lowLabel(method: unknown): string {
  if (method === 'present_frame') return '呈现 1% Low Avg FPS';
  if (method === 'sample') return '1% Low 采样估算 FPS';
  if (method === 'legacy') return '1% Low（旧记录）';
  return '1% Low Avg FPS';
}

interface RowSpec {
  key: string;
  label: (s: PerfSummary) => string;
  value: (s: PerfSummary) => number;
  text: (v: number, s: PerfSummary) => string;
  unit?: string;
  warn?: (v: number) => boolean;
  betterWhen: BetterWhen;
  counts: string[];
}

const plain = (key: string) => (s: PerfSummary) => num(s[key]);
const dec = (n: number) => (v: number) => fixed(v, n);

const ROWS: RowSpec[] = [
  { key: 'fps_avg', label: (s) => `平均${fpsBasisLabel(s.fps_basis)}`, value: plain('fps_avg'), text: dec(1), betterWhen: 'higher', counts: ['fps'] },
  { key: 'fps_min', label: (s) => `最低${fpsBasisLabel(s.fps_basis)}`, value: plain('fps_min'), text: dec(1), betterWhen: 'higher', counts: ['fps'] },
  { key: 'render_fps_avg', label: () => '平均呈现请求速率', value: plain('render_fps_avg'), text: dec(1), betterWhen: 'higher', counts: ['fps', 'render_fps'] },
  { key: 'display_fps_avg', label: () => '平均显示 FPS', value: plain('display_fps_avg'), text: dec(1), betterWhen: 'higher', counts: ['fps'] },
  { key: 'source_fps_avg', label: () => '平均源 FPS（估算）', value: plain('source_fps_avg'), text: dec(1), betterWhen: 'higher', counts: ['fps', 'source_fps'] },
  { key: 'interpolated_samples', label: () => '插帧采样', value: (s) => (s.interpolated_samples === undefined ? 0 : num(s.interpolated_samples)), text: dec(0), betterWhen: 'none', counts: ['fps'] },
  { key: 'interpolation_ratio_avg', label: () => '平均插帧倍率', value: plain('interpolation_ratio_avg'), text: (v) => (v === 0 ? '--' : fixed(v, 2)), unit: 'x', betterWhen: 'none', counts: ['fps'] },
  { key: 'interpolation_confidence_avg', label: () => '平均识别评分', value: (s) => num(s.interpolation_confidence_avg) * 100, text: dec(0), unit: '/100', betterWhen: 'none', counts: ['fps'] },
  { key: 'wasted_render_rate_avg', label: () => '平均无效渲染', value: plain('wasted_render_rate_avg'), text: dec(1), unit: '%', warn: (v) => v > 1, betterWhen: 'lower', counts: ['fps', 'wasted_render_rate'] },
  { key: 'wasted_render_rate_max', label: () => '最大无效渲染', value: plain('wasted_render_rate_max'), text: dec(1), unit: '%', warn: (v) => v > 1, betterWhen: 'lower', counts: ['fps', 'wasted_render_rate'] },
  { key: 'overrender_samples', label: () => '持续超刷采样', value: plain('overrender_samples'), text: dec(0), warn: (v) => v > 0, betterWhen: 'lower', counts: ['fps', 'wasted_render_rate'] },
  { key: 'fps_1pct_low', label: (s) => lowLabel(s.fps_low_method), value: plain('fps_1pct_low'), text: dec(1), betterWhen: 'higher', counts: ['fps'] },
  { key: 'source_frame_time_avg', label: () => '平均源帧间隔（估算）', value: plain('source_frame_time_avg'), text: dec(2), unit: 'ms', betterWhen: 'lower', counts: ['fps', 'source_frame_time'] },
  { key: 'frame_time_avg', label: () => '平均输出帧间隔', value: plain('frame_time_avg'), text: dec(2), unit: 'ms', betterWhen: 'lower', counts: ['fps'] },
  { key: 'jank_total', label: () => 'Jank 总数', value: plain('jank_total'), text: dec(0), warn: (v) => v > 0, betterWhen: 'lower', counts: ['fps'] },
  { key: 'stutter', label: () => '卡顿率 Stutter', value: plain('stutter'), text: dec(1), unit: '%', warn: (v) => v > 5, betterWhen: 'lower', counts: ['fps'] },
  { key: 'cpu_avg', label: () => 'CPU 平均', value: plain('cpu_avg'), text: dec(1), unit: '%', betterWhen: 'lower', counts: [] },
  { key: 'cpu_max', label: () => 'CPU 峰值', value: plain('cpu_max'), text: dec(1), unit: '%', betterWhen: 'lower', counts: [] },
  { key: 'app_cpu_avg', label: () => '应用CPU 均值', value: plain('app_cpu_avg'), text: dec(1), unit: '%', betterWhen: 'lower', counts: ['app_cpu_usage'] },
  { key: 'app_mem_avg', label: () => '应用内存 均值', value: (s) => num(s.app_mem_avg) / 1024, text: dec(0), unit: 'MB', betterWhen: 'lower', counts: ['app_mem'] },
  { key: 'app_mem_max', label: () => '应用内存 峰值', value: (s) => num(s.app_mem_max) / 1024, text: dec(0), unit: 'MB', betterWhen: 'lower', counts: ['app_mem'] },
  { key: 'cpu_temp_max', label: () => 'CPU 温度峰值', value: plain('cpu_temp_max'), text: dec(1), unit: '°C', betterWhen: 'lower', counts: ['cpu_temp'] },
  { key: 'bat_temp_max', label: () => '电池 温度峰值', value: plain('bat_temp_max'), text: dec(1), unit: '°C', betterWhen: 'lower', counts: [] },
  {
    key: 'power_avg', label: () => '平均功耗',
    value: (s) => (s.power_valid_samples === 0 ? Number.NaN : num(s.power_avg)),
    text: (v, s) => (s.power_valid_samples === 0 ? '--' : fixed(v, 0)),
    unit: 'mW', betterWhen: 'lower', counts: ['power_mw'],
  },
  { key: 'power_coverage', label: () => '功耗有效覆盖率', value: plain('power_coverage'), text: dec(1), unit: '%', betterWhen: 'none', counts: [] },
  { key: 'net_rx_avg', label: () => '平均下行', value: plain('net_rx_avg'), text: dec(0), unit: 'KB/s', betterWhen: 'none', counts: [] },
  { key: 'net_tx_avg', label: () => '平均上行', value: plain('net_tx_avg'), text: dec(0), unit: 'KB/s', betterWhen: 'none', counts: [] },
];

/** The 27 report rows; a row whose evidence count is exactly 0 shows "--" (an absent count does not). */
export function buildReportRows(s: PerfSummary): ReportMetricRow[] {
  const counts = s.metric_samples !== null && typeof s.metric_samples === 'object' ? (s.metric_samples as Record<string, unknown>) : {};
  return ROWS.map((spec) => {
    const value = spec.value(s);
    const row: ReportMetricRow = { key: spec.key, label: spec.label(s), value, text: spec.text(value, s), betterWhen: spec.betterWhen };
    if (spec.unit !== undefined) row.unit = spec.unit;
    if (spec.counts.some((c) => counts[c] === 0)) {
      row.value = Number.NaN;
      row.text = '--';
    } else if (spec.warn) {
      row.warn = Number.isFinite(value) && spec.warn(value);
    }
    return row;
  });
}

export function compareToBaseline(row: Pick<ReportMetricRow, 'value' | 'betterWhen'>, baseline: number): DeltaText | null {
  if (row.betterWhen === 'none' || !Number.isFinite(row.value) || !Number.isFinite(baseline)) return null;
  const d = row.value - baseline;
  const magnitude = Math.abs(row.value);
  const decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
  const flat = Math.abs(d) / Math.max(Math.abs(baseline), 0.000001) < FLAT_RATIO;
  const better = row.betterWhen === 'higher' ? d > 0 : d < 0;
  return { text: `${d > 0 ? '+' : ''}${d.toFixed(decimals)}`, tone: flat ? 'flat' : better ? 'better' : 'worse' };
}

export function comparable(key: string, a: PerfSummary, b: PerfSummary): boolean {
  if (key === 'fps_1pct_low' && a.fps_low_method !== b.fps_low_method) return false;
  if (FPS_BASIS_KEYS.has(key) && a.fps_basis !== b.fps_basis) return false;
  return true;
}

export interface ReportLine {
  key: string;
  label: string;
  text: string;
  unit?: string;
  warn: boolean;
  delta: DeltaText | null;
  incomparable: boolean;
}

/** Rows as the report shows them: power in watts, the delta or the note of differing methods. */
export function reportLines(summary: PerfSummary, baseline: PerfSummary | null, comparisonEnabled = true): Map<string, ReportLine> {
  const base = baseline ? new Map(buildReportRows(baseline).map((r) => [r.key, r.value])) : null;
  const out = new Map<string, ReportLine>();
  for (const r of buildReportRows(summary)) {
    let row = r;
    let baseValue = base?.get(r.key) ?? Number.NaN;
    if (r.key === 'power_avg') {
      const w = r.value / MW_PER_W;
      row = { ...r, value: w, text: Number.isFinite(w) ? w.toFixed(2) : '—', unit: 'W' };
      baseValue /= MW_PER_W;
    }
    const ok = baseline ? comparable(r.key, summary, baseline) : true;
    out.set(r.key, {
      key: r.key,
      label: row.label,
      text: row.text,
      unit: row.unit,
      warn: row.warn === true,
      delta: baseline && ok && comparisonEnabled ? compareToBaseline(row, baseValue) : null,
      incomparable: baseline !== null && !ok,
    });
  }
  return out;
}
