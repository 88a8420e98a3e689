// Option objects for the chart library, built by pure functions so that they can be checked as
// data. The chart components own only the instance: init, setOption, resize, dispose.
import { clockText, isFiniteNumber } from '../metrics';
import type { ChartPoint } from '../metrics';
import type { TimeRange } from '../series';
import { formatAxisValue } from './defs';
import type { AxisMax, ChartKind, EventMarker } from './defs';

export const CHART_GROUP_ID = 'tavrin-charts';
export const NEARBY_EVENT_PX = 8;
export const NEARBY_EVENTS_SHOWN = 3;
export const CORE_COLORS = ['#6aa4ff', '#5bb98c', '#d8a044', '#e16c63', '#a28ad6', '#6fb9c8', '#c889ad', '#7fb49d'] as const;
const WARMUP_FILL = 'rgba(216, 160, 68, 0.13)';
const SELECTION_FILL = 'rgba(106, 164, 255, 0.14)';
const SELECTION_BORDER = 'rgba(106, 164, 255, 0.62)';
const TOOLTIP_EXTRA_CSS = 'box-shadow:0 6px 24px rgba(0,0,0,.12);font-variant-numeric:tabular-nums;';

export interface ChartTheme {
  label: string;
  axis: string;
  split: string;
  guide: string;
  compare: string;
  marker: string;
  threshold: string;
  emphasis: string;
  tooltipBg: string;
  tooltipBorder: string;
  tooltipText: string;
}

const THEME_VARS: Record<keyof ChartTheme, [string, string]> = {
  label: ['--chart-label', '#94a3b8'],
  axis: ['--chart-axis', '#3b4a63'],
  split: ['--chart-split', '#222d3f'],
  guide: ['--chart-guide', '#64748b'],
  compare: ['--chart-compare', '#94a3b8'],
  marker: ['--chart-marker', '#cbd5e1'],
  threshold: ['--chart-threshold', '#ef4444'],
  emphasis: ['--chart-emphasis', '#e2e8f0'],
  tooltipBg: ['--chart-tooltip-bg', 'rgba(15,23,42,0.92)'],
  tooltipBorder: ['--chart-tooltip-border', '#334155'],
  tooltipText: ['--chart-tooltip-text', '#e2e8f0'],
};

/** The chart colours from the stylesheet's custom properties, each with its fallback. */
export function readChartTheme(lookup: (name: string) => string | null | undefined): ChartTheme {
  const out = {} as ChartTheme;
  for (const key of Object.keys(THEME_VARS) as (keyof ChartTheme)[]) {
    const [name, fallback] = THEME_VARS[key];
    const v = (lookup(name) ?? '').trim();
    out[key] = v === '' ? fallback : v;
  }
  return out;
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c] as string));
}

function tooltipBase(theme: ChartTheme) {
  return {
    trigger: 'axis',
    confine: true,
    axisPointer: { type: 'cross', label: { show: false }, lineStyle: { type: 'dashed' }, crossStyle: { type: 'dashed' } },
    backgroundColor: theme.tooltipBg,
    borderColor: theme.tooltipBorder,
    borderWidth: 1,
    padding: [10, 14],
    textStyle: { color: theme.tooltipText, fontSize: 13, lineHeight: 22 },
    extraCssText: `border-radius:8px;${TOOLTIP_EXTRA_CSS}`,
  };
}

export interface MetricChartConfig {
  label: string;
  unit: string;
  color: string;
  kind: ChartKind;
  hasThreshold: boolean;
  compact: boolean;
}

function gridOf(c: MetricChartConfig) {
  if (c.compact) return { top: 16, right: 22, bottom: 26, left: 42 };
  if (c.kind === 'frameTime') return { top: 18, right: 58, bottom: 24, left: 12 };
  return { top: 28, right: c.hasThreshold ? 42 : 18, bottom: 24, left: 50 };
}

function gradient(color: string) {
  return {
    type: 'linear', x: 0, y: 0, x2: 0, y2: 1,
    colorStops: [{ offset: 0, color: `${color}18` }, { offset: 1, color: `${color}00` }],
  };
}

