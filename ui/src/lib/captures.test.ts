import { describe, expect, it } from 'vitest';
import { runCapture } from './captures';
import type { CaptureDeps, CaptureKind } from './captures';

function deps(reply: (cmd: string) => Promise<unknown>) {
  const log: string[] = [];
  let running: CaptureKind = '';
  const d: CaptureDeps = {
    invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
      log.push(`${cmd} ${JSON.stringify(args)}`);
      return (await reply(cmd)) as T;
    },
    notify: (t, k) => log.push(`${k}: ${t}`),
    report: (a, e) => log.push(`report ${a}: ${String(e)}`),
    running: () => running,
    setRunning: (k) => { running = k; log.push(`running ${k || '-'}`); },
  };
  return { d, log };
}

describe('captures', () => {
  it('a double press starts one trace, with 10 s and the four categories', async () => {
    const { d, log } = deps(async () => '/r/trace.perfetto-trace');
    await Promise.all([runCapture('trace', 'SER', d), runCapture('bug', 'SER', d)]);
    expect(log).toEqual([
      'running trace',
      'capture_perfetto_trace {"serial":"SER","durationSecs":10,"categories":["sched","freq","idle","gfx"]}',
      'success: Trace 已生成: /r/trace.perfetto-trace',
      'running -',
    ]);
  });
  it('a failed bug report is reported and toasted, and the capture ends', async () => {
    const { d, log } = deps(async () => { throw '设备未连接'; });
    await runCapture('bug', 'SER', d);
    expect(log).toEqual(['running bug', 'capture_bugreport {"serial":"SER"}', 'report 抓取 Bugreport: 设备未连接', 'error: Bugreport 失败: 设备未连接', 'running -']);
  });
  it('does nothing without a device', async () => {
    const { d, log } = deps(async () => '');
    await runCapture('trace', '', d);
    expect(log).toEqual([]);
  });
});
