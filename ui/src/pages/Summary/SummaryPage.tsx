// The summary page: the report of the current run or of the selected range, and its difference from
// the comparison record over the time both runs cover.
import { useEffect, useSyncExternalStore } from 'react';
import { Button, EmptyState } from '../../components/controls';
import { Icon } from '../../components/Icon';
import type { CompareStore } from '../../lib/compareStore';
import { clockText, isFiniteNumber } from '../../lib/metrics';
import type { Tag } from '../../lib/types';
import { SummaryReport } from './SummaryReport';
import './summary.css';

export function SummaryPage({ store, tags, lastSampleAt, onShowMonitor }: {
  store: CompareStore;
  tags: Tag[];
  /** Timestamp of the last fetched sample of the current run (0 without one). */
  lastSampleAt: number;
  onShowMonitor: () => void;
}) {
  const v = useSyncExternalStore(store.subscribe, store.get);
  useEffect(() => {
    void store.refresh();
  }, [store, v.ownPoint, v.comparePoint, v.compareRun, v.selection, tags, lastSampleAt]);

  const samples = v.summary && isFiniteNumber(v.summary.samples) ? v.summary.samples : 0;
  const sel = v.selection;
  let line = `${sel ? '仅统计所选区间的' : '基于本次采集的'} ${samples} 个采样点`;
  if (v.compareRun) {
    line += v.window
      ? `；共同区间 ${clockText(v.window.start)}–${clockText(v.window.end)}，差值为本次减对比跑次`
      : '；两轮没有共同覆盖的区间';
  }

  let body;
  if (v.error !== '') {
    body = <div className="summary-error" role="alert">{`${v.error}，请重试或查看诊断信息。`}</div>;
  } else if (!v.summary || samples === 0) {
    body = sel ? (
      <EmptyState title="此区间暂无正式数据" description="预热采样不计入汇总，可返回整场查看。" icon="clipboard" actionLabel="查看整场" onAction={() => store.setSelection(null)} />
    ) : (
      <EmptyState title="等待一场测试" description="完成采集后，在这里查看性能结果和两轮测试的差异。" icon="clipboard" actionLabel="前往实时监控" onAction={onShowMonitor} />
    );
  } else {
    body = <SummaryReport summary={v.summary} baseline={v.baseline} comparisonEnabled={v.window !== null} />;
  }

  return (
    <div className="summary-page">
      <header className="summary-header">
        <span className="eyebrow">测试报告</span>
        <h1>{sel ? '区间汇总' : '测试汇总'}</h1>
        <p className="muted">正式采样 · 预热不计入统计</p>
      </header>
      <div className="summary-actions">
        <Button onPress={() => void store.refresh()}><Icon name="refresh" size={14} />刷新汇总</Button>
        {sel ? (
          <>
            <span className="tv-chip summary-chip">{`区间 ${clockText(sel.start)}–${clockText(sel.end)}`}</span>
            <Button tone="ghost" onPress={() => store.setSelection(null)}>看整场</Button>
          </>
        ) : null}
        {v.compareRun ? (
          <>
            <span className="tv-chip summary-chip">{`对比：${v.compareRun.name}`}</span>
            <Button tone="ghost" onPress={store.clearCompare}><Icon name="x" size={14} />清除对比</Button>
          </>
        ) : (
          <Button tone="ghost" onPress={() => void store.openCompareList()}><Icon name="file" size={14} />加载对比跑次</Button>
        )}
        <span className="summary-line">{line}</span>
      </div>
      {body}
    </div>
  );
}
