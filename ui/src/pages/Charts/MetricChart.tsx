// One metric of a run over time. The options come from lib/charts/options; this component owns the
// chart instance only: built when its look changes, fed while active, resized with its box, disposed.
import { memo, useEffect, useLayoutEffect, useRef } from 'react';
import type { AxisMax, ChartKind, EventMarker } from '../../lib/charts/defs';
import {
  chartAreasOption, metricChartBaseOption, metricChartDataOption, metricTooltipHtml, nearbyEventsBlock,
} from '../../lib/charts/options';
import type { ChartTheme } from '../../lib/charts/options';
import type { ChartPoint } from '../../lib/metrics';
import type { TimeRange } from '../../lib/series';
import { currentChartTheme, pixelOf, setLinked } from './echarts';
import { useChartInstance, useChartRangeDrag, useThemeRevision } from './hooks';

export interface MetricChartProps {
  data: ChartPoint[];
  label: string;
  unit: string;
  color: string;
  max: AxisMax;
  threshold: number | null;
  kind?: ChartKind;
  compareData?: ChartPoint[] | null;
  markers?: readonly EventMarker[];
  warmupRanges?: readonly TimeRange[];
  active?: boolean;
  linked?: boolean;
  compact?: boolean;
  selectedRange: TimeRange | null;
  onRangeChange: (r: TimeRange | null) => void;
}

const NO_MARKERS: readonly EventMarker[] = [];
const NO_RANGES: readonly TimeRange[] = [];

interface AxisParam {
  seriesIndex: number;
  axisValue: number;
  value: [number, number | null] | undefined;
}

// Memoised: the overview's props stay the same from one live sample to the next.
export const MetricChart = memo(function MetricChart(props: MetricChartProps) {
  const {
    label, unit, color, threshold, kind = 'standard', active = true, linked = true, compact = false,
  } = props;
  const markers = props.markers ?? NO_MARKERS;
  const warmups = props.warmupRanges ?? NO_RANGES;
  const boxRef = useRef<HTMLDivElement>(null);
  const chartRef = useChartInstance(boxRef, () => latest.current.linked ?? true);
  const themeRef = useRef<ChartTheme | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const themeRev = useThemeRevision(active);
  const hasThreshold = threshold !== null && threshold > 0;

  const applyData = () => {
    const chart = chartRef.current;
    const theme = themeRef.current;
    const p = latest.current;
    if (!chart || !theme || chart.isDisposed()) return;
    chart.setOption(metricChartDataOption({
      data: p.data, compareData: p.compareData ?? null, markers: p.markers ?? NO_MARKERS, max: p.max,
      threshold: p.threshold, kind: p.kind ?? 'standard',
    }, theme), { lazyUpdate: true });
  };
  // Lazy updates gather a build, its data and its areas into one redraw on the next frame; the
  // drag preview draws at once, as it already runs in an animation frame.
  const drawAreas = (range: TimeRange | null, now = false) => {
    const chart = chartRef.current;
    const theme = themeRef.current;
    if (!chart || !theme || chart.isDisposed()) return;
    chart.setOption(chartAreasOption(latest.current.warmupRanges ?? NO_RANGES, range, theme), { lazyUpdate: !now });
  };

  // Rebuilt when its look changes, but only once it is near the viewport: a far card keeps its
  // instance and is built (with the theme of that moment) when it comes near.
  const look = [label, unit, color, kind, hasThreshold, compact, linked, themeRev].join('\u0000');
  const builtLook = useRef<string | null>(null);
  useLayoutEffect(() => {
    const chart = chartRef.current;
    if (!chart || !active || builtLook.current === look) return;
    builtLook.current = look;
    const theme = currentChartTheme();
    themeRef.current = theme;
    const base = metricChartBaseOption({ label, unit, color, kind, hasThreshold, compact }, theme);
    const formatter = (raw: unknown) => {
      const params = (Array.isArray(raw) ? raw : [raw]) as AxisParam[];
      if (params.length === 0) return '';
      const at = params[0].axisValue;
      const valueOf = (i: number) => {
        const v = params.find((p) => p.seriesIndex === i)?.value?.[1];
        return typeof v === 'number' ? v : null;
      };
      const px = pixelOf(chart, at);
      const nearby = px === null ? '' : nearbyEventsBlock(latest.current.markers ?? NO_MARKERS, px, (s) => pixelOf(chart, s), chart.getWidth());
      return metricTooltipHtml(at, label, unit, valueOf(0), valueOf(1), nearby);
    };
    chart.setOption({ ...base, tooltip: { ...base.tooltip, formatter } }, { notMerge: true, lazyUpdate: true });
    setLinked(chart, linked);
    if (latest.current.active ?? true) applyData();
    drawAreas(latest.current.selectedRange);
  }, [look, active]);

  useEffect(() => {
    if (active) applyData();
  }, [active, props.data, props.compareData, markers, props.max, threshold]);

  useEffect(() => drawAreas(props.selectedRange), [warmups, props.selectedRange]);

  useChartRangeDrag(boxRef, chartRef, drawAreas, latest);

  return <div ref={boxRef} className={compact ? 'tv-chart-box compact' : 'tv-chart-box'} />;
});
