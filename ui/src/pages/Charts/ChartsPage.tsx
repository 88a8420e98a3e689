// The charts page: every metric of a run as a time curve in eight groups, under a whole-run overview.
//
// Two modes, one component (the module's default export, loaded on first use):
// - live (no `mode`): the frame feeds the current run and keeps order, hidden charts and the
//   selection; the save and comparison actions are shown.
// - archive (`mode="archive"`): a saved record shown by the records page. Pass its samples as
//   `history`, its tags, `recordingStart` = its first sample's timestamp (0 does the same), and keep
//   `selectedRange`, `chartOrder` (default CHART_IDS), `hiddenCharts` ([]) and `enabledCores` ([])
//   in the record view's own state; `coreLabels` from the per-core maximum of `cpu_max_freqs` over
//   all samples. Nothing is stored and no live action is shown; `current` may be the last sample.
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef } from 'react';
import type { Dispatch, SetStateAction } from 'react';
import { closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import type { DragEndEvent } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, sortableKeyboardCoordinates } from '@dnd-kit/sortable';
import { Checkbox, Dialog, DialogTrigger, Heading, Modal, ModalOverlay, Popover } from 'react-aria-components';
import { Button, EmptyState } from '../../components/controls';
import { Icon } from '../../components/Icon';
import { coreCountOf } from '../../lib/charts/coreSeries';
import {
  ALL_CHART_COUNT, buildChartDefs, chartTitle, CORE_CARD_ID, eventMarkers, keepSameDefs,
  fpsAxisMax, frameScale, historyFpsLabel, moveChart, samplesInRange, setChartShown, visibleGroups,
} from '../../lib/charts/defs';
import type { ChartDef, EventMarker } from '../../lib/charts/defs';
import { formatDurationShort, formatRecordTime } from '../../lib/comparison';
import { clockText, downsampleFpsSeries, METRIC_COLORS, readValidMetric } from '../../lib/metrics';

import type { TimeRange } from '../../lib/series';
import type { PerformanceMetrics, Tag } from '../../lib/types';
import { ChartCard, CpuCoreCard, useWarmups } from './ChartCards';
import type { CompareRun } from './ChartCards';
import { MetricChart } from './MetricChart';
import './charts.css';

export const OVERVIEW_POINTS = 800;

/** A saved record as the comparison needs it. */
export interface CompareSession {
  name: string;
  metrics: PerformanceMetrics[];
}

export interface CompareListEntry {
  name: string;
  created_at: number;
  samples: number;
  fps_avg: number;
  duration_secs: number;
  target_app?: string;
  file_path: string;
}

export interface ChartsPageProps {
  mode?: 'archive';
  history: PerformanceMetrics[];
  current: PerformanceMetrics | null;
  tags: Tag[];
  recordingStart: number;
  selectedRange: TimeRange | null;
  onRangeChange: (r: TimeRange | null) => void;
  hiddenCharts: readonly string[];
  setHiddenCharts: Dispatch<SetStateAction<string[]>>;
  chartOrder: readonly string[];
  setChartOrder: Dispatch<SetStateAction<string[]>>;
  coreLabels: readonly string[];
  enabledCores: readonly boolean[];
  setEnabledCores: Dispatch<SetStateAction<boolean[]>>;
  partialHistory?: boolean;
  compareSession?: CompareSession | null;
  compareStart?: number;
  compareList?: readonly CompareListEntry[];
  showCompareList?: boolean;
  /** The last failed pick, shown inside the open picker. */
  compareError?: string;
  saveSession?: () => void;
  openCompareList?: () => void;
  closeCompareList?: () => void;
  pickCompareSession?: (filePath: string) => void;
  clearCompare?: () => void;
}

const DND_ACCESSIBILITY = {
  screenReaderInstructions: { draggable: '按空格键拿起图表，用方向键移动，再按空格键放下，按 Esc 取消。' },
  announcements: {
    onDragStart: () => '已拿起图表',
    onDragOver: () => '',
    onDragEnd: () => '已放下图表',
    onDragCancel: () => '已取消移动',
  },
};

