// The front end's picture of the current run, fed by the "metrics-update" and "recording-status" events
// and by a history poll every two seconds. Kept outside React so that late replies compare against the
// present run, and so that the rules can be tested on their own.
import { readValidMetric } from './metrics';
import { EMPTY_STATUS } from './types';
import type { HistoryUpdate, PerformanceMetrics, RecordingStatus, RunContext, Tag } from './types';

export const LIVE_HISTORY_LIMIT = 2000;
export const TREND_LIMIT = 100;
export const POLL_INTERVAL_MS = 2000;

export interface TrendPoint {
  t: number;
  v: number | null;
}

export interface Trends {
  fps: TrendPoint[];
  cpu: TrendPoint[];
  mem: TrendPoint[];
  temp: TrendPoint[];
}

export interface LiveState {
  current: PerformanceMetrics | null;
  history: PerformanceMetrics[];
  trends: Trends;
  totalSamples: number;
  startedAt: number | null;
}

export interface HistoryCursor {
  id: string;
  nextCursor: number;
  metrics: PerformanceMetrics[];
}

export interface HistoryStatus {
  loaded: number;
  total: number;
  partial: boolean;
}

export function emptyLiveState(): LiveState {
  return { current: null, history: [], trends: { fps: [], cpu: [], mem: [], temp: [] }, totalSamples: 0, startedAt: null };
}

export function emptyCursor(id: string): HistoryCursor {
  return { id, nextCursor: 0, metrics: [] };
}