/** The whole option of a metric chart without its data: applied when the chart is (re)built. */
export function metricChartBaseOption(c: MetricChartConfig, theme: ChartTheme) {
  const frame = c.kind === 'frameTime';
  const lineWidth = frame ? 2.5 : 2;
  return {
    animation: false,
    grid: gridOf(c),
    xAxis: {
      type: 'value', min: 'dataMin', max: 'dataMax', splitNumber: 4,
      axisLine: { lineStyle: { color: theme.axis } },
      axisTick: { show: false },
      axisLabel: { color: theme.label, fontSize: 12, formatter: clockText, hideOverlap: true },
      splitLine: frame ? { show: true, lineStyle: { color: theme.guide, width: 1, opacity: 0.5 } } : { show: false },
    },
    yAxis: frame ? {
      type: 'value', min: 0, splitNumber: 3, inverse: true, position: 'right',
      axisLine: { show: true, lineStyle: { color: theme.emphasis, width: 2 } },
      axisTick: { show: true, lineStyle: { color: theme.emphasis, width: 2 } },
      axisLabel: { color: theme.emphasis, fontWeight: 700, formatter: formatAxisValue },
      splitLine: { lineStyle: { color: theme.guide, opacity: 0.75 } },
    } : {
      type: 'value', min: 0, splitNumber: 3, position: 'left',
      axisLine: { show: false },
      axisLabel: { color: theme.label, fontWeight: 400, formatter: formatAxisValue },
      splitLine: { lineStyle: { color: theme.split } },
    },
    tooltip: tooltipBase(theme),
    series: [
      {
        type: 'line', name: c.label, data: [], smooth: false, showSymbol: false, symbol: 'none', clip: true,
        sampling: 'lttb', color: c.color,
        lineStyle: { width: lineWidth, color: c.color, cap: 'round', join: 'round' },
        ...(frame ? {} : { areaStyle: { color: gradient(c.color) } }),
        markLine: { silent: true, symbol: ['none', 'none'], animation: false, data: [] },
        markArea: { silent: true, data: [] },
      },
      {
        type: 'line', name: '对比', data: [], smooth: false, showSymbol: false, symbol: 'none', clip: true,
        sampling: 'lttb', color: theme.compare,
        lineStyle: { width: 1.5, color: theme.compare, type: 'dashed' },
      },
    ],
  };
}

/** Resolves a maximum given as a function against the library's data extent. */
function axisMax(max: AxisMax): number | ((v: { max: number }) => number) | null {
  if (typeof max === 'function') return (v) => max(v.max);
  return max;
}

function thresholdLine(threshold: number, theme: ChartTheme) {
  return {
    yAxis: threshold,
    lineStyle: { type: 'dashed', color: theme.threshold, width: 1, opacity: 0.7 },
    label: {
      show: true, formatter: `阈值 ${formatAxisValue(threshold)}`, position: 'insideEndTop', color: theme.threshold,
      fontSize: 12, backgroundColor: theme.tooltipBg, borderRadius: 4, padding: [3, 5], distance: 4,
    },
  };
}

function markerLines(markers: readonly EventMarker[], theme: ChartTheme) {
  return markers.map((m) => ({
    xAxis: m.at,
    lineStyle: { type: 'dotted', color: theme.marker, width: 1, opacity: 0.7 },
    label: { show: false },
    emphasis: { label: { show: false } },
  }));
}

export interface MetricChartData {
  data: ChartPoint[];
  compareData: ChartPoint[] | null;
  markers: readonly EventMarker[];
  max: AxisMax;
  threshold: number | null;
  kind: ChartKind;
}

/** What changes with the data: applied to a built chart without rebuilding it. */
export function metricChartDataOption(d: MetricChartData, theme: ChartTheme) {
  const positive = d.threshold !== null && d.threshold > 0;
  const lines: object[] = [];
  if (d.kind !== 'frameTime' && positive) lines.push(thresholdLine(d.threshold as number, theme));
  lines.push(...markerLines(d.markers, theme));
  let interval: number | undefined;
  if (d.kind === 'frameTime') interval = positive ? (d.threshold as number) : undefined;
  else if (typeof d.max === 'number') interval = d.max / 4;
  return {
    yAxis: { max: axisMax(d.max), interval },
    series: [{ data: d.data, markLine: { data: lines } }, { data: d.compareData ?? [] }],
  };
}

/** Warm-up stretches and the selected range, as areas of the first series. */
export function chartAreasOption(warmups: readonly TimeRange[], selected: TimeRange | null, theme: ChartTheme) {
  const data: object[] = warmups.map((w) => [
    {
      name: '预热', xAxis: w.start, itemStyle: { color: WARMUP_FILL, borderWidth: 0 },
      label: { show: true, position: 'insideTopLeft', color: theme.label, fontSize: 12 },
    },
    { xAxis: w.end },
  ]);
  if (selected) {
    data.push([
      { xAxis: selected.start, itemStyle: { color: SELECTION_FILL, borderColor: SELECTION_BORDER, borderWidth: 1 }, label: { show: false } },
      { xAxis: selected.end },
    ]);
  }
  return { series: [{ markArea: { silent: true, data } }] };
}

/** The markers within 8 px of the pointed x, as the tooltip's closing block. */
export function nearbyEventsBlock(markers: readonly EventMarker[], pointedPx: number, toPx: (at: number) => number | null, chartWidth: number): string {
  const near = markers.filter((m) => {
    const px = toPx(m.at);
    return px !== null && Math.abs(px - pointedPx) <= NEARBY_EVENT_PX;
  });
  if (near.length === 0) return '';
  const width = Math.max(100, Math.min(320, chartWidth - 40));
  const line = 'white-space:nowrap;overflow:hidden;text-overflow:ellipsis;';
  const rows = near.slice(0, NEARBY_EVENTS_SHOWN).map((m) => `<div style="${line}">${clockText(m.at)} · ${escapeHtml(m.name)}</div>`);
  if (near.length > NEARBY_EVENTS_SHOWN) rows.push(`<div>另有 ${near.length - NEARBY_EVENTS_SHOWN} 项，请展开事件标记查看</div>`);
  rows.push('<div style="opacity:.7">完整内容见事件标记列表</div>');
  return `<div style="max-width:${width}px;margin-top:6px"><b>附近事件</b>${rows.join('')}</div>`;
}

