import { describe, expect, it, vi } from 'vitest';
import { StartStopController } from './runController';
import type { ControllerState } from './runController';

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}
const flush = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

/** A controller whose one-second steps are released by the test. */
function setup() {
  const states: ControllerState[] = [];
  const ticks: (() => void)[] = [];
  const wait = () => new Promise<void>((r) => ticks.push(r));
  const c = new StartStopController((s) => states.push(s), wait);
  const tick = async () => { ticks.shift()?.(); await flush(); };
  return { c, states, tick, pending: () => ticks.length };
}

function startPlan(countdown: number, start: () => Promise<unknown> = () => Promise.resolve()) {
  return { countdown, start: vi.fn(start), refresh: vi.fn(() => Promise.resolve()), onError: vi.fn() };
}
function stopPlan(stop: () => Promise<unknown> = () => Promise.resolve()) {
  return { stop: vi.fn(stop), onStopped: vi.fn(), refresh: vi.fn(() => Promise.resolve()), onSummary: vi.fn(), onError: vi.fn() };
}

describe('StartStopController', () => {
  it('counts down, then sends the start and reloads the run', async () => {
    const { c, states, tick } = setup();
    const plan = startPlan(3);
    const op = c.start(plan);
    await flush();
    expect(c.snapshot).toEqual({ starting: true, stopping: false, countdown: 3 });
    await tick();
    expect(c.snapshot.countdown).toBe(2);
    await tick();
    await tick();
    await op;
    expect(plan.start).toHaveBeenCalledTimes(1);
    expect(plan.refresh).toHaveBeenCalledTimes(1);
    expect(states.map((s) => s.countdown).filter((n) => n > 0)).toEqual([3, 2, 1]);
    expect(c.snapshot).toEqual({ starting: false, stopping: false, countdown: 0 });
  });

  it('a stop during the countdown cancels quietly: nothing is sent', async () => {
    const { c, tick } = setup();
    const plan = startPlan(2);
    const started = c.start(plan);
    await flush();
    await tick();
    const stop = stopPlan();
    const stopping = c.stop(stop);
    expect(c.snapshot.stopping).toBe(true);
    await tick();
    await Promise.all([started, stopping]);
    expect(plan.start).not.toHaveBeenCalled();
    expect(stop.stop).not.toHaveBeenCalled();
    expect(plan.onError).not.toHaveBeenCalled();
    expect(c.cancelled).toBe(true);
    expect(c.snapshot).toEqual({ starting: false, stopping: false, countdown: 0 });
  });

  it('a stop while the start is in flight is sent at once and hides the start failure', async () => {
    const { c } = setup();
    const startCall = deferred();
    const plan = startPlan(0, () => startCall.promise);
    const started = c.start(plan);
    await flush();
    expect(plan.start).toHaveBeenCalledTimes(1);
    const stop = stopPlan();
    const stopping = c.stop(stop);
    await flush();
    expect(stop.stop).toHaveBeenCalledTimes(1);
    expect(stop.onStopped).toHaveBeenCalledTimes(1);
    expect(stop.refresh).not.toHaveBeenCalled(); // waits for the start to settle first
    startCall.reject('已取消');
    await Promise.all([started, stopping]);
    expect(plan.onError).not.toHaveBeenCalled();
    expect(stop.refresh).toHaveBeenCalledTimes(1);
    expect(stop.onSummary).toHaveBeenCalledTimes(1);
  });

  it('joins repeated starts and ignores a start during a stop', async () => {
    const { c } = setup();
    const plan = startPlan(0);
    const a = c.start(plan);
    const b = c.start(plan);
    expect(b).toBe(a);
    await a;
    expect(plan.start).toHaveBeenCalledTimes(1);

    const stopCall = deferred();
    const stopping = c.stop(stopPlan(() => stopCall.promise));
    const again = startPlan(0);
    await c.start(again);
    expect(again.start).not.toHaveBeenCalled();
    expect(c.stop(stopPlan())).toBe(stopping);
    stopCall.resolve();
    await stopping;
  });

  it('reports a failed start, then reloads; a failed stop is reported and leaves the run', async () => {
    const { c } = setup();
    const plan = startPlan(0, () => Promise.reject('设备未连接'));
    await c.start(plan);
    expect(plan.onError).toHaveBeenCalledWith('设备未连接');
    expect(plan.refresh).toHaveBeenCalledTimes(1);
    const stop = stopPlan(() => Promise.reject('停止超时'));
    await c.stop(stop);
    expect(stop.onError).toHaveBeenCalledWith('停止超时');
    expect(stop.onStopped).not.toHaveBeenCalled();
    expect(c.busy).toBe(false);
  });
});
