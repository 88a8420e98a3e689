// The data page: counts, export and clearing, tag chips and the paged sample table.
import { memo, useMemo } from 'react';
import { Button } from '../../components/controls';
import { Icon } from '../../components/Icon';
import { localTimeText } from '../../lib/localTime';
import { pagerText, tableCells, tableHeaders, tablePage } from '../../lib/sampleTable';
import type { PerformanceMetrics, Tag } from '../../lib/types';
import type { ExportHook } from './useExport';
import './data.css';

export interface DataPageProps {
  total: number;
  tags: Tag[];
  collecting: boolean;
  /** The shown history, oldest first. */
  samples: PerformanceMetrics[];
  current: PerformanceMetrics | null;
  exports: ExportHook;
  page: number;
  onPage: (page: number) => void;
  onClearData: () => void;
  onClearTags: () => void;
}

// Memoised on the page of samples: a live sample between two polls leaves the rows as they were.
const SampleTable = memo(function SampleTable({ rows, last, fpsHeader }: { rows: PerformanceMetrics[]; last: number; fpsHeader: string }) {
  const headers = tableHeaders(null);
  headers[1] = fpsHeader;
  return (
    <div className="tv-table-frame">
      {/* A plain table: it re-renders with every poll while a run collects. */}
      <table aria-label="采样数据" className="tv-table data-table">
        <thead>
          <tr>{headers.map((h) => <th key={h} scope="col">{h}</th>)}</tr>
        </thead>
        <tbody>
          {rows.map((s, i) => (
            <tr key={last - i}>
              <th scope="row">{localTimeText(s.timestamp)}</th>
              {tableCells(s).map((c, j) => <td key={j}><span className={c.warn ? 'warn' : undefined}>{c.text}</span></td>)}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
});

export function DataPage({ total, tags, collecting, samples, current, exports, page, onPage, onClearData, onClearTags }: DataPageProps) {
  const busy = exports.exporting !== '';
  const p = useMemo(() => tablePage(samples, page), [samples, page]);
  const fpsHeader = tableHeaders(current)[1];
  return (
    <div className="data-page">
      <div className="data-counters">
        <div className="metric-card"><span className="metric-card-label">数据点</span><span className="metric-card-value" data-testid="data-total">{total}</span></div>
        <div className="metric-card"><span className="metric-card-label">标签</span><span className="metric-card-value">{tags.length}</span></div>
        <div className="metric-card">
          <span className="metric-card-label">状态</span>
          <span className={collecting ? 'metric-card-value success-text' : 'metric-card-value'}>{collecting ? '采集中' : '已停止'}</span>
        </div>
      </div>
      <div className="data-actions" role="group" aria-label="数据操作">
        <Button tone="success" size="md" isDisabled={total === 0 || busy} isPending={exports.exporting === 'xlsx'} onPress={exports.exportExcel}>
          <Icon name="database" size={14} /> 导出 Excel
        </Button>
        <Button tone="primary" size="md" isDisabled={total === 0 || busy} isPending={exports.exporting === 'csv'} onPress={exports.exportData}>
          <Icon name="download" size={14} /> 导出 CSV
        </Button>
        <Button tone="danger" size="md" isDisabled={total === 0} onPress={onClearData}>
          <Icon name="trash" size={14} /> 清空
        </Button>
        {tags.length > 0 ? <Button size="md" onPress={onClearTags}>清空标签</Button> : null}
      </div>
      {tags.length > 0 ? (
        <ul className="data-tags" aria-label="标签">
          {tags.map((t) => (
            <li key={t.id} className="data-tag"><Icon name="tag" size={12} />{t.name}<small>{localTimeText(t.timestamp)}</small></li>
          ))}
        </ul>
      ) : null}
      {samples.length > 0 ? (
        <SampleTable rows={p.rows} last={p.last} fpsHeader={fpsHeader} />
      ) : null}
      {samples.length > 100 ? (
        <div className="tv-pager" role="group" aria-label="分页">
          <Button isDisabled={p.page >= p.pages - 1} onPress={() => onPage(p.pages - 1)}>最早</Button>
          <Button isDisabled={p.page >= p.pages - 1} onPress={() => onPage(p.page + 1)}>⟵ 更早</Button>
          <span className="tv-pager-text" data-testid="data-pager">{pagerText(p, samples.length)}</span>
          <Button isDisabled={p.page === 0} onPress={() => onPage(p.page - 1)}>更新 ⟶</Button>
          <Button isDisabled={p.page === 0} onPress={() => onPage(0)}>最新</Button>
        </div>
      ) : null}
    </div>
  );
}
