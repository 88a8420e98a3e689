import { describe, expect, it } from 'vitest';
import { PreviewBackend } from './preview';
import type { HistoryUpdate, PerformanceMetrics } from './types';

const NOW = 1_700_000_000_000;
function backend(mockMetrics: boolean, mockDevice = false) {
  const timers: (() => void)[] = [];
  const b = new PreviewBackend({
    mockMetrics, mockDevice, now: () => NOW,
    setInterval: (fn) => { timers.push(fn); return timers.length; },
    clearInterval: () => { timers.length = 0; },
  });
  return { b, tick: () => timers.forEach((fn) => fn()), timers };
}

describe('browser preview', () => {
  it('answers as an empty desktop without query keys', async () => {
    const { b } = backend(false);
    expect(await b.invoke('get_devices', {})).toEqual([]);
    expect(await b.invoke('is_monitoring', {})).toBe(false);
    expect(await b.invoke('get_recording_status', {})).toEqual({ run_id: 'preview', phase: 'stopped', message: '', last_sample_at: 0 });
    const u = (await b.invoke('get_history_update', { runId: '', from: 0 })) as HistoryUpdate;
    expect(u.metrics).toEqual([]);
    expect(u.total).toBe(0);
    const overlay = (await b.invoke('overlay_status', { serial: 'x' })) as Record<string, unknown>;
    expect(overlay.installed).toBe(false);
    await expect(b.invoke('save_session', { name: 'x' })).rejects.toThrow('浏览器预览模式不支持命令：save_session');
  });

  it('simulates two minutes at once, then one sample a second', async () => {
    const { b, tick } = backend(true, true);
    const got: PerformanceMetrics[] = [];
    const un = b.listen('metrics-update', (e) => got.push(e.payload as PerformanceMetrics));
    expect(got).toHaveLength(121);
    expect(got[119].timestamp).toBe(NOW);
    expect(got[0].timestamp).toBe(NOW - 119000);
    expect(got.every((s) => s.run_id === 'preview')).toBe(true);
    tick();
    expect(got).toHaveLength(122);
    un();
    tick();
    expect(got).toHaveLength(122);
    const u = (await b.invoke('get_history_update', { runId: 'other', from: 50 })) as HistoryUpdate;
    expect(u.reset).toBe(true);
    expect(u.metrics).toHaveLength(122);
    const same = (await b.invoke('get_history_update', { runId: 'preview', from: 120 })) as HistoryUpdate;
    expect(same.reset).toBe(false);
    expect(same.metrics).toHaveLength(2);
    expect(b.listen('recording-status', () => { throw new Error('never called'); })).toBeTypeOf('function');
  });

  it('restarts the simulation on start and halts it on stop', async () => {
    const { b, tick } = backend(true, true);
    const got: PerformanceMetrics[] = [];
    b.listen('metrics-update', (e) => got.push(e.payload as PerformanceMetrics));
    await b.invoke('stop_monitoring', {});
    tick();
    expect(got).toHaveLength(121);
    await b.invoke('start_monitoring', { serial: 'preview-device' });
    expect(b.samples).toEqual([]);
    tick();
    expect(got[121].run_id).toBe(`preview-${NOW}`);
    expect(got[121].timestamp).toBe(NOW);
  });

  it('names tags and summarises like the desktop would', async () => {
    const { b } = backend(true);
    expect(((await b.invoke('add_tag', {})) as { name: string }).name).toBe('标签 1');
    expect(((await b.invoke('add_tag', {})) as { name: string }).name).toBe('标签 2');
    expect(((await b.invoke('add_tag', { name: '团战' })) as { id: string }).id).toBe('3');
    b.listen('metrics-update', () => undefined);
    const none = (await b.invoke('get_perf_summary', { start: 1, end: 0 })) as Record<string, number>;
    expect(none.samples).toBe(0);
    expect(none.fps_avg).toBe(0);
    // The same keys as the desktop's summary, each 0 to begin with.
    for (const k of ['overrender_samples', 'wasted_render_rate_avg', 'wasted_render_rate_max', 'stutter', 'jank_total']) {
      expect(none[k], k).toBe(0);
    }
    expect(none).not.toHaveProperty('stutter_rate');
    const all = (await b.invoke('get_perf_summary', {})) as Record<string, number>;
    expect(all.samples).toBe(121);
    expect(all.power_coverage).toBe(100);
    expect(all.fps_1pct_low).toBeLessThan(all.fps_avg);
  });
});
