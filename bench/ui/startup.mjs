// Start-up to the page's first bridge call: the program against the bare page (bench/shell: the same
// window, scheme, bridge and first call around an empty page), alternately, several times each, first
// offscreen and then under Xvfb. A run is timed from spawning the process until its timing line
// ("tavrin-timing first-call-ms=…") arrives; the process then ends. Prints median, min and max per
// program, the ratio of the medians and the machine's load. Then, in runs of their own (the DevTools
// port is open there), start to the first contentful paint: the program's first screen drawn, and the
// bare page's one line of text.
// Prints; asserts nothing.
//
//   node --experimental-websocket bench/ui/startup.mjs <tavrin executable> <tavrin_bare_page executable> [runs]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ADB, Cdp, cleanUp, freePort, isolatedEnv, sleep, until } from '../../tests/e2e/harness.mjs';

const [program, bare, runsArg = '7', phase = ''] = process.argv.slice(2);
const RUNS = Number(runsArg);
// Longer than any start-up seen here, short enough that a hung start shows quickly.
const RUN_TIMEOUT_MS = 60_000;
// The engine's helper processes end a moment after the program; the next run starts after them.
const SETTLE_MS = 400;
const TIMING_LINE = /tavrin-timing first-call-ms=(\d+) started-at-ms=(\d+)/;

/**
 * One start: spawn → the timing line, both as this script saw it and as the process counted it, and
 * the process's start on the wall clock. `whileRunning(result)` runs before the process ends.
 */
function startOnce(executable, env, whileRunning = async () => undefined) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn(executable, [], { env: { ...env, TAVRIN_TEST_TIMING: '1' }, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    let done = false;
    const finish = (fn) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* ended already */ }
      child.once('exit', () => fn());
      if (child.exitCode !== null || child.signalCode !== null) fn();
    };
    const timer = setTimeout(() => finish(() => reject(new Error(`${executable}: not measured within ${RUN_TIMEOUT_MS} ms\n${err}`))), RUN_TIMEOUT_MS);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      err += d;
      const m = TIMING_LINE.exec(err);
      if (m && !done) {
        const result = { seenMs: performance.now() - t0, ownMs: Number(m[1]), startedAtMs: Number(m[2]) };
        whileRunning(result).then(() => finish(() => resolve(result)), (e) => finish(() => reject(e)));
      }
    });
    child.once('exit', (code, signal) => {
      if (!done) finish(() => reject(new Error(`${executable} ended (${code ?? signal}) before its first call\n${err}`)));
    });
  });
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: mid, min: s[0], max: s[s.length - 1] };
};

/** Every run of one display kind, the two programs alternating; one warm-up start each, not counted. */
async function measure(qpa) {
  const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-startup-'));
  const envs = {};
  try {
    for (const name of ['program', 'bare']) {
      envs[name] = await isolatedEnv(join(work, name));
      envs[name].QT_QPA_PLATFORM = qpa;
    }
    const exe = { program, bare };
    const results = { program: [], bare: [] };
    for (const name of ['program', 'bare']) await startOnce(exe[name], envs[name]);
    const loadBefore = loadavg();
    for (let i = 0; i < RUNS; i++) {
      for (const name of i % 2 ? ['bare', 'program'] : ['program', 'bare']) {
        await sleep(SETTLE_MS);
        results[name].push(await startOnce(exe[name], envs[name]));
      }
    }
    const paints = { program: [], bare: [] };
    for (let i = 0; i < RUNS; i++) {
      for (const name of i % 2 ? ['bare', 'program'] : ['program', 'bare']) {
        await sleep(SETTLE_MS);
        paints[name].push(await firstPaint(exe[name], envs[name]));
      }
    }
    return { qpa, results, paints, load: [loadBefore, loadavg()] };
  } finally {
    // The program's first device query may have started an adb server on the isolated port.
    if (envs.program) spawnSync(ADB, ['kill-server'], { env: envs.program, timeout: 10_000 });
    cleanUp(null, work);
  }
}

