// One export job turned into its file contents. The worker and the page's fallback both call this,
// so they produce the same bytes.
import { buildContextRows, buildDataRows, buildMetricsCsv, buildSummaryRows, buildTagRows, SHEET_CONTEXT, SHEET_DATA, SHEET_SUMMARY, SHEET_TAGS } from './exportFormat';
import type { ExportJob, ExportResult } from './exportFormat';
import type { Sheet } from './xlsxWriter';

export function exceptionMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

export async function runExportJob(job: ExportJob): Promise<ExportResult> {
  try {
    if (job.kind === 'csv') return { ok: true, kind: 'csv', text: buildMetricsCsv(job.metrics) };
    // The writer is loaded only when a workbook is asked for.
    const { writeWorkbook } = await import('./xlsxWriter');
    const sheets: Sheet[] = [
      { name: SHEET_SUMMARY, rows: buildSummaryRows(job.summary) },
      { name: SHEET_DATA, rows: buildDataRows(job.metrics) },
      { name: SHEET_CONTEXT, rows: buildContextRows(job.context) },
    ];
    const tags = job.tags ?? [];
    if (tags.length > 0) sheets.push({ name: SHEET_TAGS, rows: buildTagRows(tags) });
    return { ok: true, kind: 'xlsx', buffer: writeWorkbook(sheets) };
  } catch (e) {
    return { ok: false, message: exceptionMessage(e) };
  }
}
