// The first history poll after a long recovery, in the program's own window (offscreen): a
// journal of 100,000 realistic samples (57 keys, 60 histogram entries, 20 entries in each text map)
// left by a crash; prints the time from the program's start until the page shows the whole history,
// step by step (the program's timing lines, the bridge's marks, the page's own clock), where the page's
// thread spent that time (a CPU profile), and the main process's peak resident memory (VmHWM).
// Prints; asserts nothing. TAVRIN_BENCH_SHOT=<png> also keeps a screenshot of the data tab,
// TAVRIN_BENCH_PROFILE=<file> the CPU profile (open it in DevTools).
//
//   node --experimental-websocket bench/ui/first_poll.mjs <tavrin executable> [samples]
import { randomUUID } from 'node:crypto';
import { createWriteStream, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanUp, isolatedEnv, sleep, startProgram, until } from '../../tests/e2e/harness.mjs';

const [program, samplesArg = '100000'] = process.argv.slice(2);
const SAMPLES = Number(samplesArg);
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-first-poll-'));
const START_MS = Date.UTC(2024, 4, 1, 8);
const KEYS = ['fps', 'render_fps', 'display_fps', 'source_fps', 'source_frame_time', 'frame_time', 'jank',
  'wasted_render_rate', 'app_cpu_usage', 'app_mem', 'gpu_usage', 'gpu_clock', 'power_mw', 'cpu_usage',
  'cpu_temp', 'gpu_temp', 'bat_temp', 'net_rx_speed', 'net_tx_speed', 'current_refresh_rate'];

// As the on-device collector fills one (the same sample as the records benchmark's).
function sample(i, runId) {
  const updated = {};
  const validity = {};
  KEYS.forEach((k, j) => { updated[k] = START_MS + i * 1000 + j; validity[k] = (i + j) % 5 !== 0; });
  const counts = {};
  for (let k = 0; k < 60; k++) counts[String(8000 + k * 211 + (i % 13))] = 1 + (k % 4);
  return {
    timestamp: START_MS + i * 1000, monitored_app: 'com.tencent.tmgp.sgame', monitor_mode: 'locked', app_foreground: true,
    actual_interval_secs: 1 + (i % 7) * 0.001, run_id: runId, fps_basis: 'presentation', resolution: '1440x3168',
    metric_updated_at: updated, metric_validity: validity, frame_time_counts: counts,
    fps: 59.87 + (i % 10) * 0.01, render_fps: 61.2, display_fps: 59.9, source_fps: 59.9, frame_interpolation_ratio: 1,
    frame_interpolation_confidence: 0.125, target_fps: 60, wasted_render_rate: 2.34, fps_1pct_low: 48.73,
    source_frame_time: 16.69, frame_time: 16.71, jank: i % 3, cpu_usage: 43.21, app_cpu_usage: 21.37, cpu_clock: 1804800,
    cpu_freqs: Array.from({ length: 8 }, (_, c) => 1804800 + c * 115200),
    cpu_max_freqs: Array.from({ length: 8 }, (_, c) => 2016000 + c * 172800),
    cpu_core_usages: Array.from({ length: 8 }, (_, c) => 12.5 + c * 7.25), cpu_cluster_freqs: [1804800, 2419200, 3187200],
    gpu_usage: 57.3, gpu_clock: 680, board_temp: 36.4, cpu_temp: 48.9, gpu_temp: 45.2, mem_used: 7123456, mem_total: 11771234,
    app_mem: 1612345 + (i % 1000), swap_used: 512000, swap_total: 4194300, bat_level: 87, bat_temp: 33.4, bat_current: -412000,
    bat_voltage: 4321, power_mw: 1780.53, net_rx_speed: 12.5, net_tx_speed: 0.75, brightness: 1023, brightness_max: 4095,
    max_refresh_rate: 120, current_refresh_rate: 60,
  };
}

async function seed(sessions) {
  mkdirSync(sessions, { recursive: true });
  const runId = randomUUID();
  const path = join(sessions, `${runId}.jsonl`);
  const out = createWriteStream(path);
  const write = (line) => (out.write(`${line}\n`) ? undefined : new Promise((r) => out.once('drain', r)));
  await write(JSON.stringify({ context: { id: runId, started_at: START_MS, interval_secs: 1, collector: 'shell' } }));
  for (let i = 0; i < SAMPLES; i++) await write(JSON.stringify({ metric: sample(i, runId) }));
  await new Promise((r) => out.end(r));
  return statSync(path).size;
}

const peakKb = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN);

// Where the page's main thread spent the time between two moments of a CPU profile (ms by kind).
function profileShares(profile, fromUs, toUs) {
  const kinds = new Map(profile.nodes.map((n) => {
    const f = n.callFrame.functionName;
    // The engine's own JSON.parse has no frame of its own: it counts for the bridge script that calls it.
    const kind = f === '(idle)' ? 'idle' : f === '(garbage collector)' ? 'garbage collection'
      : n.callFrame.url.includes('tavrin-bridge') ? 'bridge (reading and parsing the reply)'
        : f === '(program)' ? 'engine (loading, layout, paint)' : 'page script';
    return [n.id, kind];
  }));
  const totals = new Map();
  let t = profile.startTime;
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i];
    const dt = profile.timeDeltas[i + 1] ?? 0;
    if (t < fromUs || t >= toUs) continue;
    const kind = kinds.get(profile.samples[i]);
    totals.set(kind, (totals.get(kind) ?? 0) + dt / 1000);
  }
  return [...totals].sort((a, b) => b[1] - a[1]);
}

