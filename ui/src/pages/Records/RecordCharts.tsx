// The curves of an opened record: the charts page in its archive mode, with its own order, hidden
// charts and cores, none of them stored; created anew for each record.
import { lazy, Suspense, useMemo, useState } from 'react';
import type { TimeRange } from '../../lib/comparison';
import { isFiniteNumber, labelCpuCores } from '../../lib/metrics';
import { CHART_IDS } from '../../lib/storage';
import type { PerformanceMetrics, Tag } from '../../lib/types';

const ChartsPage = lazy(() => import('../Charts/ChartsPage'));

/** "大核0"… from the per-core maximum of `cpu_max_freqs`; "C{i}" for a core none of them names. */
export function recordCoreLabels(samples: readonly PerformanceMetrics[]): string[] {
  let count = 0;
  const maxima: number[] = [];
  for (const s of samples) {
    count = Math.max(count, s.cpu_freqs?.length ?? 0, s.cpu_core_usages?.length ?? 0, s.cpu_max_freqs?.length ?? 0);
    (s.cpu_max_freqs ?? []).forEach((v, i) => {
      if (isFiniteNumber(v) && (maxima[i] === undefined || v > maxima[i])) maxima[i] = v;
    });
  }
  const labels = labelCpuCores(Array.from({ length: maxima.length }, (_, i) => maxima[i] ?? 0)).map((l) => l.label);
  return Array.from({ length: count }, (_, i) => labels[i] ?? `C${i}`);
}

export function RecordCharts({ samples, tags, range, setRange }: {
  samples: PerformanceMetrics[]; tags: Tag[]; range: TimeRange | null; setRange: (r: TimeRange | null) => void;
}) {
  const [hiddenCharts, setHiddenCharts] = useState<string[]>([]);
  const [chartOrder, setChartOrder] = useState<string[]>(() => [...CHART_IDS]);
  const [enabledCores, setEnabledCores] = useState<boolean[]>([]);
  const coreLabels = useMemo(() => recordCoreLabels(samples), [samples]);
  return (
    <Suspense fallback={<p className="muted">正在加载曲线…</p>}>
      <ChartsPage
        mode="archive"
        history={samples}
        current={samples.length > 0 ? samples[samples.length - 1] : null}
        tags={tags}
        recordingStart={samples.length > 0 ? samples[0].timestamp : 0}
        selectedRange={range}
        onRangeChange={setRange}
        hiddenCharts={hiddenCharts}
        setHiddenCharts={setHiddenCharts}
        chartOrder={chartOrder}
        setChartOrder={setChartOrder}
        coreLabels={coreLabels}
        enabledCores={enabledCores}
        setEnabledCores={setEnabledCores}
      />
    </Suspense>
  );
}
