// The chart library, reduced to what the charts page draws: line series on the canvas renderer.
import { connect, init, use } from 'echarts/core';
import type { EChartsType } from 'echarts/core';
import { LineChart } from 'echarts/charts';
import { GridComponent, LegendComponent, MarkAreaComponent, MarkLineComponent, TooltipComponent } from 'echarts/components';
import { CanvasRenderer } from 'echarts/renderers';
import { CHART_GROUP_ID, readChartTheme } from '../../lib/charts/options';
import type { ChartTheme } from '../../lib/charts/options';

use([LineChart, GridComponent, LegendComponent, MarkAreaComponent, MarkLineComponent, TooltipComponent, CanvasRenderer]);

export type Chart = EChartsType;

let connected = false;

export function createChart(box: HTMLElement, linked: boolean): Chart {
  const chart = init(box, undefined, { renderer: 'canvas' });
  setLinked(chart, linked);
  return chart;
}

export function setLinked(chart: Chart, linked: boolean): void {
  chart.group = linked ? CHART_GROUP_ID : '';
  if (linked && !connected) {
    connect(CHART_GROUP_ID);
    connected = true;
  }
}

/** Read again at every build so that a theme switch reaches the next built chart. */
export function currentChartTheme(): ChartTheme {
  const style = getComputedStyle(document.documentElement);
  return readChartTheme((name) => style.getPropertyValue(name));
}

// A chart that was never given its options (a card that came near just now) has no axes yet, and
// the library then throws instead of answering: such a chart maps no pixel.
function axisValue(read: () => unknown): number | null {
  try {
    const v = read();
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}

/** Seconds under a pixel of the box, or null (outside the grid when `insideOnly`). */
export function secondsAt(chart: Chart, x: number, y: number, insideOnly: boolean): number | null {
  if (chart.isDisposed()) return null;
  return axisValue(() => {
    if (insideOnly && !chart.containPixel({ gridIndex: 0 }, [x, y])) return null;
    return chart.convertFromPixel({ xAxisIndex: 0 }, x);
  });
}

export function pixelOf(chart: Chart, seconds: number): number | null {
  if (chart.isDisposed()) return null;
  return axisValue(() => chart.convertToPixel({ xAxisIndex: 0 }, seconds));
}