async function main() {
  const env = await isolatedEnv(work);
  const bytes = await seed(join(env.HOME, 'TAVRIN_Reports', 'sessions'));
  try {
    const t0 = Date.now();
    // Alert rules left as they are: the harness's reload to clear them would restart the page.
    const { page, child } = await startProgram(program, env, { TAVRIN_TEST_TIMING: '1' }, { alertRules: true, keepStderr: true });
    // Watches the footer from here on; the reply is normally still being written by now.
    await page.eval(`(() => {
      const whole = () => (document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\\D+/g, '') === '${SAMPLES}';
      const seen = () => {
        if (window.__tvShown || !whole()) return;
        window.__tvShown = performance.now();
        requestAnimationFrame(() => setTimeout(() => (window.__tvPainted = performance.now())));
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
      seen();
    })()`);
    await page.send('Profiler.enable');
    await page.send('Profiler.setSamplingInterval', { interval: 1000 });
    await page.send('Profiler.start');
    // The profile's clock has another origin: its start is taken as this moment of the page's clock.
    const profiledFrom = await page.eval('performance.now()');
    await until('the whole history', () => page.eval('window.__tvPainted ?? null'), 180_000);
    const shownMs = Date.now() - t0;
    const { profile } = await page.send('Profiler.stop');
    if (process.env.TAVRIN_BENCH_PROFILE) writeFileSync(process.env.TAVRIN_BENCH_PROFILE, JSON.stringify(profile));
    const at = await page.eval(`(() => {
      const mark = (n) => performance.getEntriesByName(n)[0]?.startTime ?? null;
      const nav = performance.getEntriesByType('navigation')[0];
      return { origin: performance.timeOrigin, loaded: nav?.domContentLoadedEventEnd ?? null, held: mark('tavrin-reply-held'),
        fetched: mark('tavrin-reply-fetched'), parsed: mark('tavrin-reply-parsed'), shown: window.__tvShown, painted: window.__tvPainted };
    })()`);
    await sleep(2000);
    if (process.env.TAVRIN_BENCH_SHOT) {
      // For a look: the data tab over the recovered run (no partial-history note when it is whole).
      await page.click('.tv-tab', '数据');
      await sleep(3000);
      await page.screenshot(process.env.TAVRIN_BENCH_SHOT);
    }
    const peak = peakKb(child.pid);
    const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))?.[1] ?? NaN);
    const timing = (name) => Number(new RegExp(`tavrin-timing .*?${name}=(\\d+)`).exec(child.stderrText)?.[1] ?? NaN);
    const processAt = timing('started-at-ms') - t0;
    const inPage = (ms) => (ms === null ? NaN : at.origin + ms - t0);
    const steps = [
      ['process running', processAt],
      ['recovery done, window free', processAt + timing('core-started-ms')],
      ['page loaded (DOMContentLoaded)', inPage(at.loaded)],
      ['first call reaches the window', processAt + timing('first-call-ms')],
      ['history reply written (held)', processAt + timing('reply-held-ms')],
      ['page told of the reply', inPage(at.held)],
      ['reply fetched as text', inPage(at.fetched)],
      ['reply parsed', inPage(at.parsed)],
      ['footer shows the whole history', inPage(at.shown)],
      ['next frame painted', inPage(at.painted)],
    ];
    const replyBytes = timing('bytes');
    console.log(`first poll after recovery (${SAMPLES} realistic samples, journal ${(bytes / 1e6).toFixed(0)} MB, ` +
      `reply ${(replyBytes / 1e6).toFixed(0)} MB, offscreen; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}):`);
    let previous = 0;
    for (const [name, ms] of steps) {
      console.log(`  ${name.padEnd(34)} ${ms.toFixed(0).padStart(6)} ms  (+${(ms - previous).toFixed(0)})`);
      previous = ms;
    }
    console.log(`  start to whole history shown       ${shownMs.toFixed(0).padStart(6)} ms (as the test sees it)`);
    const profileUs = (ms) => profile.startTime + (ms - profiledFrom) * 1000;
    const shares = profileShares(profile, profileUs(at.held ?? profiledFrom), profileUs(at.painted));
    console.log(`  page thread from reply told to painted: ${shares.map(([k, v]) => `${k} ${v.toFixed(0)} ms`).join(', ')}`);
    console.log(`  main process peak (VmHWM)          ${(peak / 1024).toFixed(0)} MB`);
    console.log(`  main process resident after 2 s    ${(rss / 1024).toFixed(0)} MB`);
  } finally {
    cleanUp(env, work);
  }
}

main().then(() => process.exit(0), (e) => { console.error(e); cleanUp(null, work); process.exit(1); });
