// A live "metrics-update" with 100,000 samples held, in the program's own window (Qt WebEngine,
// offscreen): a stand-in bridge serves a long run of realistic samples (57 keys, 60 histogram entries,
// 20 entries in each text map) and sends one more sample a quarter second apart; for each of 20 samples
// on each of the monitor, charts and data tabs it prints the median and the worst of the page thread's
// work for it: the event's own task (the store, React's render and commit) plus the frame that shows it
// (style, layout, paint), without the wait for that frame. Twice: with the history polls (every two
// seconds) answering nothing new, so that only the events count, and with the polls bringing the new
// samples as they do in a run; a sample whose time saw a poll's reply is left out and listed apart. TAVRIN_BENCH_PROFILE=<file> keeps a CPU profile of the
// charts tab's samples (open it in DevTools). Prints; asserts nothing.
//
//   node --experimental-websocket bench/ui/live_update.mjs <tavrin executable> [samples]
import { mkdtempSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanUp, isolatedEnv, sleep, startProgram, until } from '../../tests/e2e/harness.mjs';

const [program, samplesArg = '100000'] = process.argv.slice(2);
const SAMPLES = Number(samplesArg);
const UPDATES = 20;
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-live-'));

// Runs in the page before anything of its own: the shell's bridge then leaves this one in place.
const STAND_IN_BRIDGE = `(() => {
  const N = ${SAMPLES}, START = Date.now() - N * 1000;
  const KEYS = ['fps', 'render_fps', 'display_fps', 'source_fps', 'source_frame_time', 'frame_time', 'jank',
    'wasted_render_rate', 'app_cpu_usage', 'app_mem', 'gpu_usage', 'gpu_clock', 'power_mw', 'cpu_usage',
    'cpu_temp', 'gpu_temp', 'bat_temp', 'net_rx_speed', 'net_tx_speed', 'current_refresh_rate'];
  const sample = (i) => {
    const updated = {}, validity = {}, counts = {};
    KEYS.forEach((k, j) => { updated[k] = START + i * 1000 + j; validity[k] = (i + j) % 5 !== 0; });
    for (let k = 0; k < 60; k++) counts[String(8000 + k * 211 + (i % 13))] = 1 + (k % 4);
    return {
      timestamp: START + i * 1000, monitored_app: 'com.tencent.tmgp.sgame', monitor_mode: 'locked', app_foreground: true,
      actual_interval_secs: 1 + (i % 7) * 0.001, run_id: 'long', fps_basis: 'presentation', resolution: '1440x3168',
      metric_updated_at: updated, metric_validity: validity, frame_time_counts: counts,
      fps: 55 + (i % 10) + (i % 997 === 0 ? -30 : 0), render_fps: 61.2, display_fps: 59.9, source_fps: 59.9, frame_interpolation_ratio: 1,
      frame_interpolation_confidence: 0.125, target_fps: 60, wasted_render_rate: 2.34, fps_1pct_low: 48.73,
      source_frame_time: 16.69, frame_time: 16.71, jank: i % 3, cpu_usage: 30 + (i % 20), app_cpu_usage: 21.37, cpu_clock: 1804800,
      cpu_freqs: Array.from({ length: 8 }, (_, c) => 1804800 + c * 115200 + (i % 3) * 1000),
      cpu_max_freqs: Array.from({ length: 8 }, (_, c) => 2016000 + c * 172800),
      cpu_core_usages: Array.from({ length: 8 }, (_, c) => 12.5 + c * 7.25 + (i % 7)), cpu_cluster_freqs: [1804800, 2419200, 3187200],
      gpu_usage: 40 + (i % 40), gpu_clock: 680, board_temp: 36.4, cpu_temp: 48.9 + (i % 30) / 10, gpu_temp: 45.2, mem_used: 7123456,
      mem_total: 11771234, app_mem: 1612345 + (i % 1000), swap_used: 512000, swap_total: 4194300, bat_level: 87, bat_temp: 33.4,
      bat_current: -412000, bat_voltage: 4321, power_mw: 1780.53 + (i % 700), net_rx_speed: 12.5, net_tx_speed: 0.75, brightness: 1023,
      brightness_max: 4095, max_refresh_rate: 120, current_refresh_rate: 60,
    };
  };
  const all = Array.from({ length: N }, (_, i) => sample(i));
  const handlers = {};
  // With pollsBringSamples false the history polls answer as if no sample had come since the first.
  const run = window.__liveRun = { polls: 0, pollsBringSamples: true, held: N, emit() { const s = sample(all.length); all.push(s); if (run.pollsBringSamples) run.held = all.length; (handlers['metrics-update'] || []).forEach((h) => h({ event: 'metrics-update', payload: s })); } };
  const bridge = {
    invoke(command, args) {
      const status = { run_id: 'long', phase: 'running', message: '', last_sample_at: all[all.length - 1].timestamp };
      if (command === 'get_history_update') {
        const from = args.runId === 'long' ? Math.min(args.from, run.held) : 0;
        const reply = { context: { id: 'long', started_at: START, interval_secs: 1 }, status, tags: [], metrics: all.slice(from, run.held), reset: args.runId !== 'long', total: run.held };
        return new Promise((r) => setTimeout(() => { run.polls++; r(reply); }, 0));
      }
      if (command === 'get_devices') return Promise.resolve([]);
      if (command === 'is_monitoring') return Promise.resolve(true);
      return Promise.resolve(null);
    },
    listen(event, handler) { (handlers[event] = handlers[event] || []).push(handler); return Promise.resolve(() => {}); },
    saveDialog: () => Promise.resolve(null), writeTextFile: () => Promise.resolve(), writeFile: () => Promise.resolve(),
    window: { minimize: () => Promise.resolve(), toggleMaximize: () => Promise.resolve(), close: () => Promise.resolve(),
      startDragging: () => Promise.resolve(), isMaximized: () => Promise.resolve(false) },
  };
  Object.defineProperty(window, '__TAVRIN_BRIDGE__', { get: () => bridge, set: () => {}, configurable: false });
})();`;

