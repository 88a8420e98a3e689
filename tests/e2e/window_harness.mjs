// The program's real window for end-to-end suites: the simulated phone reached by Debian's real adb,
// the program offscreen with its DevTools on a loopback port, and a tiny DevTools client (the web
// view's engine is too old for a full browser driver). Everything stays in one temporary folder with
// its own HOME, TMPDIR and adb server port.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const PYTHON = process.env.TAVRIN_PYTHON || '/usr/bin/python3';
const ADB = process.env.TAVRIN_ADB || '/usr/bin/adb';
export const STEP_TIMEOUT_MS = 90_000;
const children = [];

let logName = 'e2e';
export function log(...args) {
  console.log(`[${logName} ${new Date().toISOString().slice(11, 19)}]`, ...args);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, timeoutMs = STEP_TIMEOUT_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

/** A minimal DevTools client over the global WebSocket of Node. */
export class Cdp {
  static async connect(url) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error(`cannot open ${url}`));
    });
    return new Cdp(ws);
  }

  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.waiting = new Map();
    this.exceptions = [];
    ws.onmessage = (m) => {
      const msg = JSON.parse(typeof m.data === 'string' ? m.data : m.data.toString());
      if (msg.id && this.waiting.has(msg.id)) {
        const { resolve, reject } = this.waiting.get(msg.id);
        this.waiting.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message} ${msg.error.data ?? ''}`));
        else resolve(msg.result);
      } else if (msg.method === 'Runtime.exceptionThrown') {
        this.exceptions.push(msg.params.exceptionDetails?.exception?.description ?? msg.params.exceptionDetails?.text);
      }
    };
  }

  send(method, params = {}) {
    const id = this.next++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      setTimeout(() => {
        if (this.waiting.delete(id)) reject(new Error(`${method} got no answer`));
      }, 30_000);
    });
  }

  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  text(selector) {
    return this.eval(`(document.querySelector(${JSON.stringify(selector)})||{}).textContent ?? null`);
  }

  /** Centre of the first visible element matching the selector whose text contains `text`. */
  async centre(selector, text = '') {
    return this.eval(`(() => {
      const els = Array.from(document.querySelectorAll(${JSON.stringify(selector)}));
      const el = els.find((e) => (e.textContent || '').includes(${JSON.stringify(text)}) && e.getClientRects().length > 0);
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      if (el.disabled || el.getAttribute('aria-disabled') === 'true' || el.hasAttribute('data-disabled')) return null;
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
  }

  async click(selector, text = '') {
    const at = await until(`${selector} "${text}" to be clickable`, () => this.centre(selector, text));
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
    }
  }

  async pressKey(key, code, keyCode) {
    for (const type of ['rawKeyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode });
    }
  }

  async screenshot(path) {
    const r = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path, Buffer.from(r.data, 'base64'));
  }
}

export function start(cmd, args, opts) {
  const child = spawn(cmd, args, opts);
  children.push(child);
  return child;
}

function cleanUp(env, work) {
  for (const c of children.reverse()) {
    try { c.kill('SIGKILL'); } catch { /* gone already */ }
  }
  if (env) spawnSync(ADB, ['kill-server'], { env, timeout: 10_000 });
  if (!process.env.TAVRIN_KEEP_WORK) rmSync(work, { recursive: true, force: true });
}


/** Starts the simulated phone and the program; returns the page client, the phone serial and HOME. */
export async function startWindow(name, program, sourceDir) {
  logName = name;
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  const work = mkdtempSync(join(tmpdir(), `tavrin-${name}-`));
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
    QT_QPA_PLATFORM: 'offscreen',
  };
  delete env.USERPROFILE;
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const stop = () => cleanUp(env, work);
  try {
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
    spawnSync(ADB, ['start-server'], { env, timeout: 30_000 });
    await until('adb to see the phone', () => {
      spawnSync(ADB, ['connect', serial], { env, timeout: 15_000 });
      const r = spawnSync(ADB, ['devices'], { env, encoding: 'utf8', timeout: 15_000 });
      return r.stdout.split('\n').some((l) => l.startsWith(serial) && /\tdevice$/.test(l.trim().replace(/\s+/g, '\t')));
    });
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
    return { page, serial, home, stop };
  } catch (e) {
    stop();
    throw e;
  }
}
