// Start-up shared by the end-to-end suites: the simulated phone and the program with an isolated
// HOME, TMPDIR and adb server. The DevTools client and the waiting helpers live in cdp.mjs and are
// passed on from here.
import { spawn, spawnSync } from 'node:child_process';
import { createConnection } from 'node:net';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cdp, freePort, until } from './cdp.mjs';

export const PYTHON = process.env.TAVRIN_PYTHON || '/usr/bin/python3';
export const ADB = process.env.TAVRIN_ADB || '/usr/bin/adb';
export { Cdp, freePort, sleep, STEP_TIMEOUT_MS, until } from './cdp.mjs';

const children = [];

export function makeLog(name) {
  return (...args) => console.log(`[${name} ${new Date().toISOString().slice(11, 19)}]`, ...args);
}

export function start(cmd, args, opts) {
  const child = spawn(cmd, args, opts);
  children.push(child);
  return child;
}

export function cleanUp(env, work) {
  for (const c of children.reverse()) {
    try { c.kill('SIGKILL'); } catch { /* gone already */ }
  }
  if (env) spawnSync(ADB, ['kill-server'], { env, timeout: 10_000 });
  if (process.env.TAVRIN_KEEP_WORK) return;
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    // The web engine's helper processes end a moment after the program and may still write there.
    console.log(`work folder left behind: ${e.message}`);
  }
}

/** One request on the simulated phone's control channel; resolves with its reply object. */
export function control(port, request) {
  return new Promise((resolve, reject) => {
    const sock = createConnection({ host: '127.0.0.1', port }, () => sock.write(`${JSON.stringify(request)}\n`));
    let buf = '';
    sock.setEncoding('utf8');
    sock.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        sock.destroy();
        resolve(JSON.parse(buf.slice(0, nl)));
      }
    });
    sock.on('error', reject);
    sock.setTimeout(30_000, () => { sock.destroy(); reject(new Error('control channel timed out')); });
  });
}

/**
 * An isolated environment (HOME, TMPDIR, XDG folders, adb server port), the simulated phone
 * connected to that adb server, and the real program offscreen with its DevTools page open.
 * `prepare(phone)` runs after the phone is up and before the program starts; `simArgs` are added to
 * the simulated phone's command line, `programOptions` go to `startProgram`.
 */
export async function launch(program, sourceDir, log, prepare = async () => undefined, simArgs = [], programOptions = {}) {
  const work = mkdtempSync(join(tmpdir(), 'tavrin-e2e-'));
  const env = await isolatedEnv(work);
  const ctx = { work, home: env.HOME, env, cleanUp: () => cleanUp(env, work) };
  try {
    const { serial, controlPort } = await startPhone(env, sourceDir, simArgs);
    ctx.serial = serial;
    ctx.controlPort = controlPort;
    ctx.phone = (request) => control(ctx.controlPort, request);
    ctx.adb = (args) => spawnSync(ADB, args, { env, encoding: 'utf8', timeout: 15_000 });
    log('simulated phone', ctx.serial);
    await prepare(ctx);
    const { page, url } = await startProgram(program, env, {}, programOptions);
    ctx.page = page;
    log('front end loaded at', url);
    return ctx;
  } catch (e) {
    ctx.cleanUp();
    throw e;
  }
}

/** Process environment confined to `work`: home, temporary and runtime folders, adb's server port. */
export async function isolatedEnv(work) {
  const home = join(work, 'home');
  mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    TMPDIR: work,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(work, 'runtime'),
    ANDROID_ADB_SERVER_PORT: String(await freePort()),
    QT_QPA_PLATFORM: process.env.TAVRIN_E2E_QPA || 'offscreen',
  };
  delete env.USERPROFILE;
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return env;
}

/**
 * The simulated phone, reached by Debian's real adb; resolves once adb sees it with its serial, its
 * control port and `phone(request)` for its control channel. A second call adds another phone.
 */
