// The charts page in the program's real window against the simulated phone: a run is recorded, a
// range is dragged on a chart, "保存当前跑次" writes a test record under the tester's name, and the
// page is photographed. Then, in the same engine (the window's own Chromium), the page is measured
// with a 100,000-sample run served by a stand-in bridge; the figures are printed, not asserted.
//
//   node --experimental-websocket charts_window.mjs <tavrin executable> <source dir> <artefacts dir>
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, makeLog, until } from './harness.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);
const RECORD_NAME = '图表页保存的跑次';

const log = makeLog('charts-window');

async function mouse(page, type, x, y, buttons) {
  await page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons, clickCount: 1 });
}

async function main() {
  mkdirSync(artefactsDir, { recursive: true });
  const measure = await import(pathToFileURL(join(sourceDir, 'ui', 'tests', 'browser', 'chartsMeasure.mjs')).href);
  const ctx = await launch(program, sourceDir, log);
  const { page, serial, home } = ctx;
  try {
    await page.click('button[aria-label="刷新设备"]');
    await until('the phone in the device list', () => page.eval(`document.body.innerText.includes(${JSON.stringify(serial)})`));
    if (!(await page.eval(`!!document.querySelector('.device-item[data-selected]')`))) await page.click('.device-item', serial);
    await until('the device facts', () => page.eval(`document.body.innerText.includes('设备参数')`));
    await page.click('.run-button', '开始');
    await until('the run to collect', () => page.eval(`document.querySelector('.phase-label')?.textContent === '正式采集'`), 120_000);
    await until('a few samples', () => page.eval(`Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\\D+/g, '')) >= 6`), 60_000);

    await page.click('[role=tab]', '曲线图表');
    await until('the charts page', () => page.eval(`!!document.querySelector('[data-testid=run-overview]') && !!document.querySelector('[data-chart-id=fps][data-active=true] canvas')`), 30_000);
    log('charts page open:', await page.text('[data-testid=run-overview] h3'));

    // Drag across the frame-rate chart with the mouse.
    const box = await page.eval(`(() => {
      const el = document.querySelector('[data-chart-id=fps] .tv-chart-box');
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    })()`);
    const y = box.y + box.h / 2;
    await mouse(page, 'mouseMoved', box.x + box.w * 0.3, y, 0);
    await mouse(page, 'mousePressed', box.x + box.w * 0.3, y, 1);
    for (let k = 1; k <= 6; k++) await mouse(page, 'mouseMoved', box.x + box.w * (0.3 + 0.05 * k), y, 1);
    await mouse(page, 'mouseReleased', box.x + box.w * 0.6, y, 0);
    const chip = await until('the range chip', () => page.text('[data-testid=range-chip]'), 10_000);
    const summary = await page.text('[data-testid=range-summary]');
    if (!summary.startsWith('所选时段')) throw new Error(`range summary: ${summary}`);
    log('range selected:', chip, '|', summary);

    // Save the current run under a name of the tester's.
    await page.click('button', '保存当前跑次');
    await until('the name prompt', () => page.eval(`!!document.querySelector('.tv-modal-dialog input')`), 10_000);
    await page.eval(`(() => { const i = document.querySelector('.tv-modal-dialog input'); i.focus(); i.select(); })()`);
    await page.send('Input.insertText', { text: RECORD_NAME });
    await page.click('.tv-modal-dialog button', '保存');
    await until('the saved toast', () => page.eval(`Array.from(document.querySelectorAll('.tv-toast')).some((t) => t.textContent.includes('跑次已保存'))`), 30_000);
    const sessions = join(home, 'TAVRIN_Reports', 'sessions');
    const record = await until('the saved test record', () => {
      if (!existsSync(sessions)) return null;
      for (const f of readdirSync(sessions).filter((n) => n.endsWith('.tvr'))) {
        const rec = JSON.parse(readFileSync(join(sessions, f), 'utf8'));
        if (rec.name === RECORD_NAME) return { file: f, rec };
      }
      return null;
    }, 30_000);
    if (!Array.isArray(record.rec.metrics) || record.rec.metrics.length < 6) throw new Error(`the record holds ${record.rec.metrics?.length} samples`);
    log(`record ${record.file}: "${record.rec.name}", ${record.rec.metrics.length} samples`);

    await page.eval(`document.querySelector('.content').scrollTop = 0`);
    await page.screenshot(join(artefactsDir, 'charts-window.png'));
    await page.click('.run-button', '停止');
    await until('the run to stop', () => page.eval(`document.querySelector('.phase-label')?.textContent === '已停止'`), 60_000);
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);

    // The same page in the window's own engine with a 100,000-sample run.
    const version = await page.eval('navigator.userAgent');
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: measure.BIG_RUN_BRIDGE });
    await page.send('Page.reload', {});
    await until('the stand-in run', () => page.eval(`!!window.__bigRun && !!document.querySelector('.app')`), 30_000);
    const figures = await page.eval(`(${measure.MEASURE_CHARTS})()`);
    measure.printFigures(`the program's window, ${/Chrome\/[\d.]+/.exec(version)?.[0] ?? version}`, figures);
    log('charts window passed');
  } finally {
    ctx.cleanUp();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[charts-window] FAILED:', e.message);
  process.exit(1);
});
