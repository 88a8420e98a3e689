// Starts the simulated phone and the real program (offscreen, DevTools on a loopback port) in a
// scratch home, and picks the phone in the window the way a tester does. Suites share it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cdp, freePort, until } from './cdp.mjs';

const PYTHON = process.env.TAVRIN_PYTHON || '/usr/bin/python3';
const ADB = process.env.TAVRIN_ADB || '/usr/bin/adb';

export async function openProgramWithPhone({ program, sourceDir, name, simArgs = [] }) {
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
  const children = [];
  const start = (cmd, args, opts) => {
    const child = spawn(cmd, args, opts);
    children.push(child);
    return child;
  };
  const close = () => {
    for (const c of children.reverse()) {
      try { c.kill('SIGKILL'); } catch { /* gone already */ }
    }
    spawnSync(ADB, ['kill-server'], { env, timeout: 10_000 });
    if (!process.env.TAVRIN_KEEP_WORK) rmSync(work, { recursive: true, force: true });
  };
  try {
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
    await until('adb to see the phone', () => {
      spawnSync(ADB, ['connect', serial], { env, timeout: 15_000 });
      const r = spawnSync(ADB, ['devices'], { env, encoding: 'utf8', timeout: 15_000 });
      return r.stdout.split('\n').some((l) => l.startsWith(serial) && /\tdevice$/.test(l.trim().replace(/\s+/g, '\t')));
    });

    const debugPort = await freePort();
    start(program, [], { env: { ...env, TAVRIN_TEST_REMOTE_DEBUGGING: String(debugPort), TAVRIN_LOG_CONSOLE: '1' },
      stdio: ['ignore', 'inherit', 'inherit'] });
    const target = await until('the program\'s page', async () => {
      const list = await (await fetch(`http://127.0.0.1:${debugPort}/json`)).json();
      return list.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
    });
    const page = await Cdp.connect(target.webSocketDebuggerUrl);
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    await until('the front end', () => page.eval(`!!document.querySelector('.app') && !!window.__TAVRIN_BRIDGE__`));

    await page.click('button[aria-label="刷新设备"]');
    await until('the phone in the device list', () => page.eval(`document.body.innerText.includes(${JSON.stringify(serial)})`));
    if (!(await page.eval(`!!document.querySelector('.device-item[data-selected]')`))) await page.click('.device-item', serial);
    await until('the device facts', () => page.eval(`document.body.innerText.includes('设备参数')`));

    // One JSON line to the simulator's control channel, its reply line back.
    const control = (request) => new Promise((resolve, reject) => {
      const socket = createConnection(controlPort, '127.0.0.1', () => socket.write(`${JSON.stringify(request)}\n`));
      let reply = '';
      socket.on('data', (d) => {
        reply += d;
        if (reply.includes('\n')) {
          socket.end();
          resolve(JSON.parse(reply.split('\n')[0]));
        }
      });
      socket.on('error', reject);
    });
    return { page, serial, home, env, control, close };
  } catch (e) {
    close();
    throw e;
  }
}
