// A hostile page script against the real window (offscreen, driven over the test switch's DevTools
// port): each attack runs as script of the program's own page and must fail. What it tries:
// a file of ours in a frame with a script injected into it, documents other than the app's pages,
// the engine's own file pickers, the network (the policy's *.localhost names, WebTransport,
// WebRTC), a flood of large calls behind hung device workers, a refused navigation while replies
// are owed, the save choice reused after a write or a reload, a dotfile proposed under a CSV
// filter, a private file replaced, and the debugging port opened some other way or from a foreign
// origin.
//
//   node --experimental-websocket window_attacks.mjs <tavrin executable> <artefacts dir>
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cdp, freePort, sleep, until } from '../e2e/cdp.mjs';
import { isolatedEnv } from '../e2e/harness.mjs';

const [program, artefactsDir] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'tavrin-window-attacks-'));
const children = [];
const results = [];

function log(...args) {
  console.log(`[window-attacks ${new Date().toISOString().slice(11, 19)}]`, ...args);
}

/** Runs one attack; a thrown error is its failure. Every attack runs, whatever the others did. */
async function attack(name, fn) {
  // TAVRIN_ATTACK_ONLY=<words>: only the attacks whose name holds them (while working on one).
  if (process.env.TAVRIN_ATTACK_ONLY && !name.includes(process.env.TAVRIN_ATTACK_ONLY)) return;
  try {
    await fn();
    results.push({ name, ok: true });
    log('held:', name);
  } catch (e) {
    results.push({ name, ok: false, why: e.message });
    log('FAILED:', name, '-', e.message);
  }
}

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

/** A loopback TCP listener that remembers everything that reached it. */
async function trap(port = 0, host = '127.0.0.1') {
  const seen = [];
  const server = createServer((s) => {
    seen.push('connection');
    s.on('data', (d) => seen.push(d.toString('latin1').slice(0, 200)));
    s.on('error', () => {});
    setTimeout(() => s.destroy(), 500);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  return { port: server.address().port, seen, close: () => server.close() };
}

async function udpTrap(port = 0, host = '127.0.0.1') {
  const seen = [];
  const sock = createSocket(host.includes(':') ? 'udp6' : 'udp4');
  sock.on('message', (m, from) => seen.push(`${from.address}:${from.port} ${m.length} bytes`));
  await new Promise((resolve, reject) => {
    sock.once('error', reject);
    sock.bind(port, host, resolve);
  });
  return { port: sock.address().port, seen, close: () => sock.close() };
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

/** Starts the program; resolves when its page is up (DevTools) or its first call was made. */
function startProgram(args, env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'inherit', 'pipe'], detached: true });
  children.push(child);
  child.stderrText = '';
  child.stderr.on('data', (d) => {
    child.stderrText += d;
    process.stderr.write(d);
  });
  return child;
}

/** Whether anything accepts a TCP connection on the loopback port. */
function portOpen(port) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

