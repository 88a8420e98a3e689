import { describe, expect, it, vi } from 'vitest';
import { CompareStore } from './compareStore';
import type { CurrentRun } from './compareStore';
import type { TestSession } from './comparison';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const samples = Array.from({ length: 11 }, (_, i) => ({ timestamp: 10_000 + i * 1000 }));
const record: TestSession = { id: 'rec', name: '上一版', metrics: samples.map((s) => ({ timestamp: s.timestamp + 50_000 })), tags: [], file_path: '/s/rec.json' };

function setup() {
  const pending: { command: string; args: unknown; d: ReturnType<typeof deferred<unknown>> }[] = [];
  const invoke = vi.fn((command: string, args?: unknown) => {
    const d = deferred<unknown>();
    pending.push({ command, args, d });
    return d.promise;
  });
  const run: CurrentRun = { samples, tags: [], context: null, summaryGeneration: 0 };
  const deps = {
    invoke: invoke as unknown as <T>(c: string, a?: Record<string, unknown>) => Promise<T>,
    report: vi.fn(), notify: vi.fn(), askText: vi.fn(), showTab: vi.fn(), poll: vi.fn(), run: () => run,
  };
  return { store: new CompareStore(deps), pending, deps, run };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('CompareStore', () => {
  it('applies only the newest summary request, and none after the run changed', async () => {
    const { store, pending, run } = setup();
    const first = store.refresh();
    const second = store.refresh();
    pending[1].d.resolve({ samples: 2 });
    pending[0].d.resolve({ samples: 1 });
    await Promise.all([first, second]);
    expect(store.get().summary).toEqual({ samples: 2 });
    const third = store.refresh();
    run.summaryGeneration++;
    pending[2].d.resolve({ samples: 3 });
    await third;
    expect(store.get().summary).toEqual({ samples: 2 });
  });

  it('with a comparison run asks both summaries over the common window; without overlap only the empty one', async () => {
    const { store, pending } = setup();
    store.onCompare(record);
    void store.refresh();
    expect(pending.map((p) => [p.command, p.args])).toEqual([
      ['get_perf_summary', { start: 10_000, end: 20_000 }],
      ['summarize_session_file', { filePath: '/s/rec.json', start: 60_000, end: 70_000 }],
    ]);
    pending[0].d.resolve({ samples: 11 });
    pending[1].d.resolve({ samples: 11, fps_avg: 1 });
    await flush();
    expect(store.get()).toMatchObject({ baseline: { fps_avg: 1 }, window: { start: 0, end: 10 } });
    store.setSelection({ start: 20, end: 30 });
    void store.refresh();
    expect(pending.slice(2).map((p) => [p.command, p.args])).toEqual([['get_perf_summary', { start: 1, end: 0 }]]);
    pending[2].d.resolve({ samples: 0 });
    await flush();
    expect(store.get()).toMatchObject({ baseline: null, window: null });
  });

  it('a failed refresh shows the error and reports it; a new run clears summary, selection and alignment', async () => {
    const { store, pending, deps } = setup();
    store.onCompare(record);
    store.setComparePoint('x');
    store.setSelection({ start: 1, end: 2 });
    void store.refresh();
    pending[0].d.resolve({ samples: 1 });
    pending[1].d.reject(new Error('记录已损坏'));
    await flush();
    expect(store.get()).toMatchObject({ summary: null, error: '读取汇总失败：记录已损坏' });
    expect(deps.report).toHaveBeenCalledWith('刷新汇总', expect.any(Error));
    store.runChanged();
    expect(store.get()).toMatchObject({ summary: null, error: '', selection: null, ownPoint: 'start', comparePoint: 'start', compareRun: record });
  });

  it('a failed pick keeps the picker open with its error; closing drops a load on its way', async () => {
    const { store, pending, deps } = setup();
    const open = store.openCompareList();
    pending[0].d.resolve([{ id: 'rec', name: '上一版', file_path: '/s/rec.json' }]);
    await open;
    const pick = store.pickCompareSession('/s/bad.json');
    pending[1].d.reject(new Error('不是测试记录'));
    await pick;
    expect(store.get()).toMatchObject({ pickerOpen: true, pickerError: '加载失败: 不是测试记录', compareRun: null });
    expect(deps.notify).toHaveBeenCalledWith('加载失败: 不是测试记录', 'error');
    const late = store.pickCompareSession('/s/rec.json');
    store.closeCompareList();
    pending[2].d.resolve(record);
    await late;
    expect(store.get()).toMatchObject({ pickerOpen: false, compareRun: null });
    const good = store.pickCompareSession('/s/rec.json');
    pending[3].d.resolve(record);
    await good;
    expect(store.get().compareRun).toBe(record);
  });

  it('deleting the comparison record drops it; clearing the current run fetches the history', () => {
    const { store, deps } = setup();
    store.onCompare(record);
    store.onDeleted({ id: 'other' }, false);
    expect(store.get().compareRun).toBe(record);
    store.onDeleted({ id: 'rec' }, true);
    expect(store.get().compareRun).toBeNull();
    expect(deps.poll).toHaveBeenCalledTimes(1);
  });
});
