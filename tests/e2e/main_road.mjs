// The tester's main road through the real program: pick the simulated phone and its game, start a
// run, watch live figures on the monitor page, tag a moment with F8, stop, and find the saved test
// record in the sessions folder. Everything happens through the interface (mouse clicks, typed keys,
// a real F8 key press) over the DevTools protocol of the program's own web view.
//
//   node --experimental-websocket main_road.mjs <tavrin executable> <source dir> <artefacts dir>
//
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cdp, freePort, until } from './cdp.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);
const PYTHON = process.env.TAVRIN_PYTHON || '/usr/bin/python3';
const ADB = process.env.TAVRIN_ADB || '/usr/bin/adb';
const children = [];
const work = mkdtempSync(join(tmpdir(), 'tavrin-main-road-'));

function log(...args) {
  console.log(`[main-road ${new Date().toISOString().slice(11, 19)}]`, ...args);
}

function start(cmd, args, opts) {
  const child = spawn(cmd, args, opts);
  children.push(child);
  return child;
}

function cleanUp(env) {
  for (const c of children.reverse()) {
    try { c.kill('SIGKILL'); } catch { /* gone already */ }
  }
  if (env) spawnSync(ADB, ['kill-server'], { env, timeout: 10_000 });
  if (!process.env.TAVRIN_KEEP_WORK) rmSync(work, { recursive: true, force: true });
}

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const home = join(work, 'home');
  mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    USERPROFILE: '',
    TMPDIR: work,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(work, 'runtime'),
    ANDROID_ADB_SERVER_PORT: String(await freePort()),
    QT_QPA_PLATFORM: 'offscreen',
  };
  delete env.USERPROFILE;
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });

  try {
    // The simulated phone, reached by Debian's real adb.
    const sim = start(PYTHON, [join(sourceDir, 'tests', 'phone_sim', 'phone_sim.py'), '--port', '0',
      '--adb-server-port', env.ANDROID_ADB_SERVER_PORT], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const banner = await new Promise((resolve, reject) => {
      let out = '';
      sim.stdout.on('data', (d) => {
        out += d;
        const line = out.split('\n').find((l) => l.startsWith('phone_sim port='));
        if (line) resolve(line);
      });
      sim.once('exit', (code) => reject(new Error(`the simulated phone ended (${code})`)));
    });
    const serial = /serial=(\S+)/.exec(banner)[1];
    log('simulated phone', serial);
    spawnSync(ADB, ['start-server'], { env, timeout: 30_000 });
    await until('adb to see the phone', () => {
      spawnSync(ADB, ['connect', serial], { env, timeout: 15_000 });
      const r = spawnSync(ADB, ['devices'], { env, encoding: 'utf8', timeout: 15_000 });
      return r.stdout.split('\n').some((l) => l.startsWith(serial) && /\tdevice$/.test(l.trim().replace(/\s+/g, '\t')));
    });

    // The real program, offscreen, with its DevTools on a loopback port.
    const debugPort = await freePort();
    start(program, [], { env: { ...env, TAVRIN_TEST_REMOTE_DEBUGGING: String(debugPort), TAVRIN_LOG_CONSOLE: '1' }, stdio: ['ignore', 'inherit', 'inherit'] });
    const target = await until('the program\'s page', async () => {
      const list = await (await fetch(`http://127.0.0.1:${debugPort}/json`)).json();
      return list.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
    });
    const page = await Cdp.connect(target.webSocketDebuggerUrl);
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    await until('the front end', () => page.eval(`!!document.querySelector('.app') && !!window.__TAVRIN_BRIDGE__`));
    log('front end loaded at', target.url);

    // Pick the phone: the refresh lists it; with one phone it is selected and its facts load.
    await page.click('button[aria-label="刷新设备"]');
    await until('the phone in the device list', () => page.eval(`document.body.innerText.includes(${JSON.stringify(serial)})`));
    const selected = await page.eval(`!!document.querySelector('.device-item[data-selected]')`);
    if (!selected) await page.click('.device-item', serial);
    await until('the device facts', () => page.eval(`document.body.innerText.includes('设备参数')`));
    log('device selected:', await page.text('.device-item[data-selected] .device-title'));

    // Pick the app in front (the simulated game) from the running apps.
    await page.click('.app-picker-trigger');
    await until('the running apps', () => page.eval(`document.querySelectorAll('.app-item').length > 1`));
    const foreground = await page.eval(`(() => {
      const fg = Array.from(document.querySelectorAll('.app-item')).find((e) => e.textContent.includes('前台') && !e.textContent.includes('自动跟随前台'));
      return fg ? fg.querySelector('.app-text small').textContent : null;
    })()`);
    if (!foreground) throw new Error('the simulated phone lists no app in front');
    await page.click('.app-item', foreground);
    await until('the app choice', () => page.eval(`!document.querySelector('.app-picker-popover')`));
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
    cleanUp(env);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[main-road] FAILED:', e.message);
  process.exit(1);
});