function ChartPicker({ order, hidden, titleOf, setHidden }: {
  order: readonly string[];
  hidden: readonly string[];
  titleOf: (id: string) => string;
  setHidden: Dispatch<SetStateAction<string[]>>;
}) {
  const shown = order.filter((id) => !hidden.includes(id)).length;
  return (
    <DialogTrigger>
      <Button aria-label="选择要显示的图表"><Icon name="sliders" size={14} />{` 显示图表 ${shown}/${ALL_CHART_COUNT}`}</Button>
      <Popover placement="bottom start" offset={6} className="tv-chart-picker-popover">
        <Dialog aria-label="选择要显示的图表" className="tv-chart-picker">
          <div className="tv-chart-picker-head">
            <span className="muted">只渲染勾选的图表</span>
            <Button tone="ghost" isDisabled={hidden.length === 0} onPress={() => setHidden([])}>全选</Button>
          </div>
          <div className="tv-chart-picker-list">
            {order.map((id) => {
              const on = !hidden.includes(id);
              const title = titleOf(id);
              return (
                <Checkbox
                  key={id}
                  isSelected={on}
                  onChange={(v) => setHidden((h) => setChartShown(h, id, v) as string[])}
                  aria-label={`${on ? '隐藏' : '显示'}图表：${title}`}
                  className={on ? 'tv-checkbox on' : 'tv-checkbox'}
                >
                  <span className="tv-checkbox-box" aria-hidden="true">{on ? <Icon name="check" size={12} /> : null}</span>
                  {title}
                </Checkbox>
              );
            })}
          </div>
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
}

function ComparePicker({ list, error, onPick, onClose }: {
  list: readonly CompareListEntry[];
  error?: string;
  onPick: (path: string) => void;
  onClose: () => void;
}) {
  return (
    <ModalOverlay isOpen isDismissable onOpenChange={(open) => { if (!open) onClose(); }} className="tv-modal-backdrop">
      <Modal className="tv-modal-container tv-compare-container">
        <Dialog aria-label="选择要对比的跑次" className="tv-modal-dialog tv-compare-picker">
          <Heading slot="title" className="tv-modal-heading">加载对比跑次</Heading>
          <p className="muted">选择一个已保存的跑次，叠加到当前图表中。</p>
          {error ? <p className="tv-error" role="alert">{error}</p> : null}
          {list.length === 0 ? <p className="muted">暂无已保存的跑次，先点“保存当前跑次”</p> : (
            <ul className="tv-compare-list">
              {list.map((m) => (
                <li key={m.file_path}>
                  <button type="button" onClick={() => onPick(m.file_path)}>
                    <b>{m.name}</b>
                    <span className="tv-chip">{`FPS均 ${Number(m.fps_avg).toFixed(1)}`}</span>
                    <span className="muted">{formatRecordTime(m.created_at)}</span>
                    <span className="muted">{`${m.samples} 点`}</span>
                    <span className="muted">{formatDurationShort(m.duration_secs)}</span>
                    {m.target_app ? <span className="muted">{m.target_app}</span> : null}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="tv-modal-footer"><Button onPress={onClose}>关闭</Button></div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}

interface ChartGroupProps {
  group: ReturnType<typeof visibleGroups>[number];
  defs: ReturnType<typeof buildChartDefs>;
  samples: readonly PerformanceMetrics[];
  origin: number;
  markers: readonly EventMarker[];
  warmups: readonly TimeRange[];
  selectedRange: TimeRange | null;
  onRangeChange: (r: TimeRange | null) => void;
  compare: CompareRun | null;
  coreCount: number;
  coreLabels: readonly string[];
  enabledCores: readonly boolean[];
  setCores: (update: (prev: readonly boolean[]) => boolean[]) => void;
  onDragEnd: (e: DragEndEvent) => void;
}

// A group re-renders only when something of its own changed: a re-rendered sorting context
// re-renders every card in it, and the live sample changes a budget of one card at most.
function sameGroupProps(a: ChartGroupProps, b: ChartGroupProps): boolean {
  for (const k of Object.keys(a) as (keyof ChartGroupProps)[]) {
    if (k === 'defs') continue;
    if (a[k] !== b[k]) return false;
  }
  return a.group.ids.every((id) => a.defs.get(id) === b.defs.get(id));
}

const ChartGroup = memo(function ChartGroup({
  group: g, defs, samples, origin, markers, warmups, selectedRange, onRangeChange, compare, coreCount, coreLabels, enabledCores,
  setCores, onDragEnd,
}: ChartGroupProps) {
  const sensors = useSensors(
    useSensor(PointerSensor),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  return (
    <section className="tv-chart-group" aria-label={g.title}>
      <h3 className="tv-chart-group-title">{g.title}</h3>
      <DndContext
        sensors={sensors}
        collisionDetection={closestCenter}
        onDragEnd={onDragEnd}
        accessibility={DND_ACCESSIBILITY}
      >
        <SortableContext items={g.ids} strategy={rectSortingStrategy}>
          <div className="tv-chart-grid">
            {g.ids.map((id) => (id === CORE_CARD_ID ? (
              <CpuCoreCard
                key={id}
                samples={samples}
                origin={origin}
                markers={markers}
                warmups={warmups}
                selectedRange={selectedRange}
                onRangeChange={onRangeChange}
                coreCount={coreCount}
                labels={coreLabels}
                enabledCores={enabledCores}
                setEnabledCores={setCores}
              />
            ) : (
              <ChartCard
                key={id}
                def={defs.get(id)!}
                samples={samples}
                origin={origin}
                markers={markers}
                warmups={warmups}
                selectedRange={selectedRange}
                onRangeChange={onRangeChange}
                compare={compare}
              />
            )))}
          </div>
        </SortableContext>
      </DndContext>
    </section>
  );
}, sameGroupProps);

export default function ChartsPage(props: ChartsPageProps) {
  const archive = props.mode === 'archive';
  const { current, tags, selectedRange, onRangeChange, hiddenCharts, chartOrder, setChartOrder, setHiddenCharts, partialHistory } = props;
  // A burst of samples re-renders at a lower priority than the tester's input.
  const history = useDeferredValue(props.history);
  const origin = props.recordingStart || (history.length ? history[0].timestamp : 0);

  useEffect(() => {
    if (props.history.length === 0 && selectedRange) onRangeChange(null);
  }, [props.history.length, selectedRange, onRangeChange]);

  const fpsLabel = useMemo(() => historyFpsLabel(history), [history]);
  const scale = frameScale(history, current, fpsLabel);
  const lastDefs = useRef<Map<string, ChartDef> | null>(null);
  const defs = useMemo(
    () => (lastDefs.current = keepSameDefs(lastDefs.current, buildChartDefs(scale))),
    [scale.fpsLabel, scale.referenceFps, scale.displayRate, scale.sourceBudgetMs, scale.frameBudgetMs],
  );
  const markers = useMemo(() => eventMarkers(tags, origin), [tags, origin]);
  const inView = useMemo(() => samplesInRange(history, origin, selectedRange), [history, origin, selectedRange]);
  const warmups = useWarmups(inView, origin);
  const overview = useMemo(() => downsampleFpsSeries(history, origin, OVERVIEW_POINTS), [history, origin]);
  const overviewWarmups = useWarmups(history, origin);
  const viewSummary = useMemo(() => {
    let formal = 0;
    let sum = 0;
    let n = 0;
    for (const s of inView) {
      if (s.warmup === true) continue;
      formal++;
      const v = readValidMetric(s, 'fps');
      if (v !== null) { sum += v; n++; }
    }
    return { formal, avg: n ? sum / n : null };
  }, [inView]);
  const compareSamples = props.compareSession?.metrics;
  const compare = useMemo<CompareRun | null>(
    () => (!archive && compareSamples && compareSamples.length ? { samples: compareSamples, origin: props.compareStart ?? 0 } : null),
    [archive, compareSamples, props.compareStart],
  );
  const coreCount = coreCountOf(props.coreLabels as string[], current);
  const groups = useMemo(() => visibleGroups(chartOrder, hiddenCharts), [chartOrder, hiddenCharts]);
  const titleOf = useCallback((id: string) => chartTitle(defs, id), [defs]);
  const setCores = useCallback(
    (update: (prev: readonly boolean[]) => boolean[]) => props.setEnabledCores((prev) => update(prev)),
    [props.setEnabledCores],
  );
  const onDragEnd = useCallback((e: DragEndEvent) => {
    const over = e.over ? String(e.over.id) : null;
    setChartOrder((order) => moveChart(order, String(e.active.id), over) as string[]);
  }, [setChartOrder]);

  const hasSamples = history.length > 0;
  const hasCompare = !!compare;
  const L = scale.fpsLabel;

  return (
    <div className="tv-charts-page">
      <header className="tv-page-head">
        <span className="eyebrow">{archive ? '历史跑次' : '数据分析'}</span>
        <h2>曲线分析</h2>
        <p className="muted">对齐时间，比较每一次性能变化</p>
      </header>

      <div className="tv-charts-toolbar">
        {!archive ? (
          <>
            <Button tone="primary" isDisabled={!hasSamples} onPress={() => props.saveSession?.()}><Icon name="save" size={14} /> 保存当前跑次</Button>
            {props.compareSession ? (
              <>
                <span className="tv-chip compare-chip">{`对比中：${props.compareSession.name}`}</span>
                <Button tone="danger" onPress={() => props.clearCompare?.()}><Icon name="x" size={14} /> 清除对比</Button>
              </>
            ) : (
              <Button onPress={() => props.openCompareList?.()}><Icon name="lineChart" size={14} /> 加载对比跑次</Button>
            )}
          </>
        ) : null}
        <ChartPicker order={chartOrder} hidden={hiddenCharts} titleOf={titleOf} setHidden={setHiddenCharts} />
        {selectedRange ? (
          <span className="tv-range-chip" data-testid="range-chip">
            {`${clockText(selectedRange.start)}–${clockText(selectedRange.end)} · ${(selectedRange.end - selectedRange.start).toFixed(1)}s`}
            <Button tone="ghost" onPress={() => onRangeChange(null)}><Icon name="x" size={12} /> 清除选区</Button>
          </span>
        ) : hasSamples ? (
          <span className="muted tv-range-hint"><Icon name="activity" size={14} /> 在任意图表中横向拖拽，查看所选时段均值</span>
        ) : null}
      </div>
      {hasSamples ? (
        <div className="tv-range-summary" data-testid="range-summary">
          <b>{selectedRange ? '所选时段' : partialHistory ? '当前加载时段' : '整场测试'}</b>
          <span>{`正式采样 ${viewSummary.formal} 点`}</span>
          <span>{`${L} 均值 ${viewSummary.avg === null ? '—' : viewSummary.avg.toFixed(1)}`}</span>
          <span className="muted">预热不计入统计</span>
        </div>
      ) : null}

      {!archive && props.showCompareList ? (
        <ComparePicker
          list={props.compareList ?? []}
          error={props.compareError}
          onPick={(p) => props.pickCompareSession?.(p)}
          onClose={() => props.closeCompareList?.()}
        />
      ) : null}

      {hasSamples ? (
        <section className="tv-chart-card tv-overview-card" data-testid="run-overview" data-points={overview.length}>
          <header className="tv-overview-head">
            <h3>{`${partialHistory ? '当前加载时间轴' : '全程时间轴'} · ${history.length} 个采样点`}</h3>
            <p className="muted">{`拖选区间查看详细曲线；双击恢复${partialHistory ? '当前加载范围' : '全程'}。概览保留峰谷，统计使用原始数据。`}</p>
            {overviewWarmups.length ? <p className="muted">黄色区域为预热，曲线保留；均值、峰值和汇总仅统计正式采样。</p> : null}
          </header>
          <MetricChart
            data={overview}
            label={L}
            unit="FPS"
            color={METRIC_COLORS.fps}
            max={fpsAxisMax}
            threshold={null}
            markers={markers}
            warmupRanges={overviewWarmups}
            linked={false}
            compact
            selectedRange={selectedRange}
            onRangeChange={onRangeChange}
          />
          {markers.length ? (
            <details className="tv-event-list">
              <summary>{`事件标记 · ${markers.length} 项`}</summary>
              <p className="muted">虚线表示事件发生时间，悬停曲线可查看附近事件；下方保留全程事件。</p>
              <ol aria-label="全程事件标记">
                {markers.map((m, i) => <li key={i}><span className="mono">{clockText(m.at)}</span> {m.name}</li>)}
              </ol>
            </details>
          ) : null}
        </section>
      ) : null}

      {!hasSamples && !hasCompare ? (
        <EmptyState
          title="还没有采样数据"
          description={archive ? '此记录没有保存采样数据。' : '点上方「开始」采集，或加载一个已保存的跑次做对比'}
          icon="lineChart"
        />
      ) : groups.length === 0 ? (
        <EmptyState title="所有图表都被隐藏了" description="点上方「显示图表」重新勾选要看的指标" icon="lineChart" />
      ) : (
        groups.map((g) => (
          <ChartGroup
            key={g.id}
            group={g}
            defs={defs}
            samples={inView}
            origin={origin}
            markers={markers}
            warmups={warmups}
            selectedRange={selectedRange}
            onRangeChange={onRangeChange}
            compare={compare}
            coreCount={coreCount}
            coreLabels={props.coreLabels}
            enabledCores={props.enabledCores}
            setCores={setCores}
            onDragEnd={onDragEnd}
          />
        ))
      )}
    </div>
  );
}