// Runs in the page: UPDATES samples a quarter second apart; the work of each as described above.
const MEASURE = `async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  // A task after the frame's rendering (a message is not held back by the frame's wait as a timer may be).
  const afterTask = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); });
  const work = [], polled = [], own = [], idle = [];
  for (let i = 0; work.length < ${UPDATES} && i < ${UPDATES * 3}; i++) {
    await new Promise((r) => setTimeout(r, 250));
    await frame();
    const polls = window.__liveRun.polls;
    const t0 = performance.now();
    window.__liveRun.emit();
    const t1 = await afterTask();
    const t2 = await frame();
    const t3 = await afterTask();
    const cost = (t1 - t0) + (t3 - t2);
    if (window.__liveRun.polls === polls) { work.push(cost); own.push(t1 - t0); } else polled.push(cost);
    // The same frame without a sample, for comparison.
    await new Promise((r) => setTimeout(r, 20));
    await frame();
    const u0 = performance.now();
    const u1 = await afterTask();
    const u2 = await frame();
    const u3 = await afterTask();
    idle.push((u1 - u0) + (u3 - u2));
  }
  return { work, polled, own, idle };
}`;

const median = (a) => a.slice().sort((p, q) => p - q)[Math.floor(a.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

async function main() {
  const env = await isolatedEnv(work);
  try {
    const { page } = await startProgram(program, env, {}, { alertRules: true });
    const version = await page.eval('navigator.userAgent');
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: STAND_IN_BRIDGE });
    await page.send('Page.reload', {});
    await until('the stand-in run', () => page.eval(`!!window.__liveRun && !!document.querySelector('.app')`), 60_000);
    await until('the whole run', () => page.eval(`(document.querySelector('[data-testid=footer-samples]')?.textContent ?? '') === '数据: ${SAMPLES}'`), 120_000);
    console.log(`live metrics-update with ${SAMPLES} samples held (the program's window, ${/Chrome\/[\d.]+/.exec(version)?.[0] ?? version}, offscreen):`);
    for (const [tab, ready] of [['实时监控', '.live-trend'], ['曲线图表', '[data-chart-id=fps][data-active=true] canvas'], ['数据管理', 'table']]) {
      await page.click('[role=tab]', tab);
      await until(`the ${tab} tab`, () => page.eval(`!!document.querySelector(${JSON.stringify(ready)})`), 60_000);
      await sleep(1500);
      const profile = tab === (process.env.TAVRIN_BENCH_PROFILE_TAB || '曲线图表') && process.env.TAVRIN_BENCH_PROFILE;
      for (const bring of [false, true]) {
        await page.eval(`window.__liveRun.pollsBringSamples = ${bring}`);
        await sleep(2500);
        if (profile && bring === (process.env.TAVRIN_BENCH_PROFILE_POLLS === '1')) {
          await page.send('Profiler.enable');
          await page.send('Profiler.setSamplingInterval', { interval: 100 });
          await page.send('Profiler.start');
        }
        const loadBefore = load();
        const { work: costs, polled, own, idle } = await page.eval(`(${MEASURE})()`);
        console.log(`  ${tab}, ${bring ? 'polls bring the new samples' : 'polls bring nothing'}: median ${median(costs).toFixed(1)} ms, ` +
          `worst ${Math.max(...costs).toFixed(1)} ms of ${costs.length} (the event's own task: median ${median(own).toFixed(1)}, worst ` +
          `${Math.max(...own).toFixed(1)} ms; a frame without a sample: median ${median(idle).toFixed(1)} ms; a poll's reply in the ` +
          `same time: ${polled.map((c) => c.toFixed(0)).join(', ') || 'none'}; load ${loadBefore})`);
        if (profile && bring === (process.env.TAVRIN_BENCH_PROFILE_POLLS === '1')) writeFileSync(profile, JSON.stringify((await page.send('Profiler.stop')).profile));
      }
    }
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
  } finally {
    cleanUp(env, work);
  }
}

main().then(() => process.exit(0), (e) => { console.error(e); cleanUp(null, work); process.exit(1); });
