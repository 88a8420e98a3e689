// Alerts and run comparison in the real program against the simulated phone, driven through the
// interface: a battery that heats past the "温度过高" rule fires an alert (bar, trigger log) that
// recovers when it cools, and the saved run carries the alert's start and end as tags; a second
// run is compared on the summary page with the first, both aligned on their F8 tags. A record that
// breaks between listing and picking keeps the picker open with its error.
//
//   node --experimental-websocket alerts_compare.mjs <tavrin executable> <source dir> <artefacts dir>
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, pickPhoneAndForegroundApp, until } from './harness.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);

function log(...args) {
  console.log(`[alerts-compare ${new Date().toISOString().slice(11, 19)}]`, ...args);
}

/** A phone root for the collector script: the computer's /proc, and a battery whose heat we set. */
function phoneRoot(work) {
  const root = join(work, 'phone-root');
  const battery = join(root, 'sys', 'class', 'power_supply', 'battery');
  mkdirSync(battery, { recursive: true });
  symlinkSync('/proc', join(root, 'proc'));
  for (const [f, v] of [['capacity', '80'], ['voltage_now', '3900000'], ['current_now', '-450000'], ['status', 'Discharging'], ['temp', '350']]) {
    writeFileSync(join(battery, f), `${v}\n`);
  }
  return { root, setTemp: (tenths) => writeFileSync(join(battery, 'temp'), `${tenths}\n`) };
}

/** Seconds the current run has collected, from the status strip (its sample count may still be the last run's). */
const elapsedSecs = (page) => page.eval(`(() => {
  const m = /^(\\d+):(\\d\\d)$/.exec(document.querySelector('[data-testid=elapsed]')?.textContent ?? '');
  return m ? Number(m[1]) * 60 + Number(m[2]) : -1;
})()`);
const samplesShown = (page) => page.eval(`Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\\D+/g, ''))`);

async function startRun(page) {
  await page.click('.run-button', '开始');
  await until('the run to collect', () => page.eval(`document.querySelector('.phase-label')?.textContent === '正式采集'`), 120_000);
}

async function stopRun(page) {
  await page.click('.run-button', '停止');
  await until('the run to stop', () => page.eval(`document.querySelector('.phase-label')?.textContent === '已停止'`), 60_000);
}

/** Tags the moment with a real F8 key press on the monitor page, whose run label names the last
 * tag that is not an alert's. */
async function f8(page) {
  await page.click('.tv-tab', '实时监控');
  await until('the monitor page', () => page.eval(`!!document.querySelector('.monitor-run-label')`), 10_000);
  await page.click('.monitor-hero-header h1');
  await page.pressKey('F8', 'F8', 119);
  await until('the F8 tag', () => page.eval(`document.querySelector('.monitor-run-label')?.textContent.endsWith(' · 快捷场景标记')`), 30_000);
}

/** Opens the select whose shown value holds `trigger` and picks the option `option`. The option is
 * pressed where it stands: scrolling the page would close the popover. */
async function choose(page, trigger, option) {
  const optionAt = `(() => {
    const el = Array.from(document.querySelectorAll('[role=option]')).find((e) => e.textContent.includes(${JSON.stringify(option)}));
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
  })()`;
  let at = null;
  for (let attempt = 0; attempt < 5 && !at; attempt++) {
    await page.click('.compare-selects .tv-select-trigger', trigger);
    at = await until(`the option ${option}`, () => page.eval(optionAt), 3000).catch(() => null);
    if (!at) {
      log('select state:', await page.eval(`JSON.stringify({ expanded: Array.from(document.querySelectorAll('.compare-selects .tv-select-trigger')).map((b) => b.getAttribute('aria-expanded')),
        options: Array.from(document.querySelectorAll('[role=option]')).map((o) => o.textContent) })`));
      await page.pressKey('Escape', 'Escape', 27);
    }
  }
  if (!at) throw new Error(`the option ${option} never showed`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  }
  await until(`${option} chosen`, () => page.eval(`Array.from(document.querySelectorAll('.compare-selects .tv-select-trigger')).some((b) => b.textContent.includes(${JSON.stringify(option)}))`), 10_000);
}

