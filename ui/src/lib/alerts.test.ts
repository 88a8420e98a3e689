import { describe, expect, it, vi } from 'vitest';
import { addAlertRule, ALERT_METRICS, AlertEngine, AlertMonitor, deleteAlertRule, patchAlertRule } from './alerts';
import type { AlertRule } from './storage';
import type { PerformanceMetrics } from './types';

const S = 1000;
const fpsRule = (extra: Partial<AlertRule> = {}): AlertRule =>
  ({ id: '4', name: 'FPS过低', metric: 'fps', threshold: 30, enabled: true, ...extra });
const sample = (sec: number, fps: number | null, extra: Record<string, unknown> = {}): PerformanceMetrics =>
  ({ timestamp: 1_000_000 + sec * S, fps, run_id: 'R', ...extra });
const at = (sec: number) => 1_000_000 + sec * S;

/** Feeds one sample per row and returns, per row, the events (as "name@sec") and whether the rule is active. */
function run(rules: AlertRule[] | ((i: number) => AlertRule[]), rows: PerformanceMetrics[]) {
  const engine = new AlertEngine();
  return rows.map((s, i) => {
    const { hits, events } = engine.update(typeof rules === 'function' ? rules(i) : rules, s);
    return { events: events.map((e) => `${e.name}@${(e.timestamp - 1_000_000) / S}`), active: hits.length > 0 };
  });
}

describe('AlertEngine on a worked timeline', () => {
  it('counts the duration, starts at the crossing, recovers, then waits out the cool-down from the end', () => {
    const rows = [0, 1, 2, 3, 4].map((t) => sample(t, 28))
      .concat([sample(5, 31)])
      .concat([6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18].map((t) => sample(t, 25)));
    const out = run([fpsRule()], rows);
    const events = out.flatMap((o, i) => o.events.map((e) => `${e} (t=${(rows[i].timestamp - 1_000_000) / S})`));
    expect(events).toEqual([
      '告警开始：FPS过低@0 (t=3)',
      '告警恢复：FPS过低@5 (t=5)',
      '告警开始：FPS过低@15 (t=18)',
    ]);
    expect(out.map((o) => o.active)).toEqual([
      false, false, false, true, true, false,
      false, false, false, false, false, false, false, false, false, false, false, false, true,
    ]);
  });

  it.each([
    ['a single recovered sample restarts the count', {}, [28, 28, 31, 28, 28, 28, 28], 6],
    ['duration 0 starts on the first sample beyond', { duration_secs: 0 }, [31, 28], 1],
  ])('%s', (_name, extra, fps, activeAt) => {
    const out = run([fpsRule(extra)], fps.map((v, t) => sample(t, v)));
    expect(out.findIndex((o) => o.active)).toBe(activeAt);
  });

  it('holds the alert until the value comes back past the recovery margin', () => {
    const out = run([fpsRule({ recovery_margin: 5 })], [sample(0, 20), sample(3, 20), sample(4, 33), sample(5, 34.9), sample(6, 35)]);
    expect(out.map((o) => o.active)).toEqual([false, true, true, true, false]);
    expect(out[4].events).toEqual(['告警恢复：FPS过低@6']);
    // A negative margin counts as none: 30 is back at once.
    const neg = run([fpsRule({ recovery_margin: -5, duration_secs: 0 })], [sample(0, 20), sample(1, 30)]);
    expect(neg[1].events).toEqual(['告警恢复：FPS过低@1']);
  });

  it('cool-down 0 lets the rule start again on the next sample after an end', () => {
    const out = run([fpsRule({ duration_secs: 0, cooldown_secs: 0 })], [sample(0, 20), sample(1, 40), sample(2, 20)]);
    expect(out.map((o) => o.events)).toEqual([['告警开始：FPS过低@0'], ['告警恢复：FPS过低@1'], ['告警开始：FPS过低@2']]);
  });

  // The breaking sample sits at t = 4 after an alert active since t = 3; samples follow at 5..8.
  // "from" is the crossing the next start event names: the breaker itself when it counts, else the
  // first sample after it (a different app breaks again at t = 5, when the app returns to "").
  it.each([
    ['a gap before the sample', sample(4, 20, { gap_before: true }), 4],
    ['a warm-up sample', sample(4, 20, { warmup: true }), 5],
    ['a repeated timestamp', sample(3, 20), 3],
    ['an older timestamp', sample(1, 20), 1],
    ['another monitored app', sample(4, 20, { monitored_app: 'com.other' }), 5],
    ['an invalid reading', sample(4, 20, { metric_validity: { fps: false } }), 5],
  ])('%s ends the alert silently and counts from scratch', (_name, breaker, from) => {
    const rows = [sample(0, 20), sample(3, 20), breaker, sample(5, 20), sample(6, 20), sample(7, 20), sample(8, 20), sample(9, 20)];
    const out = run([fpsRule()], rows);
    expect(out[1].active).toBe(true);
    expect(out[2].active).toBe(false);
    expect(out.flatMap((o) => o.events).filter((e) => e.startsWith('告警恢复'))).toEqual([]);
    const restart = out.findIndex((o, i) => i > 2 && o.active);
    expect(out[restart].events).toEqual([`告警开始：FPS过低@${from}`]);
  });

  it('an edit of any field, also the name, restarts the rule without an end event', () => {
    const renamed = fpsRule({ name: 'FPS 低' });
    const out = run((i) => (i < 2 ? [fpsRule()] : [renamed]), [0, 3, 4, 5, 6, 7].map((t) => sample(t, 20)));
    expect(out.map((o) => o.active)).toEqual([false, true, false, false, false, true]);
    expect(out[5].events).toEqual(['告警开始：FPS 低@4']);
  });

  it('a disabled rule or an unknown metric drops the state', () => {
    const out = run((i) => [fpsRule({ enabled: i !== 2 })], [0, 3, 4, 5].map((t) => sample(t, 20)));
    expect(out.map((o) => o.active)).toEqual([false, true, false, false]);
    expect(run([fpsRule({ metric: 'nope', duration_secs: 0 })], [sample(0, 0)])[0].active).toBe(false);
  });

  it('reads each metric as the rule list defines it', () => {
    const read = (id: string, s: Record<string, unknown>) => ALERT_METRICS.find((m) => m.id === id)!.read({ timestamp: 1, ...s });
    expect(read('memory_usage', { mem_used: 5, mem_total: 0 })).toBe(0);
    expect(read('memory_usage', { mem_used: 50, mem_total: 200 })).toBe(25);
    expect(read('app_mem', { app_mem: 2048 })).toBe(2);
    expect(read('cpu_usage', { cpu_usage: 0 })).toBe(0);
    expect(read('power_mw', { power_mw: 2000, plugged: true })).toBeNaN();
    // memory_usage at mem_total 0 never fires a positive threshold.
    const mem: AlertRule = { id: 'm', name: 'mem', metric: 'memory_usage', threshold: 1, enabled: true, duration_secs: 0 };
    expect(run([mem], [sample(0, 60, { mem_used: 10, mem_total: 0 })])[0].active).toBe(false);
  });
});