export function metricTooltipHtml(at: number, label: string, unit: string, value: number | null, compare: number | null, nearby: string): string {
  const u = unit ? ` ${unit}` : '';
  const lines = [`<b>录制 ${clockText(at)}</b>`, `${escapeHtml(label)}: ${isFiniteNumber(value) ? value.toFixed(1) : '--'}${u}`];
  if (isFiniteNumber(compare)) lines.push(`对比: ${compare.toFixed(1)}${u}`);
  return lines.join('<br/>') + nearby;
}

export interface CoreChartConfig {
  coreCount: number;
  labels: readonly string[];
  isUsage: boolean;
}

export function coreName(labels: readonly string[], i: number): string {
  return labels[i] || `核${i}`;
}

/** The per-core chart without data: one line per core, a legend that only names them. */
export function coreChartBaseOption(c: CoreChartConfig, theme: ChartTheme) {
  return {
    animation: false,
    grid: { top: 48, right: 12, bottom: 24, left: 60 },
    legend: {
      type: 'scroll', top: 0, selectedMode: false, itemWidth: 14, itemHeight: 8, itemGap: 8,
      textStyle: { color: theme.label, fontSize: 12 }, pageTextStyle: { color: theme.label },
    },
    xAxis: {
      type: 'value', min: 'dataMin', max: 'dataMax', splitNumber: 5,
      axisLine: { lineStyle: { color: theme.axis } }, axisTick: { show: false },
      axisLabel: { color: theme.label, fontSize: 12, formatter: clockText, hideOverlap: true },
      splitLine: { show: false },
    },
    yAxis: {
      type: 'value', min: 0, ...(c.isUsage ? { max: 100 } : {}), splitNumber: 4,
      axisLine: { show: false },
      axisLabel: { color: theme.label, ...(c.isUsage ? { formatter: '{value}%' } : {}) },
      splitLine: { lineStyle: { color: theme.split } },
    },
    tooltip: tooltipBase(theme),
    series: Array.from({ length: c.coreCount }, (_, i) => ({
      type: 'line', name: coreName(c.labels, i), data: [], smooth: false, showSymbol: false, symbol: 'circle', symbolSize: 5,
      clip: true, sampling: 'lttb', color: CORE_COLORS[i % CORE_COLORS.length],
      lineStyle: { width: 1.5, cap: 'round', join: 'round' },
      ...(i === 0 ? { markLine: { silent: true, symbol: ['none', 'none'], animation: false, data: [] }, markArea: { silent: true, data: [] } } : {}),
    })),
  };
}

function countValues(points: readonly ChartPoint[]): number {
  let n = 0;
  for (const p of points) if (p[1] !== null) n++;
  return n;
}

export function coreChartDataOption(series: readonly ChartPoint[][], coreCount: number, enabled: readonly boolean[], markers: readonly EventMarker[], theme: ChartTheme) {
  return {
    series: Array.from({ length: coreCount }, (_, i) => {
      const on = enabled[i] !== false;
      const data = series[i] ?? [];
      return {
        data,
        showSymbol: countValues(data) < 2,
        lineStyle: { opacity: on ? 1 : 0 },
        itemStyle: { opacity: on ? 1 : 0 },
        ...(i === 0 ? { markLine: { data: markerLines(markers, theme) } } : {}),
      };
    }),
  };
}

function dot(color: string): string {
  return `<span style="display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:6px;background:${color}"></span>`;
}

/** Usage: a line per core with a value. Frequency: cores grouped by whole MHz, fastest first. */
export function coreTooltipLines(values: readonly (number | null)[], labels: readonly string[], isUsage: boolean): string[] {
  const color = (i: number) => CORE_COLORS[i % CORE_COLORS.length];
  if (isUsage) {
    return values.flatMap((v, i) => (isFiniteNumber(v) ? [`${dot(color(i))}${escapeHtml(coreName(labels, i))}　${v.toFixed(1)}%`] : []));
  }
  const groups = new Map<number, number[]>();
  values.forEach((v, i) => {
    if (!isFiniteNumber(v)) return;
    const mhz = Math.round(v);
    const g = groups.get(mhz);
    if (g) g.push(i);
    else groups.set(mhz, [i]);
  });
  return Array.from(groups.entries())
    .sort((a, b) => b[0] - a[0])
    .map(([mhz, cores]) => {
      const consecutive = cores.length > 1 && cores.every((c, k) => k === 0 || c === cores[k - 1] + 1);
      const names = consecutive
        ? `${coreName(labels, cores[0])}–${coreName(labels, cores[cores.length - 1])}`
        : cores.map((c) => coreName(labels, c)).join(',');
      return `${dot(color(cores[0]))}${escapeHtml(names)}　${mhz} MHz　(${cores.length}核)`;
    });
}

export function coreTooltipHtml(at: number, lines: readonly string[], nearby: string): string {
  return [`<b>录制 ${clockText(at)}</b>`, ...lines].join('<br/>') + nearby;
}
