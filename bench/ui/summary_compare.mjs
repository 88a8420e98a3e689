// Figures of the summary page in the program's own window (Qt WebEngine, Chromium 102, offscreen)
// with a 100,000-sample current run and a 100,000-sample saved record: the report after the tab is
// pressed, the comparison after a record is picked, and the new common window after both runs are
// aligned on a tag; with the longest task the page's thread ran meanwhile. Prints; asserts nothing.
//
//   node --experimental-websocket bench/ui/summary_compare.mjs <tavrin executable> [samples]
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanUp, isolatedEnv, startProgram, until } from '../../tests/e2e/harness.mjs';

const [program, samplesArg = '100000'] = process.argv.slice(2);
const SAMPLES = Number(samplesArg);
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-summary-'));
const START_MS = Date.UTC(2024, 4, 1, 8);
const OTHER_START_MS = Date.UTC(2024, 3, 1, 8);

function sample(i, start, runId, fps) {
  return {
    timestamp: start + i * 1000, fps, source_fps: 30, render_fps: fps, display_fps: 120, fps_basis: 'presentation',
    metric_validity: { fps: true, source_fps: true }, frame_interpolated: true, frame_interpolation_ratio: 2,
    frame_interpolation_confidence: 0.8, target_fps: 60, current_refresh_rate: 120, wasted_render_rate: 1.5, overrendering: false,
    fps_1pct_low: 45.5, source_frame_time: 33.3, frame_time: 1000 / fps, jank: i % 3, cpu_usage: 40 + (i % 9), app_cpu_usage: 12.5,
    cpu_clock: 2419200, gpu_usage: 33.3, gpu_clock: 585, mem_used: 4194304, mem_total: 8388608, app_mem: 524288, power_mw: 1234 + (i % 50),
    plugged: false, net_rx_speed: 12.5, net_tx_speed: 3.5, bat_level: 87, bat_temp: 31.5, warmup: false,
    monitored_app: 'com.example.game', actual_interval_secs: 1, run_id: runId,
  };
}

function seed(sessions) {
  mkdirSync(sessions, { recursive: true });
  // The saved record to compare with, tagged 500 s in.
  const otherId = randomUUID();
  writeFileSync(join(sessions, `${otherId}.tvr`), JSON.stringify({
    id: otherId, name: '上一版本', created_at: OTHER_START_MS, device_model: 'Pixel 8', device_brand: 'google',
    target_app: 'com.example.game', duration_secs: SAMPLES, summary: {},
    metrics: Array.from({ length: SAMPLES }, (_, i) => sample(i, OTHER_START_MS, otherId, 57 + (i % 5))),
    tags: [{ id: 'b1', name: '进入战斗', timestamp: OTHER_START_MS + 500_000 }], context: null, file_path: '',
  }));
  // A journal left by a crash: start-up recovery makes it the current run, tagged 300 s in.
  const runId = randomUUID();
  const lines = [JSON.stringify({ context: { id: runId, started_at: START_MS, interval_secs: 1, collector: 'shell' } })];
  for (let i = 0; i < SAMPLES; i++) lines.push(JSON.stringify({ metric: sample(i, START_MS, runId, 58 + (i % 5)) }));
  lines.push(JSON.stringify({ tags: [{ id: 'a1', name: '进入战斗', timestamp: START_MS + 300_000 }] }));
  writeFileSync(join(sessions, `${runId}.jsonl`), `${lines.join('\n')}\n`);
}

const frameAfter = (cond) => `(${cond}) ? new Promise((r) => requestAnimationFrame(() => r(performance.now() - window.__t0))) : null`;

async function choose(page, trigger, option) {
  const at = `(() => {
    const el = Array.from(document.querySelectorAll('[role=option]')).find((e) => e.textContent.includes(${JSON.stringify(option)}));
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
  })()`;
  await page.click('.compare-selects .tv-select-trigger', trigger);
  const p = await until(`the option ${option}`, () => page.eval(at), 10_000);
  await page.eval(`window.__t0 = performance.now(); window.__longest = 0`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, x: p.x, y: p.y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  }
}

async function main() {
  const env = await isolatedEnv(work);
  seed(join(env.HOME, 'TAVRIN_Reports', 'sessions'));
  try {
    const { page } = await startProgram(program, env);
    await page.eval(`(() => {
      window.__longest = 0;
      new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longest = Math.max(window.__longest, e.duration); })
        .observe({ type: 'longtask', buffered: false });
    })()`);
    await until('the recovered run', () => page.eval(`Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\\D+/g, '')) === ${SAMPLES}`), 180_000);

    await page.eval(`window.__t0 = 0; window.__longest = 0; document.addEventListener('pointerdown', () => { window.__t0 = performance.now(); }, { capture: true, once: true })`);
    await page.click('.tv-tab', '测试汇总');
    const reportMs = await until('the report', () => page.eval(frameAfter(`(document.querySelector('.summary-line')?.textContent ?? '').includes('${SAMPLES} 个采样点')`)), 120_000);
    console.log(`summary page, ${SAMPLES} samples: report shown ${reportMs.toFixed(0)} ms after the tab was pressed; longest page task ${(await page.eval('window.__longest')).toFixed(0)} ms`);

    await page.click('.tv-button', '加载对比跑次');
    await until('the record in the picker', () => page.eval(`!!document.querySelector('.compare-entry')`), 60_000);
    await page.eval(`window.__t0 = 0; window.__longest = 0; document.addEventListener('click', () => { window.__t0 = performance.now(); }, { capture: true, once: true })`);
    await page.click('.compare-entry', '上一版本');
    const compareMs = await until('the deltas', () => page.eval(frameAfter(`document.querySelectorAll('.report-delta').length > 0 && (document.querySelector('.summary-line')?.textContent ?? '').includes('共同区间')`)), 120_000);
    console.log(`comparison with a ${SAMPLES}-sample record: deltas shown ${compareMs.toFixed(0)} ms after the pick (record load and both summaries); longest page task ${(await page.eval('window.__longest')).toFixed(0)} ms`);

    await until('the picker to close', () => page.eval(`!document.querySelector('.compare-modal')`), 10_000);
    // Own tag 300 s in, record at its start: 00:00–27:41:39; both on their tags: -05:00–27:38:19.
    await choose(page, '本轮：', '本轮：进入战斗');
    await until('the own tag chosen', () => page.eval(frameAfter(`(document.querySelector('.summary-line')?.textContent ?? '').includes('共同区间 00:00–27:41:39')`)), 60_000);
    await choose(page, '对比：', '对比：进入战斗');
    const alignMs = await until('the window on both tags', () => page.eval(frameAfter(`(document.querySelector('.summary-line')?.textContent ?? '').includes('共同区间 -05:00–27:38:19') && document.querySelectorAll('.report-delta').length > 0`)), 60_000);
    console.log(`alignment on tags: new common window and deltas ${alignMs.toFixed(0)} ms after the option was pressed; longest page task ${(await page.eval('window.__longest')).toFixed(0)} ms; ${await page.text('.summary-line')}`);
  } finally {
    cleanUp(env, work);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[bench-summary] FAILED:', e.message);
  process.exit(1);
});
