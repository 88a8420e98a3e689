// The test report of one run summary, with the difference from a baseline run when one is given.
// The records page shows it without a baseline.
import { useMemo } from 'react';
import { INCOMPARABLE_NOTE, REPORT_CORE_KEYS, REPORT_GROUPS, REPORT_NOTE, reportLines } from '../../lib/report';
import type { PerfSummary, ReportLine } from '../../lib/report';
import './summary.css';

function Row({ line }: { line: ReportLine | undefined }) {
  if (!line) return null;
  return (
    <div className="report-row" data-key={line.key}>
      <span className="report-label">{line.label}</span>
      <span className={line.warn ? 'report-value warn' : 'report-value'}>
        {line.text}
        {line.unit && line.text !== '--' && line.text !== '—' ? <small>{line.unit}</small> : null}
      </span>
      {line.delta ? (
        <span className={`report-delta tone-${line.delta.tone}`}>
          {`${line.delta.text}${line.unit ?? ''}`}
          <small>较对比跑次</small>
        </span>
      ) : null}
      {line.incomparable ? <span className="report-note">{INCOMPARABLE_NOTE}</span> : null}
    </div>
  );
}

export function SummaryReport({ summary, baseline = null, comparisonEnabled = true }: {
  summary: PerfSummary; baseline?: PerfSummary | null; comparisonEnabled?: boolean;
}) {
  const lines = useMemo(() => reportLines(summary, baseline, comparisonEnabled), [summary, baseline, comparisonEnabled]);
  return (
    <div className="summary-report">
      <p className="report-intro">{REPORT_NOTE}</p>
      <section className="report-card report-core" aria-label="核心测试结果">
        {REPORT_CORE_KEYS.map((k) => <Row key={k} line={lines.get(k)} />)}
      </section>
      <div className="report-groups">
        {REPORT_GROUPS.map((g) => (
          <section key={g.title} className="report-card" aria-label={g.title}>
            <h3>{g.title}</h3>
            {g.keys.map((k) => <Row key={k} line={lines.get(k)} />)}
          </section>
        ))}
      </div>
    </div>
  );
}