describe('rule edits', () => {
  it('adds a rule named after the first metric, patches by id and deletes by id', () => {
    const added = addAlertRule([fpsRule()], 1234);
    expect(added[1]).toEqual({ id: 'alert-1234', name: '呈现 FPS告警', metric: 'fps', threshold: 80, enabled: true });
    expect(addAlertRule(added, 1234)[2].id).toBe('alert-1235');
    expect(patchAlertRule(added, 'alert-1234', { threshold: 5 })[1].threshold).toBe(5);
    expect(deleteAlertRule(added, '4').map((r) => r.id)).toEqual(['alert-1234']);
  });
});

describe('AlertMonitor', () => {
  function setup(rules: AlertRule[]) {
    const invoke = vi.fn((_command: string, _args: Record<string, unknown>): Promise<unknown> => Promise.resolve(null));
    const report = vi.fn();
    let list = rules;
    const m = new AlertMonitor({ invoke, report, rules: () => list });
    return { m, invoke, report, setRules: (r: AlertRule[]) => { list = r; } };
  }

  it('sends each start and end with the run id, logs an activation once, and keeps the bar', () => {
    const { m, invoke } = setup([fpsRule({ duration_secs: 0, cooldown_secs: 0 })]);
    m.onSample(sample(0, 20));
    m.onSample(sample(1, 21));
    expect(m.get().barNames).toEqual(['FPS过低']);
    expect(m.get().log).toEqual([{ id: `4-${at(0)}`, name: 'FPS过低', at: at(0), value: 20, unit: 'FPS' }]);
    m.onSample(sample(2, 40));
    m.onSample(sample(3, 10));
    expect(m.get().log.map((e) => e.at)).toEqual([at(3), at(0)]);
    expect(invoke.mock.calls.map((c) => c[1])).toEqual([
      { name: '告警开始：FPS过低', timestamp: at(0), runId: 'R' },
      { name: '告警恢复：FPS过低', timestamp: at(2), runId: 'R' },
      { name: '告警开始：FPS过低', timestamp: at(3), runId: 'R' },
    ]);
    const bar = m.get().barNames;
    m.onSample(sample(4, 10));
    expect(m.get().barNames).toBe(bar);
    m.closeBar();
    expect(m.get().barNames).toEqual([]);
    m.onSample(sample(5, 10));
    expect(m.get().barNames).toEqual(['FPS过低']);
  });

  it('reports a failed save and keeps the alert; the log holds the newest 200; a new run empties it', async () => {
    const { m, invoke, report } = setup([fpsRule({ duration_secs: 0, cooldown_secs: 0 })]);
    invoke.mockImplementation(() => Promise.reject(new Error('跑次已经变化')));
    for (let i = 0; i < 411; i++) m.onSample(sample(i, i % 2 ? 60 : 10));
    await Promise.resolve();
    expect(report).toHaveBeenCalledWith('保存告警事件', expect.any(Error));
    expect(m.get().log).toHaveLength(200);
    expect(m.get().log[0].at).toBe(at(410));
    m.clearLog();
    expect(m.get().log).toEqual([]);
    expect(m.get().barNames).toEqual(['FPS过低']);
    m.onSample(sample(411, 10));
    m.newRun();
    expect(m.get().log).toEqual([]);
    m.onSample(sample(0, 10, { run_id: 'S' }));
    expect(m.get().log).toHaveLength(1);
  });
});
