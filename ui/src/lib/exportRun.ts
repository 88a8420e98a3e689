// Exporting the current run: the complete run is fetched from the core at export time, built off the
// page's thread, and written through the window's save dialog and file facility.
import type { ExportJob, ExportResult, Summary } from './exportFormat';
import { errorText } from './metrics';
import type { PerformanceMetrics, RunContext, Tag } from './types';

export const WORKER_FAILED = '导出线程异常退出';
export const WRONG_KIND = '导出结果类型不符';

export type ExportKind = 'csv' | 'xlsx';

interface WorkerLike {
  onmessage: ((e: MessageEvent<ExportResult>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export interface RunExportEnv {
  /** A new export worker, or null where the web view has none. */
  startWorker: () => WorkerLike | null;
  /** The builders on the page's own thread, loaded on demand. */
  buildOnPage: (job: ExportJob) => Promise<ExportResult>;
}

export function defaultExportEnv(): RunExportEnv {
  return {
    startWorker: () => {
      if (typeof Worker === 'undefined') return null;
      return new Worker(new URL('./exportWorker.ts', import.meta.url), { type: 'module', name: 'tavrin-export' });
    },
    buildOnPage: async (job) => (await import('./exportJob')).runExportJob(job),
  };
}

/** Runs one job: in a worker started for it and ended when it settles, else on the page. */
export async function runExport(job: ExportJob, env: RunExportEnv = defaultExportEnv()): Promise<ExportResult & { ok: true }> {
  const worker = env.startWorker();
  if (!worker) {
    const result = await env.buildOnPage(job);
    if (!result.ok) throw new Error(result.message);
    return result;
  }
  try {
    return await new Promise<ExportResult & { ok: true }>((resolve, reject) => {
      worker.onmessage = (e) => {
        const r = e.data;
        if (r && r.ok === true) resolve(r);
        else reject(new Error(r && typeof r.message === 'string' && r.message !== '' ? r.message : WORKER_FAILED));
      };
      worker.onerror = (e) => {
        e.preventDefault?.();
        reject(new Error(e && typeof e.message === 'string' && e.message !== '' ? e.message : WORKER_FAILED));
      };
      worker.postMessage(job);
    });
  } finally {
    worker.terminate();
  }
}

export interface ExportDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  chooseSavePath: (options: { filters: { name: string; extensions: string[] }[] }) => Promise<string | null>;
  writeText: (path: string, text: string) => Promise<void>;
  writeBytes: (path: string, bytes: Uint8Array) => Promise<void>;
  run: (job: ExportJob) => Promise<ExportResult & { ok: true }>;
  notify: (title: string, kind?: 'info' | 'success' | 'error') => void;
  report: (action: string, error: unknown) => void;
}

interface RunSnapshot {
  context: RunContext | null;
  metrics: PerformanceMetrics[];
  tags: Tag[];
  summary: Summary | null;
}

/** Steps 2 to 9 of one export; the caller guards "one at a time" and "no samples". */
export async function exportCurrentRun(kind: ExportKind, d: ExportDeps): Promise<void> {
  const label = kind === 'csv' ? 'CSV' : 'Excel';
  const path = await d.chooseSavePath({ filters: [{ name: label, extensions: [kind] }] });
  if (path === null) return;
  try {
    let job: ExportJob;
    if (kind === 'xlsx') {
      const snap = await d.invoke<RunSnapshot>('get_run_snapshot');
      let metrics = Array.isArray(snap?.metrics) ? snap.metrics : [];
      if (metrics.length === 0) metrics = await d.invoke<PerformanceMetrics[]>('get_metrics_history');
      job = { kind, metrics, summary: snap?.summary ?? null, tags: Array.isArray(snap?.tags) ? snap.tags : [], context: snap?.context ?? null };
    } else {
      job = { kind, metrics: await d.invoke<PerformanceMetrics[]>('get_metrics_history') };
    }
    if (!Array.isArray(job.metrics) || job.metrics.length === 0) {
      d.notify('暂无数据可导出', 'info');
      return;
    }
    const result = await d.run(job);
    if (result.kind !== kind) throw new Error(WRONG_KIND);
    if (result.kind === 'csv') await d.writeText(path, result.text);
    else await d.writeBytes(path, result.buffer);
    d.notify(`${label} 已导出 ${job.metrics.length} 条数据`, 'success');
  } catch (e) {
    d.report(`导出 ${label}`, e);
    d.notify(`导出 ${label} 失败: ${errorText(e)}`, 'error');
  }
}