function numOrNull(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function pushBounded<T>(list: T[], item: T, limit: number): T[] {
  const kept = list.length >= limit ? list.slice(list.length - limit + 1) : list.slice();
  kept.push(item);
  return kept;
}

export function appendSample(state: LiveState, s: PerformanceMetrics): LiveState {
  const t = s.timestamp;
  const memUsed = numOrNull(s.mem_used) ?? 0;
  return {
    current: s,
    history: pushBounded(state.history, s, LIVE_HISTORY_LIMIT),
    trends: {
      fps: pushBounded(state.trends.fps, { t, v: readValidMetric(s, 'fps') }, TREND_LIMIT),
      cpu: pushBounded(state.trends.cpu, { t, v: numOrNull(s.cpu_usage) }, TREND_LIMIT),
      mem: pushBounded(state.trends.mem, { t, v: memUsed / 1024 / 1024 }, TREND_LIMIT),
      temp: pushBounded(state.trends.temp, { t, v: numOrNull(s.bat_temp) }, TREND_LIMIT),
    },
    totalSamples: state.totalSamples + 1,
    startedAt: state.startedAt ?? t,
  };
}

export function liveStateFromReply(u: HistoryUpdate): LiveState {
  const m = u.metrics;
  return {
    current: m.length ? m[m.length - 1] : null,
    history: m.slice(Math.max(0, m.length - LIVE_HISTORY_LIMIT)),
    trends: { fps: [], cpu: [], mem: [], temp: [] },
    totalSamples: u.total,
    startedAt: m.length ? m[0].timestamp : null,
  };
}

export function mergeHistoryUpdate(c: HistoryCursor, u: HistoryUpdate): HistoryCursor {
  const runId = u.status.run_id;
  let metrics: PerformanceMetrics[];
  if (u.reset || runId !== c.id) metrics = u.metrics;
  else if (u.metrics.length > 0) metrics = c.metrics.concat(u.metrics);
  else metrics = c.metrics;
  if (runId === c.id && u.total === c.nextCursor && metrics === c.metrics) return c;
  return { id: runId, nextCursor: u.total, metrics };
}

export function historyStatus(fetched: PerformanceMetrics[] | null, cursor: HistoryCursor, live: LiveState): HistoryStatus {
  const loaded = fetched ? cursor.metrics.length : live.history.length;
  const total = fetched ? cursor.nextCursor : live.totalSamples;
  return { loaded, total, partial: loaded < total };
}

export function sameContext(a: RunContext | null, b: RunContext | null): boolean {
  if (a === null || b === null) return a === b;
  return a === b || (a.id === b.id && a.started_at === b.started_at);
}

export function sameTags(a: Tag[], b: Tag[]): boolean {
  return a.length === b.length && a.every((t, i) => t.id === b[i].id && t.name === b[i].name && t.timestamp === b[i].timestamp);
}

export function sameStatus(a: RecordingStatus, b: RecordingStatus): boolean {
  return a.run_id === b.run_id && a.phase === b.phase && a.message === b.message && a.last_sample_at === b.last_sample_at;
}

export function isCollectingPhase(phase: string): boolean {
  return phase === 'running' || phase === 'preparing';
}

export interface RunPicture {
  runId: string;
  cursor: HistoryCursor;
  live: LiveState;
  fetched: PerformanceMetrics[] | null;
  status: RecordingStatus;
  context: RunContext | null;
  tags: Tag[];
  collecting: boolean;
  summaryGeneration: number;
}

export interface RunStoreHooks {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  /** A new run was found; `byEvent` tells the event path (tags emptied, table back to page one). */
  onNewRun?: (byEvent: boolean) => void;
  /** Each sample, after the picture took it (the alert engine hangs here). */
  onSample?: (s: PerformanceMetrics) => void;
  onInterrupted?: (message: string) => void;
  reportFailure?: (action: string, error: unknown, key: string, intervalMs: number) => void;
}

export class RunStore {
  private state: RunPicture = {
    runId: '',
    cursor: emptyCursor(''),
    live: emptyLiveState(),
    fetched: null,
    status: EMPTY_STATUS,
    context: null,
    tags: [],
    collecting: false,
    summaryGeneration: 0,
  };
  private pollInFlight = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly hooks: RunStoreHooks) {}

  get = (): RunPicture => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<RunPicture>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  handleMetricsUpdate = (s: PerformanceMetrics): void => {
    const st = this.state;
    let live = st.live;
    if (typeof s.run_id === 'string' && s.run_id !== '' && s.run_id !== st.runId) {
      this.set({
        runId: s.run_id,
        cursor: emptyCursor(s.run_id),
        fetched: null,
        tags: [],
        summaryGeneration: st.summaryGeneration + 1,
      });
      live = emptyLiveState();
      this.hooks.onNewRun?.(true);
    }
    this.set({ live: appendSample(live, s) });
    this.hooks.onSample?.(s);
  };

  handleRecordingStatus = (st: RecordingStatus): void => {
    this.set({ status: st, collecting: isCollectingPhase(st.phase) });
    if (st.phase === 'interrupted') this.hooks.onInterrupted?.(st.message);
  };

  setCollecting(collecting: boolean): void {
    if (this.state.collecting !== collecting) this.set({ collecting });
  }

  setTags(tags: Tag[]): void {
    this.set({ tags });
  }

  /** After the core emptied the run (clear_metrics_history). */
  clearLiveRun(): void {
    this.set({
      runId: '',
      cursor: emptyCursor(''),
      live: emptyLiveState(),
      fetched: null,
      summaryGeneration: this.state.summaryGeneration + 1,
    });
  }

  poll = async (): Promise<void> => {
    if (this.pollInFlight) return;
    this.pollInFlight = true;
    const r0 = this.state.runId;
    try {
      const before = this.state;
      const u = await this.hooks.invoke<HistoryUpdate>('get_history_update', {
        runId: before.cursor.id,
        from: before.cursor.nextCursor,
      });
      const now = this.state;
      const replyRun = u.status.run_id;
      if (now.runId !== r0 && replyRun !== now.runId) return;
      const patch: Partial<RunPicture> = {};
      const newRun = replyRun !== now.runId;
      if (newRun) {
        patch.live = liveStateFromReply(u);
        patch.summaryGeneration = now.summaryGeneration + 1;
      }
      patch.runId = replyRun;
      // A run change by event resets the cursor; merge against the cursor as it is now.
      const cursor = mergeHistoryUpdate(now.cursor, u);
      patch.cursor = cursor;
      if (newRun || u.reset || u.metrics.length > 0) patch.fetched = cursor.metrics;
      if (!sameContext(now.context, u.context)) patch.context = u.context;
      if (!sameTags(now.tags, u.tags)) patch.tags = u.tags;
      if (!sameStatus(now.status, u.status)) patch.status = u.status;
      const collecting = isCollectingPhase(u.status.phase);
      if (collecting !== now.collecting) patch.collecting = collecting;
      const changed = (Object.keys(patch) as (keyof RunPicture)[]).some((k) => patch[k] !== now[k]);
      if (changed) this.set(patch);
      if (newRun) this.hooks.onNewRun?.(false);
    } catch (e) {
      this.hooks.reportFailure?.('读取全程数据', e, 'history_update', 10000);
    } finally {
      this.pollInFlight = false;
    }
  };
}

/** History view: the fetched history when there is one, else the live window. */
export function historyView(p: RunPicture): PerformanceMetrics[] {
  return p.fetched ?? p.live.history;
}

export function runStartTime(p: RunPicture): number {
  if (p.live.startedAt !== null) return p.live.startedAt;
  const view = historyView(p);
  return view.length ? view[0].timestamp : 0;
}