function records(sessions) {
  if (!existsSync(sessions)) return [];
  return readdirSync(sessions).filter((n) => n.endsWith('.tvr')).map((f) => ({ file: join(sessions, f), rec: JSON.parse(readFileSync(join(sessions, f), 'utf8')) }));
}

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const scratch = mkdtempSync(join(tmpdir(), 'tavrin-alerts-phone-'));
  const { root, setTemp } = phoneRoot(scratch);
  let app;
  try {
    app = await launch(program, sourceDir, log, undefined, ['--script-env', `TAVRIN_ROOT=${root}`], { alertRules: true });
  } catch (e) {
    rmSync(scratch, { recursive: true, force: true });
    throw e;
  }
  const { page, serial, home } = app;
  try {
    log('monitored app:', await pickPhoneAndForegroundApp(page, serial));
    const sessions = join(home, 'TAVRIN_Reports', 'sessions');

    // Run A: a few cool samples, an F8 tag, then the battery heats to 48 °C and cools again.
    await startRun(page);
    await until('three seconds', async () => (await elapsedSecs(page)) >= 3, 60_000);
    await f8(page);
    setTemp(480);
    await page.click('.tv-tab', '异常监控');
    await until('the alert bar', () => page.eval(`document.querySelector('.alert-bar')?.textContent.includes('温度过高')`), 30_000);
    // Other default rules may fire too on a busy computer (its own /proc stands for the phone's).
    const logged = `Array.from(document.querySelectorAll('.alert-log-entry')).filter((e) => e.querySelector('.alert-log-name').textContent === '温度过高')`;
    await until('the trigger log entry', () => page.eval(`${logged}.map((e) => e.querySelector('.alert-log-value').textContent).join() === '48.0°C'`), 10_000);
    await page.eval(`document.querySelector('.alert-log')?.scrollIntoView({ block: 'end' })`);
    await page.screenshot(join(artefactsDir, 'e2e-alerts-fired.png'));
    log('alert fired; screenshot e2e-alerts-fired.png');
    setTemp(350);
    await until('the alert to recover', () => page.eval(`!(document.querySelector('.alert-bar')?.textContent ?? '').includes('温度过高')`), 30_000);
    if (await page.eval(`${logged}.length`) !== 1) throw new Error('the recovered alert is logged more than once');
    await stopRun(page);
    const first = await until('the saved record of run A', () => records(sessions).find((r) => r.rec.metrics?.length > 0), 60_000);
    const tags = first.rec.tags.map((t) => t.name);
    for (const want of ['快捷场景标记', '告警开始：温度过高', '告警恢复：温度过高']) {
      if (!tags.includes(want)) throw new Error(`run A lacks the tag ${want}: ${JSON.stringify(tags)}`);
    }
    // The start tag carries the moment the heat crossed the threshold, the end the first cool sample.
    const hot = first.rec.metrics.filter((m) => m.bat_temp > 45);
    const startTag = first.rec.tags.find((t) => t.name === '告警开始：温度过高');
    const endTag = first.rec.tags.find((t) => t.name === '告警恢复：温度过高');
    if (startTag.timestamp !== hot[0].timestamp) throw new Error(`start tag at ${startTag.timestamp}, first hot sample at ${hot[0].timestamp}`);
    const firstCool = first.rec.metrics.find((m) => m.timestamp > hot[0].timestamp && m.bat_temp <= 45);
    if (!firstCool || endTag.timestamp !== firstCool.timestamp) throw new Error(`end tag at ${endTag.timestamp}, first cool sample at ${firstCool?.timestamp}`);
    log(`run A saved: ${first.rec.metrics.length} samples, tags ${JSON.stringify(tags)}`);

    // A second record that breaks after it is listed.
    const broken = join(sessions, 'zz-broken.tvr');
    writeFileSync(broken, JSON.stringify({ ...first.rec, id: `${first.rec.id}-copy`, name: '损坏的记录', file_path: broken }));

    // Run B, compared with run A on the summary page. The strip and the footer show run A until
    // run B's first sample arrives.
    const countA = await samplesShown(page);
    await startRun(page);
    await until('run B to begin', async () => (await samplesShown(page)) < countA, 60_000);
    await until('three seconds of run B', async () => (await elapsedSecs(page)) >= 3, 60_000);
    await f8(page);
    await until('seconds after the tag', async () => (await elapsedSecs(page)) >= 7, 60_000);
    await page.click('.tv-tab', '测试汇总');
    await until('the report of run B', () => page.eval(`!!document.querySelector('[aria-label=核心测试结果]')`), 30_000);
    await page.click('.tv-button', '加载对比跑次');
    await until('two records in the picker', () => page.eval(`document.querySelectorAll('.compare-entry').length === 2`), 30_000);
    writeFileSync(broken, '{"id": ');
    await page.click('.compare-entry', '损坏的记录');
    await until('the picker to show the failure', () => page.eval(`document.querySelector('.compare-error')?.textContent.startsWith('加载失败: ')`), 30_000);
    log('broken record:', await page.text('.compare-error'));
    await page.click('.compare-entry', first.rec.name);
    await until('the comparison chip', () => page.eval(`Array.from(document.querySelectorAll('.summary-chip')).some((c) => c.textContent === ${JSON.stringify(`对比：${first.rec.name}`)})`), 30_000);
    await until('the picker to close', () => page.eval(`!document.querySelector('.compare-modal')`), 10_000);
    await choose(page, '本轮：', '本轮：快捷场景标记');
    await choose(page, '对比：', '对比：快捷场景标记');
    const line = await until('the common window', () => page.eval(`(() => {
      const t = document.querySelector('.summary-line')?.textContent ?? '';
      return /；共同区间 -?\\d\\d:\\d\\d–\\d\\d:\\d\\d，差值为本次减对比跑次$/.test(t) && document.querySelectorAll('.report-delta').length > 0 ? t : null;
    })()`), 30_000);
    log('summary:', line);
    await page.screenshot(join(artefactsDir, 'e2e-summary-compare.png'));
    // The charts page shows the same comparison under the same alignment controls.
    await page.click('.tv-tab', '曲线图表');
    await until('the comparison controls above the charts', () => page.eval(`(() => {
      const t = Array.from(document.querySelectorAll('.compare-selects .tv-select-trigger')).map((b) => b.textContent).join('|');
      return t.includes('本轮：快捷场景标记') && t.includes('对比：快捷场景标记') && !!document.querySelector('canvas');
    })()`), 60_000);
    await page.screenshot(join(artefactsDir, 'e2e-charts-compare.png'));
    await stopRun(page);
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
    log('alerts and comparison passed');
  } catch (e) {
    await page.screenshot(join(artefactsDir, 'e2e-alerts-compare-failure.png')).catch(() => undefined);
    throw e;
  } finally {
    app.cleanUp();
    rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[alerts-compare] FAILED:', e.message);
  process.exit(1);
});