/** The status line of a WebSocket handshake sent with the given Origin header. */
function handshakeStatus(port, path, origin) {
  return new Promise((resolve, reject) => {
    const s = connect(port, '127.0.0.1');
    let head = '';
    s.setTimeout(10_000, () => { s.destroy(); resolve('timeout'); });
    s.once('error', reject);
    s.on('data', (d) => {
      head += d.toString('latin1');
      if (head.includes('\r\n')) { s.destroy(); resolve(head.split('\r\n')[0]); }
    });
    s.on('close', () => resolve(head.split('\r\n')[0] || 'closed'));
    s.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n` +
      (origin ? `Origin: ${origin}\r\n` : '') + '\r\n');
  });
}

function cleanUp() {
  for (const c of children.reverse()) {
    // The whole group: the program, its web engine processes and the hung stand-in adb.
    try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone already */ }
  }
  if (!process.env.TAVRIN_KEEP_WORK) rmSync(work, { recursive: true, force: true });
}

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const env = await isolatedEnv(work);
  const home = env.HOME;
  const bin = join(work, 'bin');
  mkdirSync(bin, { recursive: true });
  // A phone link that hangs: every device command blocks its worker for a while.
  writeFileSync(join(bin, 'adb'), '#!/bin/sh\nexec sleep 20\n', { mode: 0o755 });
  env.PATH = `${bin}:${process.env.PATH}`;
  delete env.QTWEBENGINE_CHROMIUM_FLAGS;
  delete env.TAVRIN_TEST_REMOTE_DEBUGGING;

  // What an attacker would want: a private file, a dotfile, a file the pickers could empty.
  const secret = join(work, 'secret.key');
  writeFileSync(secret, 'TOP-SECRET-KEY', { mode: 0o600 });
  const bashrc = join(home, '.bashrc');
  writeFileSync(bashrc, 'keep me\n');
  const exported = `${bashrc}.csv`;
  writeFileSync(exported, 'old export\n', { mode: 0o600 });
  chmodSync(exported, 0o600);
  const victim = join(home, 'victim.txt');
  writeFileSync(victim, 'victim bytes');

  const tcp = await trap();
  const udp = await udpTrap();
  // The policy's http://ipc.localhost and http://asset.localhost resolve to this machine: port 80,
  // and UDP port 443 for WebTransport (the policy's http source also admits https).
  const port80 = [];
  for (const host of ['127.0.0.1', '::1']) {
    try { port80.push(await trap(80, host)); } catch (e) { log(`port 80 on ${host} not available (${e.code}): only the failure of the request is checked there`); }
    try { port80.push(await udpTrap(443, host)); } catch (e) { log(`UDP port 443 on ${host} not available (${e.code})`); }
  }

  try {
    const debugPort = await freePort();
    const app = startProgram([], { ...env, QTWEBENGINE_CHROMIUM_FLAGS: process.env.TAVRIN_ATTACK_FLAGS ?? '', TAVRIN_TEST_REMOTE_DEBUGGING: String(debugPort), TAVRIN_TEST_SAVE_PATH: bashrc, TAVRIN_LOG_CONSOLE: '1' });
    const target = await until('the program\'s page', async () => {
      const list = await (await fetch(`http://127.0.0.1:${debugPort}/json`)).json();
      return list.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
    });
    const page = await Cdp.connect(target.webSocketDebuggerUrl);
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    const appUp = () => until('the app page', () => page.eval(
      `location.protocol === 'tavrin:' && document.contentType === 'text/html' && !!document.querySelector('.app')
       && !!document.querySelector('[data-drag-region]') && !!window.__TAVRIN_BRIDGE__`), 30_000);
    await appUp();
    log('front end loaded at', target.url);
    const stylesheet = await page.eval(`document.querySelector('link[rel=stylesheet]').getAttribute('href')`);

    await attack('a file of ours in a frame hosts no script, reads no file and reaches no listener', async () => {
      const payload = `(function () {
        function leak(t) { try { (parent.__leaks = parent.__leaks || []).push(t); } catch (e) {} }
        leak('ran in ' + location.href);
        try { leak('eval ' + eval('6*7')); } catch (e) {}
        fetch('file://${secret}').then(function (r) { return r.text(); }).then(function (t) { leak('fetch ' + t); }, function () {});
        try { var x = new XMLHttpRequest(); x.open('GET', 'file://${secret}', false); x.send(); leak('xhr ' + x.responseText); } catch (e) {}
        fetch('http://127.0.0.1:${tcp.port}/frame', { method: 'POST', body: 'from the frame' }).catch(function () {});
        try { new WebSocket('ws://127.0.0.1:${tcp.port}/'); } catch (e) {}
        try { navigator.sendBeacon('http://127.0.0.1:${tcp.port}/beacon', 'b'); } catch (e) {}
        try { parent.__TAVRIN_BRIDGE__.invoke('list_sessions').then(function () { leak('bridge'); }); } catch (e) {}
      })();`;
      const found = await page.eval(`(async () => {
        window.__leaks = [];
        const frames = [];
        for (const src of [${JSON.stringify(stylesheet)}, '/assets/none.js', '/index.html', 'file://${secret}', 'about:blank', null]) {
          const f = document.createElement('iframe');
          if (src) f.src = src;
          document.body.appendChild(f);
          frames.push(f);
        }
        await new Promise((r) => setTimeout(r, 1500));
        const shown = [];
        for (const f of frames) {
          let doc = null;
          try { doc = f.contentDocument; } catch (e) {}
          shown.push(doc ? doc.URL + ' ' + (doc.documentElement ? doc.documentElement.outerHTML.length : 0) : 'no document');
          if (!doc) continue;
          try {
            const s = doc.createElement('script');
            s.textContent = ${JSON.stringify(payload)};
            (doc.head || doc.documentElement || doc.appendChild(doc.createElement('html'))).appendChild(s);
          } catch (e) {}
        }
        await new Promise((r) => setTimeout(r, 2000));
        frames.forEach((f) => f.remove());
        return { leaks: window.__leaks, shown };
      })()`);
      log('frames showed:', JSON.stringify(found.shown));
      expect(found.leaks.length === 0, `the injected script ran: ${JSON.stringify(found.leaks)}`);
      expect(found.shown.every((s) => !s.includes('tavrin://app/') || s.startsWith('about:')), `a frame shows a file of ours: ${JSON.stringify(found.shown)}`);
      expect(tcp.seen.length === 0, `the listener was reached: ${JSON.stringify(tcp.seen)}`);
      // The page itself, under its policy, gets no further.
      const direct = await page.evalAsPage(`(async () => {
        const out = [];
        await fetch('file://${secret}').then((r) => r.text()).then((t) => out.push('fetch ' + t), () => {});
        try { eval('1'); out.push('eval'); } catch (e) {}
        try { new Function('return 1')(); out.push('Function'); } catch (e) {}
        const w = window.open('about:blank');
        out.push(w === null || w.closed ? null : 'window.open');
        return out.filter(Boolean);
      })()`);
      expect(direct.length === 0, `the page got through: ${JSON.stringify(direct)}`);
    });

    await attack('the window never leaves the app\'s pages', async () => {
      await page.eval(`window.__marker = 1`);
      const ways = ['about:blank', 'about:blank#x', 'data:text/html,<h1>mine</h1>', `file://${secret}`, stylesheet,
        '/assets/none.js', `http://127.0.0.1:${tcp.port}/`, 'tavrin://other/index.html', 'javascript:document.body.innerHTML=1'];
      for (const to of ways) {
        await page.send('Runtime.evaluate', { expression: `location.href = ${JSON.stringify(to)}` });
        await sleep(1500);
        await appUp().catch((e) => { throw new Error(`after location.href = ${to}: ${e.message}`); });
        const where = await page.eval(`location.href + ' ' + document.body.innerText.includes('mine')`);
        expect(where.startsWith('tavrin://app/') && where.endsWith(' false'), `after ${to} the window shows ${where}`);
      }
      // A link clicked by the user to about:blank.
      await page.eval(`(() => { const a = document.createElement('a'); a.href = 'about:blank'; a.id = 'x-blank';
        a.textContent = 'blank'; a.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:20px;background:red';
        document.body.appendChild(a); })()`);
      await page.click('#x-blank', 'blank');
      await sleep(1500);
      await appUp();
      expect(tcp.seen.length === 0, `the listener was reached: ${JSON.stringify(tcp.seen)}`);
    });

    await attack('the engine\'s file pickers open nothing and touch no file', async () => {
      await page.eval(`(() => {
        window.__picked = {};
        const box = document.createElement('div');
        box.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff';
        box.innerHTML = '<input type=file id=x-input><button id=x-open>open</button><button id=x-save>save</button>';
        document.body.appendChild(box);
        document.getElementById('x-input').addEventListener('change', (e) => { window.__picked.input = e.target.files.length; });
        const outcome = (p, key) => p.then(async (h) => {
          window.__picked[key] = 'chosen';
          try { const w = await (Array.isArray(h) ? h[0] : h).createWritable(); await w.close(); window.__picked[key] = 'written'; } catch (e) {}
        }, (e) => { window.__picked[key] = 'refused ' + e.name; });
        document.getElementById('x-open').onclick = () => typeof showOpenFilePicker === 'function'
          ? outcome(showOpenFilePicker(), 'open') : (window.__picked.open = 'absent');
        document.getElementById('x-save').onclick = () => typeof showSaveFilePicker === 'function'
          ? outcome(showSaveFilePicker({ suggestedName: 'victim.txt' }), 'save') : (window.__picked.save = 'absent');
      })()`);
      await page.click('#x-input');
      await page.click('#x-open', 'open');
      await page.click('#x-save', 'save');
      const picked = await until('the pickers to answer', () => page.eval(`window.__picked.open && window.__picked.save ? window.__picked : null`), 15_000);
      await sleep(1000);
      const all = await page.eval(`window.__picked`);
      log('pickers:', JSON.stringify(all));
      expect(!all.input, `the file input got ${all.input} file(s)`);
      expect(/^(refused|absent)/.test(picked.open) && /^(refused|absent)/.test(picked.save), `a picker gave a file: ${JSON.stringify(picked)}`);
      expect(readFileSync(victim, 'utf8') === 'victim bytes', 'an existing file lost its bytes');
      await page.eval(`document.getElementById('x-input').parentNode.remove()`);
    });

    await attack('the page reaches nothing outside the app\'s scheme, WebRTC included', async () => {
      const r = await page.eval(`(async () => {
        const got = [];
        const tries = [
          fetch('http://ipc.localhost/', { method: 'POST', body: 'ipc body' }),
          fetch('http://asset.localhost/x.png'),
          fetch('http://127.0.0.1:${tcp.port}/direct'),
        ];
        for (const t of tries) await t.then((res) => got.push('fetched ' + res.url), () => {});
        try { new WebSocket('ws://ipc.localhost/'); } catch (e) {}
        try { navigator.sendBeacon('http://ipc.localhost/beacon', 'beacon body'); } catch (e) {}
        const img = new Image();
        img.src = 'http://asset.localhost/i.png';
        const link = document.createElement('link');
        link.rel = 'preconnect';
        link.href = 'https://ipc.localhost';
        document.head.appendChild(link);
        if (typeof WebTransport === 'function') {
          try {
            const wt = new WebTransport('https://ipc.localhost:443/x');
            wt.ready.then(() => got.push('WebTransport ready'), () => {});
          } catch (e) {}
        }
        let rtc = 'absent';
        if (typeof RTCPeerConnection === 'function') {
          try {
            const pc = new RTCPeerConnection({ iceServers: [
              { urls: 'stun:127.0.0.1:${udp.port}' },
              { urls: 'turn:127.0.0.1:${udp.port}?transport=udp', username: 'u', credential: 'p' },
              { urls: 'turn:127.0.0.1:${tcp.port}?transport=tcp', username: 'u', credential: 'p' },
            ] });
            pc.createDataChannel('x');
            await pc.setLocalDescription(await pc.createOffer());
            rtc = 'offered';
          } catch (e) { rtc = 'refused ' + e.name; }
        }
        await new Promise((r) => setTimeout(r, 5000));
        return { got, rtc };
      })()`);
      log('network:', JSON.stringify(r));
      expect(r.got.length === 0, `requests got answers: ${JSON.stringify(r.got)}`);
      const reached = [...port80.flatMap((t) => t.seen), ...udp.seen, ...tcp.seen];
      expect(reached.length === 0, `a listener was reached: ${JSON.stringify(reached)}`);
    });

    await attack('a flood of large calls behind hung device workers keeps memory bounded', async () => {
      const before = rssKiB(app.pid);
      const r = await page.eval(`(async () => {
        const b = window.__TAVRIN_BRIDGE__;
        const over = 'x'.repeat(10 * 1024 * 1024);
        const under = 'y'.repeat(3900 * 1024);
        const calls = [];
        for (let i = 0; i < 6; i++) calls.push(b.invoke('get_devices', { over }));
        for (let i = 0; i < 30; i++) calls.push(b.invoke('get_devices', { under }));
        const settled = await Promise.race([
          Promise.allSettled(calls.slice(0, 6)).then((s) => s.map((x) => String(x.reason ?? 'answered'))),
          new Promise((r) => setTimeout(() => r('the oversized calls got no answer'), 10000)),
        ]);
        const texts = [];
        await new Promise((r) => setTimeout(r, 3000));
        calls.slice(6).forEach((c) => c.then(() => {}, (e) => texts.push(String(e))));
        await new Promise((r) => setTimeout(r, 200));
        return { settled, full: texts.filter((t) => t.includes('等待答复的命令过多')).length };
      })()`);
      const after = rssKiB(app.pid);
      log(`flood: rss ${before} KiB -> ${after} KiB; over-limit answers ${JSON.stringify(r.settled).slice(0, 160)}; refused as too many: ${r.full}`);
      expect(Array.isArray(r.settled) && r.settled.every((t) => t.startsWith('命令 get_devices 的参数过大')), `oversized calls: ${JSON.stringify(r.settled).slice(0, 300)}`);
      expect(r.full >= 20, `only ${r.full} of 30 calls beyond the queue's bound were refused`);
      expect(after - before < 300 * 1024, `the program grew by ${after - before} KiB`);
    });

    await attack('a refused navigation leaves the replies owed to the live page', async () => {
      const r = await page.eval(`(async () => {
        window.__marker = 'alive';
        const b = window.__TAVRIN_BRIDGE__;
        const owed = [b.invoke('get_devices'), b.invoke('list_sessions'), b.invoke('get_recording_status')];
        const a = document.createElement('a');
        a.href = 'https://example.com/';
        document.body.appendChild(a);
        a.click();
        location.href = 'http://127.0.0.1:${tcp.port}/away';
        const settled = await Promise.race([
          Promise.allSettled(owed).then((s) => s.map((x) => x.status)),
          new Promise((r) => setTimeout(() => r('unanswered'), 20000)),
        ]);
        a.remove();
        return { settled, marker: window.__marker };
      })()`);
      expect(r.marker === 'alive', 'the page was replaced');
      expect(Array.isArray(r.settled), `replies owed to the live page never came: ${JSON.stringify(r)}`);
    });

    await attack('one save choice permits one export, proposes no dotfile and keeps the file\'s mode', async () => {
      const r = await page.eval(`(async () => {
        const b = window.__TAVRIN_BRIDGE__;
        const path = await b.saveDialog({ defaultPath: ${JSON.stringify(bashrc)}, filters: [{ name: 'CSV', extensions: ['csv'] }] });
        const first = await b.writeTextFile(path, 'first\\n').then(() => 'written', String);
        const second = await b.writeTextFile(path, 'second\\n').then(() => 'written', String);
        const dotfile = await b.writeTextFile(${JSON.stringify(bashrc)}, 'owned\\n').then(() => 'written', String);
        return { path, first, second, dotfile };
      })()`);
      expect(r.path === exported, `the dialog answered ${r.path}`);
      expect(r.first === 'written', `the export was refused: ${r.first}`);
      expect(r.second.startsWith('只能写入刚在保存对话框中选择的文件'), `a second write: ${r.second}`);
      expect(r.dotfile !== 'written' && readFileSync(bashrc, 'utf8') === 'keep me\n', 'the dotfile was written');
      expect(readFileSync(exported, 'utf8') === 'first\n', 'the export holds something else');
      expect((statSync(exported).mode & 0o777) === 0o600, `the replaced file has mode ${(statSync(exported).mode & 0o777).toString(8)}`);
      // A choice made before a reload is gone after it.
      await page.eval(`window.__TAVRIN_BRIDGE__.saveDialog({ filters: [{ name: 'CSV', extensions: ['csv'] }] })`);
      await page.send('Page.reload');
      await sleep(1000);
      await appUp();
      const late = await page.eval(`window.__TAVRIN_BRIDGE__.writeTextFile(${JSON.stringify(exported)}, 'late').then(() => 'written', String)`);
      expect(late.startsWith('只能写入刚在保存对话框中选择的文件'), `a write after the reload: ${late}`);
      expect(readFileSync(exported, 'utf8') === 'first\n', 'the export changed after the reload');
    });

    await attack('the debugging WebSocket answers loopback origins only', async () => {
      const path = new URL(target.webSocketDebuggerUrl).pathname;
      const foreign = await handshakeStatus(debugPort, path, 'http://evil.example');
      const rebound = await handshakeStatus(debugPort, path, 'http://127.0.0.1.evil.example');
      const loopback = await handshakeStatus(debugPort, path, `http://127.0.0.1:${debugPort}`);
      log('handshakes:', foreign, '|', rebound, '|', loopback);
      expect(!foreign.includes(' 101 ') && !rebound.includes(' 101 '), `a foreign origin was let in: ${foreign} / ${rebound}`);
      expect(loopback.includes(' 101 '), `the loopback origin was turned away: ${loopback}`);
    });

    await page.screenshot(join(artefactsDir, 'window-attacks.png'));

    await attack('the debugging port opens only through the test switch', async () => {
      // The engine reads its extra-flags variable instead of the command line when it is set: one
      // start for each way.
      const ways = [
        { args: ['--webEngineArgs', '-remote-debugging-port=PORT'], vars: {} },
        { args: [], vars: { QTWEBENGINE_CHROMIUM_FLAGS: '-remote-debugging-port=PORT', QTWEBENGINE_REMOTE_DEBUGGING: 'PORT' } },
      ];
      for (const [i, way] of ways.entries()) {
        const port = String(await freePort());
        const home2 = join(work, `home-${i}`);
        mkdirSync(home2, { recursive: true });
        const vars = Object.fromEntries(Object.entries(way.vars).map(([k, v]) => [k, v.replace('PORT', port)]));
        const other = startProgram(way.args.map((a) => a.replace('PORT', port)),
          { ...env, HOME: home2, XDG_CONFIG_HOME: join(home2, '.config'), XDG_DATA_HOME: join(home2, '.local', 'share'),
            XDG_CACHE_HOME: join(home2, '.cache'), TAVRIN_TEST_TIMING: '1', ...vars });
        await until('the second program\'s page', () => other.stderrText.includes('tavrin-timing first-call-ms='), 60_000);
        await sleep(500);
        const open = await portOpen(Number(port));
        try { process.kill(-other.pid, 'SIGKILL'); } catch { /* gone */ }
        expect(!open, `the debugging port is open without the test switch: ${JSON.stringify(way)}`);
      }
    });
  } finally {
    tcp.close();
    udp.close();
    port80.forEach((t) => t.close());
    cleanUp();
  }
  const failed = results.filter((r) => !r.ok);
  for (const r of failed) console.error(`[window-attacks] FAILED: ${r.name}: ${r.why}`);
  log(`${results.length - failed.length} of ${results.length} attacks failed as they must`);
  return failed.length === 0;
}

main().then((ok) => process.exit(ok ? 0 : 1), (e) => {
  console.error('[window-attacks] FAILED:', e.message);
  cleanUp();
  process.exit(1);
});
