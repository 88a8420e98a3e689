// A run left by a crash, long enough that its first history reply crosses the window in several
// parts: the page reads it part by part as it arrives. Checked against the same samples read whole
// (get_metrics_history, a bare list, is read whole): every sample equal, members in the same order;
// the data tab counts them all; a reply whose parts are fetched by nobody else still frees the
// window (a second page load asks again and gets the whole run).
//
//   node --experimental-websocket large_reply.mjs <tavrin executable> <source dir> <artefacts dir>
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanUp, isolatedEnv, makeLog, startProgram, until } from './harness.mjs';

const [program, , artefactsDir] = process.argv.slice(2);
// The window's part size; the run's reply must span three parts.
const PART_BYTES = 4 * 1024 * 1024;
const SAMPLES = 6000;
const START_MS = Date.UTC(2024, 4, 1, 8);
const log = makeLog('large-reply');

function sample(i, runId) {
  const counts = {};
  for (let k = 0; k < 60; k++) counts[String(8000 + k * 211 + (i % 13))] = 1 + (k % 4);
  const updated = {};
  const validity = {};
  ['fps', 'source_fps', 'cpu_usage', 'app_mem', 'bat_temp'].forEach((key, j) => {
    updated[key] = START_MS + i * 1000 + j;
    validity[key] = (i + j) % 5 !== 0;
  });
  return {
    timestamp: START_MS + i * 1000, run_id: runId, monitored_app: i === 7 ? '应用},{"x":[1]' : 'com.example.game',
    fps_basis: 'presentation', metric_updated_at: updated, metric_validity: validity, frame_time_counts: counts,
    fps: 55 + (i % 10), source_fps: 59.9, cpu_usage: 30 + (i % 20), app_mem: 1612345 + i, bat_temp: 33.4, jank: i % 3,
    cpu_freqs: [1804800, 2419200], cpu_core_usages: [12.5, 19.75],
  };
}

async function main() {
  mkdirSync(artefactsDir, { recursive: true });
  const work = mkdtempSync(join(tmpdir(), 'tavrin-e2e-large-'));
  const env = await isolatedEnv(work);
  try {
    const sessions = join(env.HOME, 'TAVRIN_Reports', 'sessions');
    mkdirSync(sessions, { recursive: true });
    const runId = randomUUID();
    const lines = [JSON.stringify({ context: { id: runId, started_at: START_MS, interval_secs: 1, collector: 'shell' } })];
    for (let i = 0; i < SAMPLES; i++) lines.push(JSON.stringify({ metric: sample(i, runId) }));
    writeFileSync(join(sessions, `${runId}.jsonl`), `${lines.join('\n')}\n`);

    const { page, child } = await startProgram(program, env, { TAVRIN_TEST_TIMING: '1' }, { alertRules: true, keepStderr: true });
    await until('the whole run in the footer', () => page.eval(`document.querySelector('[data-testid=footer-samples]')?.textContent === '数据: ${SAMPLES}'`), 120_000);
    const bytes = Number(/tavrin-timing reply-held-ms=\d+ bytes=(\d+)/.exec(child.stderrText)?.[1]);
    log(`first poll shown; its reply held for fetching: ${bytes} bytes`);
    if (!(bytes > 2 * PART_BYTES)) throw new Error(`the reply (${bytes} bytes) does not span three parts`);

    const compared = await page.evalAsPage(`(async () => {
      const bridge = window.__TAVRIN_BRIDGE__;
      const update = await bridge.invoke('get_history_update', { runId: '', from: 0 });
      const whole = await bridge.invoke('get_metrics_history', {});
      const same = update.metrics.length === whole.length && update.metrics.every((s, i) => JSON.stringify(s) === JSON.stringify(whole[i]));
      return { keys: Object.keys(update), total: update.total, reset: update.reset, n: update.metrics.length, same,
        app: update.metrics[7].monitored_app, counts: Object.keys(update.metrics[0].frame_time_counts).length };
    })()`);
    log('read in parts against read whole:', JSON.stringify(compared));
    if (compared.keys.join() !== 'context,status,tags,metrics,reset,total') throw new Error(`members ${compared.keys}`);
    if (compared.n !== SAMPLES || compared.total !== SAMPLES || compared.reset !== true) throw new Error('not the whole run');
    if (!compared.same) throw new Error('the reply read in parts differs from the samples read whole');
    if (compared.app !== '应用},{"x":[1]' || compared.counts !== 60) throw new Error('a sample was read wrong');

    await page.click('.tv-tab', '数据');
    await until('the data tab', () => page.eval(`document.querySelector('[data-testid=data-total]')?.textContent === '${SAMPLES}'`), 30_000);
    await page.screenshot(join(artefactsDir, 'large-reply-data.png'));

    // A reload: the previous page's parts are withdrawn, the new page gets the whole run again.
    await page.eval(`window.__tvBeforeReload = true`);
    await page.send('Page.reload');
    await until('the whole run after a reload', () => page.eval(`!window.__tvBeforeReload && document.querySelector('[data-testid=footer-samples]')?.textContent === '数据: ${SAMPLES}'`), 120_000);
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
    log('large reply passed');
  } finally {
    cleanUp(env, work);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[large-reply] FAILED:', e.message);
  process.exit(1);
});