/** main() to the first contentful paint, read through the DevTools port (the program's: with its frame). */
async function firstPaint(executable, env) {
  const port = await freePort();
  const { paintMs } = await startOnce(executable, { ...env, TAVRIN_TEST_REMOTE_DEBUGGING: String(port) }, async (result) => {
    const target = await until('the program\'s page', async () => {
      const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      return list.find((t) => t.type === 'page' && t.webSocketDebuggerUrl);
    }, RUN_TIMEOUT_MS);
    const page = await Cdp.connect(target.webSocketDebuggerUrl);
    try {
      const paintAt = await until('the first contentful paint', () => page.eval(`(() => {
        const p = performance.getEntriesByName('first-contentful-paint')[0];
        return p && (document.querySelector('.app') || !document.getElementById('root')) ? performance.timeOrigin + p.startTime : null;
      })()`), RUN_TIMEOUT_MS);
      result.paintMs = paintAt - result.startedAtMs;
    } finally {
      page.ws.close();
    }
  });
  return paintMs;
}

function report({ qpa, results, load, paints }) {
  const label = qpa === 'offscreen' ? 'offscreen' : 'under Xvfb';
  const fmt = (s) => `median ${s.median.toFixed(0).padStart(4)} ms  min ${s.min.toFixed(0).padStart(4)}  max ${s.max.toFixed(0).padStart(4)}`;
  const load1 = (l) => l.map((x) => x.toFixed(2)).join(' ');
  console.log(`start-up to the first bridge call, ${label}, ${RUNS} runs each (load ${load1(load[0])} before, ${load1(load[1])} after):`);
  const seen = {};
  for (const name of ['program', 'bare']) {
    seen[name] = stats(results[name].map((r) => r.seenMs));
    const own = stats(results[name].map((r) => r.ownMs));
    console.log(`  ${name === 'program' ? 'program  ' : 'bare page'}  spawn → call ${fmt(seen[name])}   (main → call ${fmt(own)})`);
  }
  console.log(`  ratio of the medians (program / bare page): ${(seen.program.median / seen.bare.median).toFixed(2)}×`);
  const paint = { program: stats(paints.program), bare: stats(paints.bare) };
  console.log(`  main → first contentful paint (DevTools open): program ${fmt(paint.program)}`);
  console.log(`                                               bare page ${fmt(paint.bare)}`);
  console.log(`  ratio of the medians (program / bare page): ${(paint.program.median / paint.bare.median).toFixed(2)}×`);
}

/** What the embedded page loads before its first call and first render, by kind (the built ui/dist). */
function firstScreenFiles() {
  const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui', 'dist');
  if (!existsSync(join(dist, 'index.html'))) return;
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const size = (href) => statSync(join(dist, href)).size;
  const kinds = [
    ['entry script', /<script type="module"[^>]*src="([^"]+)"/g],
    ['preloaded scripts', /<link rel="modulepreload"[^>]*href="([^"]+)"/g],
    ['styles', /<link rel="stylesheet"[^>]*href="([^"]+)"/g],
  ];
  const parts = kinds.map(([kind, re]) => {
    const files = [...html.matchAll(re)].map((m) => m[1]);
    const bytes = files.reduce((n, f) => n + size(f), 0);
    return `${kind} ${(bytes / 1024).toFixed(1)} KB (${files.length})`;
  });
  console.log(`first screen's files (ui/dist): ${parts.join(', ')}`);
}

async function main() {
  if (!program || !bare || !(RUNS > 0)) {
    console.error('usage: node --experimental-websocket bench/ui/startup.mjs <tavrin> <tavrin_bare_page> [runs]');
    process.exit(2);
  }
  if (phase === '--xcb-inner') {
    // Under xvfb-run: hand the figures back to the outer run.
    process.stdout.write(`${JSON.stringify(await measure('xcb'))}\n`);
    return;
  }
  firstScreenFiles();
  report(await measure('offscreen'));
  const inner = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.execArgv, fileURLToPath(import.meta.url),
    program, bare, String(RUNS), '--xcb-inner'], { encoding: 'utf8', timeout: 15 * 60_000 });
  const line = (inner.stdout || '').trim().split('\n').pop();
  if (inner.status !== 0 || !line?.startsWith('{')) {
    console.log(`under Xvfb: not measured (${inner.error?.message ?? `exit ${inner.status}`})\n${inner.stderr ?? ''}`);
    process.exitCode = 1;
    return;
  }
  report(JSON.parse(line));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
