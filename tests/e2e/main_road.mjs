// The tester's main road through the real program: pick the simulated phone and its game, start a
// run, watch live figures on the monitor page, tag a moment with F8, stop, and find the saved test
// record in the sessions folder. Everything happens through the interface (mouse clicks, typed keys,
// a real F8 key press) over the DevTools protocol of the program's own web view.
//
//   node --experimental-websocket main_road.mjs <tavrin executable> <source dir> <artefacts dir>
//
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeLog, pickPhoneAndForegroundApp, until } from './harness.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);
const log = makeLog('main-road');

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const app = await launch(program, sourceDir, log);
  const { page, home } = app;
  try {
    const foreground = await pickPhoneAndForegroundApp(page, app.serial);
    log('device selected:', await page.text('.device-item[data-selected] .device-title'));
    log('monitored app:', foreground, '/', await page.text('.app-picker-name'));

    // Start the run and watch the monitor page fill.
    await page.click('.run-button', '开始');
    await until('the run to collect', () => page.eval(`document.querySelector('.phase-label')?.textContent === '正式采集'`), 120_000);
    const figures = await until('live figures on the monitor page', () => page.eval(`(() => {
      const fps = document.querySelector('.hero-metric.primary .hero-metric-value')?.textContent ?? '';
      const n = Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\\D+/g, ''));
      const path = document.querySelector('.fps-line')?.getAttribute('d') ?? '';
      return /^\\d/.test(fps) && n >= 3 && path.includes('L') ? { fps, samples: n } : null;
    })()`), 120_000);
    log('live figures:', JSON.stringify(figures));
    const shot = join(artefactsDir, 'main-road-monitor.png');
    await page.screenshot(shot);
    const theme = await page.eval(`({ shown: document.documentElement.dataset.theme,
      wanted: matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light' })`);
    if (theme.shown !== theme.wanted) throw new Error(`theme ${theme.shown}, the system asks for ${theme.wanted}`);
    log('screenshot', shot, 'theme', theme.shown);

    // A real F8 key press tags the moment.
    await page.click('.monitor-hero-header h1');
    await page.pressKey('F8', 'F8', 119);
    // At least one: a busy computer (its own /proc stands for the phone's) may also fire the CPU alert, whose events are tags too.
    await until('the F8 tag', () => page.eval(`Number((document.querySelector('[data-testid=footer-tags]')?.textContent ?? '').replace(/\\D+/g, '')) >= 1`), 30_000);
    await until('the tag in the run label', () => page.eval(`document.querySelector('.monitor-run-label')?.textContent.endsWith(' · 快捷场景标记')`), 10_000);
    log('tagged with F8');

    // Stop, then find the saved test record.
    await page.click('.run-button', '停止');
    await until('the run to stop', () => page.eval(`document.querySelector('.phase-label')?.textContent === '已停止'`), 60_000);
    const sessions = join(home, 'TAVRIN_Reports', 'sessions');
    const record = await until('the saved test record', () => {
      if (!existsSync(sessions)) return null;
      for (const f of readdirSync(sessions).filter((n) => n.endsWith('.tvr'))) {
        const rec = JSON.parse(readFileSync(join(sessions, f), 'utf8'));
        if (Array.isArray(rec.metrics) && rec.metrics.length > 0) return { file: f, rec };
      }
      return null;
    }, 60_000);
    const tags = (record.rec.tags ?? []).map((t) => t.name);
    if (!tags.includes('快捷场景标记')) throw new Error(`the record lacks the F8 tag: ${JSON.stringify(tags)}`);
    if (record.rec.metrics.length < figures.samples) throw new Error(`the record holds ${record.rec.metrics.length} samples, the page showed ${figures.samples}`);
    log(`record ${record.file}: ${record.rec.metrics.length} samples, tags ${JSON.stringify(tags)}`);
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
    log('main road passed');
  } finally {
    app.cleanUp();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[main-road] FAILED:', e.message);
  process.exit(1);
});
