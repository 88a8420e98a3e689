// Figures of the records page and the export in the program's own window (Qt WebEngine, Chromium
// 102, offscreen): the records list with 1,000 records, typing in its text filter, and exporting a
// 100,000-sample run as CSV and as Excel from the click to the file on disk, with the longest task
// the page's thread ran meanwhile. Prints the figures; asserts nothing.
//
//   node --experimental-websocket bench/ui/records_export.mjs <tavrin executable> [records] [samples]
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanUp, isolatedEnv, sleep, startProgram, until } from '../../tests/e2e/harness.mjs';

const [program, recordsArg = '1000', samplesArg = '100000'] = process.argv.slice(2);
const RECORDS = Number(recordsArg);
const SAMPLES = Number(samplesArg);
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-ui-'));
const START_MS = Date.UTC(2024, 4, 1, 8);

function sample(i) {
  return {
    timestamp: START_MS + i * 1000, fps: 58 + (i % 5), source_fps: 30, render_fps: 60, display_fps: 120, fps_basis: 'presentation',
    metric_validity: { fps: true, source_fps: true }, frame_interpolated: true, frame_interpolation_ratio: 2,
    frame_interpolation_confidence: 0.8, target_fps: 60, current_refresh_rate: 120, wasted_render_rate: 1.5, overrendering: false,
    fps_1pct_low: 45.5, source_frame_time: 33.3, frame_time: 16.67, jank: i % 3, cpu_usage: 40.25, app_cpu_usage: 12.5,
    cpu_clock: 2419200, gpu_usage: 33.3, gpu_clock: 585, mem_used: 4194304, app_mem: 524288, power_mw: 1234, plugged: false,
    net_rx_speed: 12.5, net_tx_speed: 3.5, bat_level: 87, bat_temp: 31.5, warmup: false, monitored_app: 'com.example.game',
    actual_interval_secs: 1, run_id: '', cpu_freqs: [1800000, 1800000, 2400000, 2400000], cpu_core_usages: [40, 30, 50, 20],
  };
}

