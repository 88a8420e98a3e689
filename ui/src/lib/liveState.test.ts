import { describe, expect, it, vi } from 'vitest';
import { emptyCursor, historyStatus, mergeHistoryUpdate, RunStore } from './liveState';
import type { HistoryUpdate, PerformanceMetrics, RecordingStatus } from './types';

const sample = (i: number, runId?: string, extra: Record<string, unknown> = {}): PerformanceMetrics =>
  ({ timestamp: 1000 * i, fps: 60, cpu_usage: 10, mem_used: 2 * 1024 * 1024, bat_temp: 30, ...(runId ? { run_id: runId } : {}), ...extra });
const status = (run_id: string, phase = 'running'): RecordingStatus => ({ run_id, phase, message: '', last_sample_at: 0 });
const update = (runId: string, metrics: PerformanceMetrics[], total: number, reset = false, phase = 'running'): HistoryUpdate =>
  ({ context: null, status: status(runId, phase), tags: [], metrics, reset, total });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

describe('mergeHistoryUpdate', () => {
  const c = { id: 'A', nextCursor: 2, metrics: [sample(0), sample(1)] };
  it('appends the new samples of the same run', () => {
    const m = mergeHistoryUpdate(c, update('A', [sample(2)], 3));
    expect(m.metrics).toHaveLength(3);
    expect(m.nextCursor).toBe(3);
  });
  it('replaces the list on a reset', () => {
    const m = mergeHistoryUpdate(c, update('A', [sample(5)], 100, true));
    expect(m.metrics).toEqual([sample(5)]);
    expect(historyStatus(m.metrics, m, { current: null, history: [], trends: { fps: [], cpu: [], mem: [], temp: [] }, totalSamples: 0, startedAt: null }))
      .toEqual({ loaded: 1, total: 100, partial: true });
  });
  it('returns the very same cursor when nothing changed', () => {
    expect(mergeHistoryUpdate(c, update('A', [], 2))).toBe(c);
  });
  it('starts over for another run', () => {
    expect(mergeHistoryUpdate(c, update('B', [sample(9)], 1))).toEqual({ id: 'B', nextCursor: 1, metrics: [sample(9)] });
  });
});

describe('RunStore', () => {
  function setup() {
    const calls: { command: string; args?: Record<string, unknown>; reply: ReturnType<typeof deferred<unknown>> }[] = [];
    const hooks = {
      invoke: vi.fn((command: string, args?: Record<string, unknown>) => {
        const reply = deferred<unknown>();
        calls.push({ command, args, reply });
        return reply.promise;
      }) as unknown as <T>(c: string, a?: Record<string, unknown>) => Promise<T>,
      onNewRun: vi.fn(),
      onInterrupted: vi.fn(),
      reportFailure: vi.fn(),
    };
    return { store: new RunStore(hooks), calls, hooks };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('bounds the live window and counts every sample', () => {
    const { store } = setup();
    for (let i = 0; i < 2001; i++) store.handleMetricsUpdate(sample(i, 'R'));
    const p = store.get();
    expect(p.live.history).toHaveLength(2000);
    expect(p.live.totalSamples).toBe(2001);
    expect(p.live.trends.fps).toHaveLength(100);
    expect(p.live.trends.mem[99].v).toBe(2);
    expect(historyStatus(p.fetched, p.cursor, p.live)).toEqual({ loaded: 2000, total: 2001, partial: true });
  });

  it('a sample of a new run empties the picture; one without run id joins the run in view', () => {
    const { store, hooks } = setup();
    store.handleMetricsUpdate(sample(0, 'A'));
    store.setTags([{ id: '1', name: 't', timestamp: 0 }]);
    store.handleMetricsUpdate(sample(1));
    expect(store.get().live.totalSamples).toBe(2);
    store.handleMetricsUpdate(sample(2, 'B', { metric_validity: { fps: false } }));
    const p = store.get();
    expect(p.runId).toBe('B');
    expect(p.tags).toEqual([]);
    expect(p.live.totalSamples).toBe(1);
    expect(p.live.trends.fps[0].v).toBeNull();
    expect(p.cursor).toEqual(emptyCursor('B'));
    expect(hooks.onNewRun).toHaveBeenLastCalledWith(true);
  });

  it('skips a poll while one is in flight and merges its reply', async () => {
    const { store, calls } = setup();
    const first = store.poll();
    void store.poll();
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toEqual({ runId: '', from: 0 });
    calls[0].reply.resolve(update('A', [sample(0), sample(1)], 2));
    await first;
    const p = store.get();
    expect(p.runId).toBe('A');
    expect(p.fetched).toHaveLength(2);
    expect(p.live.totalSamples).toBe(2);
    expect(p.collecting).toBe(true);
    void store.poll();
    expect(calls[1].args).toEqual({ runId: 'A', from: 2 });
  });

  it('drops the late reply of a run that an event has replaced, and asks for the new run from 0', async () => {
    const { store, calls } = setup();
    store.handleMetricsUpdate(sample(0, 'A'));
    const polling = store.poll();
    store.handleMetricsUpdate(sample(1, 'B'));
    calls[0].reply.resolve(update('A', [sample(0, 'A')], 1));
    await polling;
    expect(store.get().runId).toBe('B');
    expect(store.get().fetched).toBeNull();
    void store.poll();
    expect(calls[1].args).toEqual({ runId: 'B', from: 0 });
  });

  it('does not publish a poll that brings nothing new', async () => {
    const { store, calls } = setup();
    const p1 = store.poll();
    calls[0].reply.resolve(update('A', [sample(0)], 1));
    await p1;
    const listener = vi.fn();
    store.subscribe(listener);
    const p2 = store.poll();
    calls[1].reply.resolve(update('A', [], 1));
    await p2;
    expect(listener).not.toHaveBeenCalled();
  });

  it('reports a failed poll with its throttle key and keeps the picture', async () => {
    const { store, calls, hooks } = setup();
    const before = store.get();
    const p = store.poll();
    calls[0].reply.reject('核心未响应');
    await p;
    expect(hooks.reportFailure).toHaveBeenCalledWith('读取全程数据', '核心未响应', 'history_update', 10000);
    expect(store.get()).toBe(before);
    void store.poll();
    expect(calls).toHaveLength(2);
  });

  it('follows the phase of the recording status and announces interruptions', async () => {
    const { store, hooks } = setup();
    store.handleRecordingStatus(status('A', 'preparing'));
    expect(store.get().collecting).toBe(true);
    store.handleRecordingStatus({ ...status('A', 'interrupted'), message: '采集连接已断开' });
    expect(store.get().collecting).toBe(false);
    expect(hooks.onInterrupted).toHaveBeenCalledWith('采集连接已断开');
    await flush();
  });
});
