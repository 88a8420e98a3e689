// The frame's comparison state: the comparison record and its loading, the two alignment points, the
// selection shared by the charts and summary pages, and the summary of the current run with its
// baseline. Kept outside React so that late replies are judged against the present request.
//
// Pages reach it through the frame: the charts page reads `selection`, `compareRun` and the origins
// and calls setSelection / openCompareList / clearCompare / saveSession; the records page hands a
// loaded record to onCompare and reports deletions to onDeleted.
import { ALIGN_START, findAlignmentOrigin, planSummary } from './comparison';
import type { SessionMeta, TestSession, TimeRange } from './comparison';
import { errorText } from './metrics';
import type { PerfSummary } from './report';
import { RequestGate } from './requestGate';
import type { PerformanceMetrics, RunContext, Tag } from './types';

export interface CompareView {
  compareRun: TestSession | null;
  sessions: SessionMeta[];
  pickerOpen: boolean;
  /** The last failed pick, shown in the open picker. */
  pickerError: string;
  ownPoint: string;
  comparePoint: string;
  selection: TimeRange | null;
  summary: PerfSummary | null;
  baseline: PerfSummary | null;
  window: TimeRange | null;
  error: string;
}

export interface CurrentRun {
  samples: readonly PerformanceMetrics[];
  tags: readonly Tag[];
  context: RunContext | null;
  /** Raised by the live state on a new run and when the data is cleared. */
  summaryGeneration: number;
}

export interface CompareStoreDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  report: (action: string, error: unknown) => void;
  notify: (title: string, kind: 'info' | 'success' | 'error') => void;
  askText: (title: string, initial: string, confirmLabel: string) => Promise<string | null>;
  run: () => CurrentRun;
  showTab: (tab: 'charts' | 'monitor') => void;
  poll: () => void;
  now?: () => Date;
}

const INITIAL: CompareView = {
  compareRun: null, sessions: [], pickerOpen: false, pickerError: '', ownPoint: ALIGN_START, comparePoint: ALIGN_START,
  selection: null, summary: null, baseline: null, window: null, error: '',
};

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function localDateTime(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export class CompareStore {
  private view: CompareView = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly gate = new RequestGate();
  private request = 0;

  constructor(private readonly deps: CompareStoreDeps) {}

  get = (): CompareView => this.view;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<CompareView>): void {
    this.view = { ...this.view, ...patch };
    for (const fn of this.listeners) fn();
  }

  /** Time zero of the current run for the charts: its alignment point, or the run's start. */
  ownOrigin(runStart: number): number {
    const r = this.deps.run();
    const o = findAlignmentOrigin(r.samples, r.tags, this.view.ownPoint);
    return o === 0 ? runStart : o;
  }

  compareOrigin(): number {
    const c = this.view.compareRun;
    return c ? findAlignmentOrigin(c.metrics ?? [], c.tags ?? [], this.view.comparePoint) : 0;
  }

  setSelection = (selection: TimeRange | null): void => {
    if (selection !== this.view.selection) this.set({ selection });
  };

  setOwnPoint = (ownPoint: string): void => this.set({ ownPoint, selection: null });

  setComparePoint = (comparePoint: string): void => this.set({ comparePoint, selection: null });

  /** A new run began or the run data was cleared: nothing of the old run's summary may stay. */
  runChanged = (): void => {
    this.request++;
    this.set({ summary: null, baseline: null, error: '', window: null, selection: null, ownPoint: ALIGN_START, comparePoint: ALIGN_START });
  };

  refresh = async (): Promise<void> => {
    const mine = ++this.request;
    const run = this.deps.run();
    const generation = run.summaryGeneration;
    const v = this.view;
    this.set({ error: '', baseline: null });
    const plan = planSummary({
      samples: run.samples, tags: run.tags, ownPoint: v.ownPoint,
      compare: v.compareRun, comparePoint: v.comparePoint, selection: v.selection,
    });
    const current = () => mine === this.request && this.deps.run().summaryGeneration === generation;
    try {
      const [summary, baseline] = await Promise.all([
        this.deps.invoke<PerfSummary>('get_perf_summary', plan.own),
        plan.other ? this.deps.invoke<PerfSummary>('summarize_session_file', plan.other) : Promise.resolve(null),
      ]);
      if (!current()) return;
      this.set({ summary, baseline, window: v.compareRun ? plan.window : null });
    } catch (e) {
      if (!current()) return;
      this.set({ summary: null, window: null, error: `读取汇总失败：${errorText(e)}` });
      this.deps.report('刷新汇总', e);
    }
  };

  openCompareList = async (): Promise<void> => {
    let sessions: SessionMeta[] = [];
    try {
      const list = await this.deps.invoke<SessionMeta[]>('list_sessions');
      sessions = Array.isArray(list) ? list : [];
    } catch (e) {
      this.deps.report('读取跑次列表', e);
    }
    this.set({ sessions, pickerOpen: true, pickerError: '' });
  };

  pickCompareSession = (filePath: string): Promise<void> =>
    this.gate.run(() => this.deps.invoke<TestSession>('load_session', { filePath }), {
      onValue: (session) => {
        if (!session || typeof session !== 'object') throw new Error('记录内容无效');
        this.set({ compareRun: session, comparePoint: ALIGN_START, selection: null, pickerOpen: false, pickerError: '' });
      },
      onError: (e) => {
        this.deps.report('加载对比跑次', e);
        this.deps.notify(`加载失败: ${errorText(e)}`, 'error');
        // The picker stays open with the reason, so the tester can pick another record.
        this.set({ pickerError: `加载失败: ${errorText(e)}` });
      },
    });

  closeCompareList = (): void => {
    this.gate.invalidate();
    this.set({ pickerOpen: false, pickerError: '' });
  };

  clearCompare = (): void => {
    this.gate.invalidate();
    this.set({ compareRun: null, baseline: null, window: null });
  };

  onCompare = (session: TestSession): void => {
    this.gate.invalidate();
    this.set({ compareRun: session, ownPoint: ALIGN_START, comparePoint: ALIGN_START, selection: null });
    this.deps.showTab('charts');
    this.deps.notify(`已选择对比基线：${session.name}`, 'success');
  };

  onDeleted = (entry: { id: string }, clearedCurrent: boolean): void => {
    if (this.view.compareRun && this.view.compareRun.id === entry.id) {
      this.gate.invalidate();
      this.set({ compareRun: null, baseline: null, window: null });
    }
    if (clearedCurrent) this.deps.poll();
  };

  saveSession = async (): Promise<void> => {
    const run = this.deps.run();
    if (run.samples.length === 0) {
      this.deps.notify('暂无数据可保存', 'info');
      return;
    }
    const when = localDateTime(this.deps.now ? this.deps.now() : new Date());
    const device = run.context?.device as { model?: unknown } | undefined;
    const model = typeof device?.model === 'string' ? device.model : '';
    const name = await this.deps.askText('跑次名称', model !== '' ? `${model} ${when}` : when, '保存');
    if (name === null || name.trim() === '') return;
    try {
      await this.deps.invoke('save_session', { name });
      this.deps.notify('跑次已保存', 'success');
    } catch (e) {
      this.deps.report('保存跑次', e);
      this.deps.notify(`保存失败: ${errorText(e)}`, 'error');
    }
  };
}
