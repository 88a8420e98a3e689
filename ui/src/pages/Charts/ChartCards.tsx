// The cards of the chart groups: a metric card per chart and the CPU core card. Each card is fed only
// while it is near the viewport; a far card keeps its chart but builds no series and shows "--".
import { memo, useMemo, useRef } from 'react';
import type { CSSProperties } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { CoreToggle } from '../../components/controls';
import { Icon } from '../../components/Icon';
import { buildCoreSeries } from '../../lib/charts/coreSeries';
import { CORE_CARD_ID, CORE_CARD_TITLE, CORE_POINT_LIMIT, formatAxisValue, formatStatValue, isBreached, samplesInRange, thinSeries } from '../../lib/charts/defs';
import type { ChartDef, EventMarker } from '../../lib/charts/defs';
import { cardSeries, cardStats } from '../../lib/charts/incremental';
import type { CardSeries } from '../../lib/charts/incremental';
import { CORE_COLORS } from '../../lib/charts/options';
import { formatFixed } from '../../lib/metrics';
import type { ChartPoint } from '../../lib/metrics';
import { gapSeries, keepSameSpans, warmupSpans } from '../../lib/series';
import type { FormalStats, TimeRange } from '../../lib/series';
import type { PerformanceMetrics } from '../../lib/types';
import { CoreChart } from './CoreChart';
import { useNearViewport } from './hooks';
import { MetricChart } from './MetricChart';

const NO_POINTS: ChartPoint[] = [];
const NO_STATS: FormalStats = { current: null, average: null, peak: null };
const NO_RANGES: TimeRange[] = [];

export interface CompareRun {
  samples: readonly PerformanceMetrics[];
  origin: number;
}

interface SharedCardProps {
  samples: readonly PerformanceMetrics[];
  origin: number;
  markers: readonly EventMarker[];
  selectedRange: TimeRange | null;
  onRangeChange: (r: TimeRange | null) => void;
}

function useSortableCard(id: string) {
  const s = useSortable({ id });
  const style: CSSProperties = {
    transform: CSS.Translate.toString(s.transform),
    transition: s.transition,
    opacity: s.isDragging ? 0.5 : undefined,
  };
  return { ...s, style };
}

/**
 * Warm-up stretches of the shown samples, shared by every card of the page; the same array while
 * they stay the same, so that a poll bringing samples does not make every card draw them again.
 */
export function useWarmups(samples: readonly PerformanceMetrics[], origin: number): TimeRange[] {
  const last = useRef<TimeRange[] | null>(null);
  return useMemo(() => (last.current = keepSameSpans(last.current, samples.length ? warmupSpans(samples, origin) : NO_RANGES)), [samples, origin]);
}

export const ChartCard = memo(function ChartCard({ def, samples, origin, markers, warmups, selectedRange, onRangeChange, compare }: SharedCardProps & {
  def: ChartDef;
  warmups: readonly TimeRange[];
  compare: CompareRun | null;
}) {
  const boxRef = useRef<HTMLElement | null>(null);
  const active = useNearViewport(boxRef);
  const sortable = useSortableCard(def.id);
  // Kept across renders so that a grown history extends the series instead of rebuilding it.
  const cache = useRef<CardSeries | null>(null);
  const series = useMemo(() => {
    if (!active) return null;
    cache.current = cardSeries(cache.current, samples, origin, def.value);
    return cache.current;
  }, [active, samples, origin, def.value]);
  const data = useMemo(() => (series ? thinSeries(series.points) : NO_POINTS), [series]);
  const stats = series ? cardStats(series) : NO_STATS;
  const compareData = useMemo(() => {
    if (!active || !compare) return null;
    return thinSeries(gapSeries(samplesInRange(compare.samples, compare.origin, selectedRange), compare.origin, def.value));
  }, [active, compare, selectedRange, def.value]);
  const breached = isBreached(def, stats.current);
  const unit = def.unit;
  return (
    <article
      ref={(el) => {
        boxRef.current = el;
        sortable.setNodeRef(el);
      }}
      style={sortable.style}
      className={breached ? 'tv-chart-card breached' : 'tv-chart-card'}
      data-chart-id={def.id}
      data-active={active}
    >
      <header className="tv-chart-card-head">
        <button type="button" className="tv-drag-handle" ref={sortable.setActivatorNodeRef} {...sortable.attributes} {...sortable.listeners} aria-label="拖拽排序">
          <Icon name="grip" size={14} />
        </button>
        <div className="tv-chart-card-title">
          <h3>{def.title}</h3>
          <small data-testid="chart-stats">{`${selectedRange ? '区间' : ''}均值 ${formatStatValue(stats.average)} · 峰值 ${formatStatValue(stats.peak)}${unit}`}</small>
        </div>
        <div className={breached ? 'tv-chart-current breached' : 'tv-chart-current'}>
          {breached ? (
            <span role="img" className="tv-breach-icon" aria-label={`${def.worseWhen === 'below' ? '低于' : '高于'}阈值 ${formatAxisValue(def.threshold as number)} ${unit}`.trim()}>
              <Icon name="alert" size={14} />
            </span>
          ) : null}
          <b>{formatStatValue(stats.current)}</b>
          {unit ? <small>{unit}</small> : null}
        </div>
      </header>
      <MetricChart
        data={data}
        label={def.label}
        unit={unit}
        color={def.color}
        max={def.max}
        threshold={def.threshold}
        kind={def.kind}
        compareData={compareData}
        markers={markers}
        warmupRanges={warmups}
        active={active}
        selectedRange={selectedRange}
        onRangeChange={onRangeChange}
      />
    </article>
  );
});