export async function startPhone(env, sourceDir, simArgs = []) {
  const sim = start(PYTHON, [join(sourceDir, 'tests', 'phone_sim', 'phone_sim.py'), '--port', '0',
    '--adb-server-port', env.ANDROID_ADB_SERVER_PORT, ...simArgs], { env, stdio: ['pipe', 'pipe', 'inherit'] });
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
  const controlPort = Number(/control=(\d+)/.exec(banner)[1]);
  spawnSync(ADB, ['start-server'], { env, timeout: 30_000 });
  await until(`adb to see ${serial}`, () => {
    spawnSync(ADB, ['connect', serial], { env, timeout: 15_000 });
    const r = spawnSync(ADB, ['devices'], { env, encoding: 'utf8', timeout: 15_000 });
    return r.stdout.split('\n').some((l) => l.startsWith(serial) && /\tdevice$/.test(l.trim().replace(/\s+/g, '\t')));
  });
  return { serial, controlPort, phone: (request) => control(controlPort, request) };
}

/**
 * The program with its DevTools page open. Unless `alertRules` is set, the page starts without
 * alert rules: the simulated phone reports this computer's own CPU load, and a busy computer would
 * otherwise fire the default CPU alert, whose events are tags of the run.
 */
export async function startProgram(program, env, extraEnv = {}, { alertRules = false, keepStderr = false } = {}) {
  const debugPort = await freePort();
  const child = start(program, [], {
    env: { ...env, TAVRIN_TEST_REMOTE_DEBUGGING: String(debugPort), TAVRIN_LOG_CONSOLE: '1', ...extraEnv },
    stdio: ['ignore', 'inherit', keepStderr ? 'pipe' : 'inherit'],
  });
  if (keepStderr) {
    // Passed on as it comes, and kept in `stderrText` for the caller to read.
    child.stderrText = '';
    child.stderr.on('data', (d) => {
      child.stderrText += d;
      process.stderr.write(d);
    });
  }
  const target = await until('the program\'s page', async () => {
    const list = await (await fetch(`http://127.0.0.1:${debugPort}/json`)).json();
    return list.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
  });
  const page = await Cdp.connect(target.webSocketDebuggerUrl);
  await page.send('Runtime.enable');
  await page.send('Page.enable');
  await until('the front end', () => page.eval(`!!document.querySelector('.app') && !!window.__TAVRIN_BRIDGE__`));
  if (!alertRules && (await page.eval(`localStorage.getItem('tv_alerts')`)) !== '[]') {
    await page.eval(`localStorage.setItem('tv_alerts', '[]'); window.__tvBeforeReload = true`);
    await page.send('Page.reload');
    await until('the front end without alert rules', () => page.eval(`!window.__tvBeforeReload && !!document.querySelector('.app') && !!window.__TAVRIN_BRIDGE__`));
  }
  return { page, child, url: target.url };
}

/** Picks the phone from the device list and the app in front from the running apps; resolves with its package. */
export async function pickPhoneAndForegroundApp(page, serial) {
  await page.click('button[aria-label="刷新设备"]');
  await until('the phone in the device list', () => page.eval(`document.body.innerText.includes(${JSON.stringify(serial)})`));
  const selected = await page.eval(`!!document.querySelector('.device-item[data-selected]')`);
  if (!selected) await page.click('.device-item', serial);
  await until('the device facts', () => page.eval(`document.body.innerText.includes('设备参数')`));
  await page.click('.app-picker-trigger');
  await until('the running apps', () => page.eval(`document.querySelectorAll('.app-item').length > 1`));
  const foreground = await page.eval(`(() => {
    const fg = Array.from(document.querySelectorAll('.app-item')).find((e) => e.textContent.includes('前台') && !e.textContent.includes('自动跟随前台'));
    return fg ? fg.querySelector('.app-text small').textContent : null;
  })()`);
  if (!foreground) throw new Error('the simulated phone lists no app in front');
  await page.click('.app-item', foreground);
  await until('the app choice', () => page.eval(`!document.querySelector('.app-picker-popover')`));
  return foreground;
}
