// One line per CPU core, frequency or usage; always linked with the page's other charts.
import { useEffect, useLayoutEffect, useRef } from 'react';
import type { EventMarker } from '../../lib/charts/defs';
import {
  chartAreasOption, coreChartBaseOption, coreChartDataOption, coreTooltipHtml, coreTooltipLines, nearbyEventsBlock,
} from '../../lib/charts/options';
import type { ChartTheme } from '../../lib/charts/options';
import type { ChartPoint } from '../../lib/metrics';
import type { TimeRange } from '../../lib/series';
import { currentChartTheme, pixelOf } from './echarts';
import { useChartInstance, useChartRangeDrag, useThemeRevision } from './hooks';

export interface CoreChartProps {
  dataByCore: ChartPoint[][];
  coreCount: number;
  enabledCores: readonly boolean[];
  labels: readonly string[];
  isUsage: boolean;
  markers: readonly EventMarker[];
  warmupRanges: readonly TimeRange[];
  active?: boolean;
  selectedRange: TimeRange | null;
  onRangeChange: (r: TimeRange | null) => void;
}

interface AxisParam {
  seriesIndex: number;
  axisValue: number;
  value: [number, number | null] | undefined;
}

export function CoreChart(props: CoreChartProps) {
  const { coreCount, isUsage, active = true } = props;
  const boxRef = useRef<HTMLDivElement>(null);
  const chartRef = useChartInstance(boxRef, () => true);
  const themeRef = useRef<ChartTheme | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const themeRev = useThemeRevision(active);
  const labelText = props.labels.join('\u0000');

  const applyData = () => {
    const chart = chartRef.current;
    const theme = themeRef.current;
    const p = latest.current;
    if (!chart || !theme || chart.isDisposed()) return;
    chart.setOption(coreChartDataOption(p.dataByCore, p.coreCount, p.enabledCores, p.markers, theme), { lazyUpdate: true });
  };
  // Lazy updates gather a build, its data and its areas into one redraw on the next frame; the
  // drag preview draws at once, as it already runs in an animation frame.
  const drawAreas = (range: TimeRange | null, now = false) => {
    const chart = chartRef.current;
    const theme = themeRef.current;
    if (!chart || !theme || chart.isDisposed()) return;
    chart.setOption(chartAreasOption(latest.current.warmupRanges, range, theme), { lazyUpdate: !now });
  };

  // Built when near the viewport, and again when its cores, kind, labels or theme change.
  const look = [coreCount, isUsage, labelText, themeRev].join('\u0000');
  const builtLook = useRef<string | null>(null);
  useLayoutEffect(() => {
    const chart = chartRef.current;
    if (!chart || !active || builtLook.current === look) return;
    builtLook.current = look;
    const theme = currentChartTheme();
    themeRef.current = theme;
    const base = coreChartBaseOption({ coreCount, labels: latest.current.labels, isUsage }, theme);
    const formatter = (raw: unknown) => {
      const params = (Array.isArray(raw) ? raw : [raw]) as AxisParam[];
      if (params.length === 0) return '';
      const at = params[0].axisValue;
      const values: (number | null)[] = Array.from({ length: coreCount }, () => null);
      for (const p of params) {
        const v = p.value?.[1];
        if (typeof v === 'number' && latest.current.enabledCores[p.seriesIndex] !== false) values[p.seriesIndex] = v;
      }
      const px = pixelOf(chart, at);
      const nearby = px === null ? '' : nearbyEventsBlock(latest.current.markers, px, (s) => pixelOf(chart, s), chart.getWidth());
      return coreTooltipHtml(at, coreTooltipLines(values, latest.current.labels, isUsage), nearby);
    };
    chart.setOption({ ...base, tooltip: { ...base.tooltip, formatter } }, { notMerge: true, lazyUpdate: true });
    if (latest.current.active ?? true) applyData();
    drawAreas(latest.current.selectedRange);
  }, [look, active]);

  useEffect(() => {
    if (active) applyData();
  }, [active, props.dataByCore, props.enabledCores, props.markers]);

  useEffect(() => drawAreas(props.selectedRange), [props.warmupRanges, props.selectedRange]);

  useChartRangeDrag(boxRef, chartRef, drawAreas, latest);

  return <div ref={boxRef} className="tv-chart-box core" />;
}