export const CpuCoreCard = memo(function CpuCoreCard({ samples, origin, markers, warmups, selectedRange, onRangeChange, coreCount, labels, enabledCores, setEnabledCores }: SharedCardProps & {
  warmups: readonly TimeRange[];
  coreCount: number;
  labels: readonly string[];
  enabledCores: readonly boolean[];
  setEnabledCores: (update: (prev: readonly boolean[]) => boolean[]) => void;
}) {
  const boxRef = useRef<HTMLElement | null>(null);
  const active = useNearViewport(boxRef);
  const sortable = useSortableCard(CORE_CARD_ID);
  const series = useMemo(
    () => {
      if (!active) return null;
      const s = buildCoreSeries(samples, coreCount, enabledCores, origin);
      return { ...s, frequency: s.frequency.map((p) => thinSeries(p, CORE_POINT_LIMIT)), usage: s.usage.map((p) => thinSeries(p, CORE_POINT_LIMIT)) };
    },
    [active, samples, coreCount, enabledCores, origin],
  );
  const names = useMemo(() => Array.from({ length: coreCount }, (_, i) => labels[i] || `C${i}`), [labels, coreCount]);
  const toggle = (i: number, on: boolean) =>
    setEnabledCores((prev) => Array.from({ length: coreCount }, (_, k) => (k === i ? on : prev[k] !== false)));
  const avg = series?.formalAverage ?? { frequency: null, usage: null };
  const chart = (isUsage: boolean) => (
    <CoreChart
      dataByCore={series ? (isUsage ? series.usage : series.frequency) : []}
      coreCount={coreCount}
      enabledCores={enabledCores}
      labels={labels}
      isUsage={isUsage}
      markers={markers}
      warmupRanges={warmups}
      active={active}
      selectedRange={selectedRange}
      onRangeChange={onRangeChange}
    />
  );
  return (
    <article
      ref={(el) => {
        boxRef.current = el;
        sortable.setNodeRef(el);
      }}
      style={sortable.style}
      className="tv-chart-card tv-core-card"
      data-chart-id={CORE_CARD_ID}
      data-active={active}
    >
      <header className="tv-chart-card-head">
        <button type="button" className="tv-drag-handle" ref={sortable.setActivatorNodeRef} {...sortable.attributes} {...sortable.listeners} aria-label={`拖拽 ${CORE_CARD_TITLE}排序`}>
          <Icon name="grip" size={14} />
        </button>
        <div className="tv-chart-card-title">
          <h3>{CORE_CARD_TITLE}</h3>
          <small>每核频率与使用率共用核心筛选</small>
        </div>
        <div className="tv-core-toggles" role="group" aria-label="核心筛选">
          {names.map((name, i) => (
            <CoreToggle key={i} label={name} color={CORE_COLORS[i % CORE_COLORS.length]} isOn={enabledCores[i] !== false} onChange={(v) => toggle(i, v)} />
          ))}
        </div>
      </header>
      <div className="tv-core-sections">
        <section>
          <h4>每核频率 <small>MHz</small>{selectedRange ? <span className="muted">{`区间均值 ${formatFixed(avg.frequency, 0)}${avg.frequency === null ? '' : 'MHz'}`}</span> : null}</h4>
          {chart(false)}
        </section>
        <section>
          <h4>每核使用率 <small>%</small>{selectedRange ? <span className="muted">{`区间均值 ${formatFixed(avg.usage, 1)}${avg.usage === null ? '' : '%'}`}</span> : null}</h4>
          {chart(true)}
        </section>
      </div>
    </article>
  );
});