function seed(sessions) {
  mkdirSync(sessions, { recursive: true });
  for (let r = 0; r < RECORDS; r++) {
    const id = randomUUID();
    const metrics = Array.from({ length: 5 }, (_, i) => ({ ...sample(i), run_id: id }));
    writeFileSync(join(sessions, `${id}.tvr`), JSON.stringify({
      id, name: `记录 ${r} · ${['王者', '原神', '和平精英'][r % 3]}`, created_at: START_MS - r * 3_600_000,
      device_model: ['Pixel 8', '小米 14', ''][r % 3], device_brand: 'Brand', target_app: r % 4 === 0 ? '' : `com.game.n${r % 7}`,
      duration_secs: 5, summary: {}, metrics, tags: [], context: null, file_path: '',
    }));
  }
  // A journal left by a crash: start-up recovery makes it the current (interrupted) run.
  if (SAMPLES === 0) return;
  const runId = randomUUID();
  const lines = [JSON.stringify({ context: { id: runId, started_at: START_MS, interval_secs: 1, collector: 'shell' } })];
  for (let i = 0; i < SAMPLES; i++) lines.push(JSON.stringify({ metric: { ...sample(i), run_id: runId } }));
  writeFileSync(join(sessions, `${runId}.jsonl`), `${lines.join('\n')}\n`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const env = await isolatedEnv(work);
  const sessions = join(env.HOME, 'TAVRIN_Reports', 'sessions');
  seed(sessions);
  const exportBase = join(work, 'export');
  try {
    const { page } = await startProgram(program, env, { TAVRIN_TEST_SAVE_PATH: exportBase });
    await page.eval(`(() => {
      window.__longest = 0;
      new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longest = Math.max(window.__longest, e.duration); })
        .observe({ type: 'longtask', buffered: false });
    })()`);

    // The records list: from the press on the tab to the first rows on screen.
    await page.eval(`window.__t0 = 0; document.addEventListener('pointerdown', () => { window.__t0 = performance.now(); }, { capture: true, once: true })`);
    await page.click('.tv-tab', '测试记录');
    const shownMs = await until('the records table', () => page.eval(`document.querySelector('.records-table tbody tr') ? new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0))) : null`), 60_000);
    console.log(`records page: ${await page.text('[data-testid=records-count]')}; list shown ${shownMs.toFixed(0)} ms after the tab was pressed (first open, module load included)`);

    // A second opening of the tab: the module is loaded and the core's listing is warm.
    await page.click('.tv-tab', '实时监控');
    await sleep(500);
    await page.eval(`window.__t0 = 0; document.addEventListener('pointerdown', () => { window.__t0 = performance.now(); }, { capture: true, once: true })`);
    await page.click('.tv-tab', '测试记录');
    const againMs = await until('the records table again', () => page.eval(`document.querySelector('.records-table tbody tr') ? new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0))) : null`), 60_000);
    const listingMs = await page.eval(`(async () => { const t = performance.now(); await window.__TAVRIN_BRIDGE__.invoke('list_sessions', {}); return performance.now() - t; })()`);
    console.log(`records page, second opening: list shown ${againMs.toFixed(0)} ms after the press; list_sessions round trip ${listingMs.toFixed(0)} ms`);

    // Reference: the same press on the diagnostics tab, whose page is trivial (the frame's own cost).
    await page.click('.tv-tab', '实时监控');
    await sleep(500);
    await page.eval(`window.__t0 = 0; document.addEventListener('pointerdown', () => { window.__t0 = performance.now(); }, { capture: true, once: true })`);
    await page.click('.tv-tab', '诊断');
    const diagMs = await until('the diagnostics page', () => page.eval(`document.querySelector('.diag-page') ? new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0))) : null`), 60_000);
    console.log(`reference: the diagnostics tab shows ${diagMs.toFixed(0)} ms after the press`);
    await page.click('.tv-tab', '测试记录');
    await until('the records table', () => page.eval(`!!document.querySelector('.records-table tbody tr')`));

    // Typing in the text filter: from the input event to the frame after React rendered the result
    // (the change of a text field renders in the event's own task).
    await page.click('.records-filters .tv-search input');
    const typing = [];
    const scripts = [];
    for (const ch of ['记', '录', ' ', '1', '2', '原']) {
      await page.eval(`void (window.__typed = new Promise((resolve) => document.addEventListener('input', () => {
        const t = performance.now();
        let script = 0;
        setTimeout(() => { script = performance.now() - t; }, 0);
        requestAnimationFrame(() => setTimeout(() => resolve([performance.now() - t, script]), 0));
      }, { capture: true, once: true })))`);
      await page.send('Input.insertText', { text: ch });
      const [frame, script] = await page.eval('window.__typed');
      typing.push(frame);
      scripts.push(script);
    }
    const count = await page.text('[data-testid=records-count]');
    console.log(`records filter typing: median ${median(typing).toFixed(1)} ms to the next frame (script ${median(scripts).toFixed(1)} ms), max ${Math.max(...typing).toFixed(1)} ms over ${typing.length} keys (${count})`);

    if (SAMPLES === 0) return;
    // Exports of the recovered 100,000-sample run.
    await page.click('.tv-tab', '数据管理');
    await until('the run loaded', () => page.eval(`Number(document.querySelector('[data-testid=data-total]')?.textContent) === ${SAMPLES}`), 120_000);
    await sleep(3000);
    // The parts of an export that are not the build: the fetch from the core and the write.
    const parts = await page.eval(`(async () => {
      const b = window.__TAVRIN_BRIDGE__;
      let t = performance.now();
      const samples = await b.invoke('get_metrics_history', {});
      const fetchMs = performance.now() - t;
      t = performance.now();
      await b.invoke('get_run_snapshot', {});
      const snapshotMs = performance.now() - t;
      return { fetchMs, snapshotMs, n: samples.length };
    })()`);
    console.log(`export parts: get_metrics_history ${parts.fetchMs.toFixed(0)} ms and get_run_snapshot ${parts.snapshotMs.toFixed(0)} ms for ${parts.n} samples (round trips through the window's bridge)`);
    for (const [label, ext] of [['CSV', 'csv'], ['Excel', 'xlsx']]) {
      await page.eval('window.__longest = 0');
      const t0 = Date.now();
      await page.click('.data-actions button', `导出 ${label}`);
      await until(`the ${label} toast`, () => page.eval(`Array.from(document.querySelectorAll('.tv-toast')).some((t) => t.textContent.includes('${label} 已导出') || t.textContent.includes('失败'))`), 180_000);
      const ms = Date.now() - t0;
      const file = `${exportBase}.${ext}`;
      const size = existsSync(file) ? statSync(file).size : 0;
      const longest = await page.eval('window.__longest');
      const text = await page.eval(`Array.from(document.querySelectorAll('.tv-toast')).map((t) => t.textContent).join(' | ')`);
      console.log(`export ${label}, ${SAMPLES} samples: ${ms} ms click to file (${(size / 1048576).toFixed(1)} MiB); longest page task ${longest.toFixed(0)} ms; ${text}`);
      await page.eval(`document.querySelectorAll('.tv-toast-close').forEach((b) => b.click())`);
      await sleep(1000);
    }
  } finally {
    cleanUp(env, work);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[bench-ui] FAILED:', e.message);
  process.exit(1);
});
