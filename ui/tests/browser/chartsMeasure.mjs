// The charts page with a 100,000-sample run: a stand-in bridge that serves the run, and the page-side
// measurement of first paint, drag redraw, range-summary arrival and the cost of a live sample. Both
// run inside the page, so the same text serves Debian's Chromium (playwright) and the program's own
// window (its DevTools port). Figures are printed, never asserted.

export const BIG_RUN_SAMPLES = 100000;

/** Installs `window.__TAVRIN_BRIDGE__` serving a long run; the window shell cannot replace it. */
export const BIG_RUN_BRIDGE = `
(() => {
  const N = ${BIG_RUN_SAMPLES}, t0 = Date.now() - N * 1000;
  const sample = (i) => ({ run_id: 'big', timestamp: t0 + i * 1000, warmup: i < 60, gap_before: i > 0 && i % 5000 === 0,
    fps: 50 + (i % 11) + (i % 997 === 0 ? -35 : 0), fps_basis: 'presentation', metric_validity: { fps: true, source_fps: true },
    source_fps: 45 + (i % 9), render_fps: 60, display_fps: 60, fps_1pct_low: 40 + (i % 5), frame_time: 16 + (i % 4), source_frame_time: 20 + (i % 6),
    wasted_render_rate: 0.5 + (i % 3) / 2, current_refresh_rate: 60, cpu_usage: 30 + (i % 20), app_cpu_usage: 10 + (i % 15),
    app_mem: 800000 + (i % 1000) * 100, mem_used: 4194304 + (i % 500) * 1000, cpu_temp: 50 + (i % 30), gpu_temp: 45 + (i % 25),
    board_temp: 38 + (i % 8), gpu_usage: 40 + (i % 40), gpu_clock: 500 + (i % 300), net_rx_speed: (i % 50) * 10, net_tx_speed: (i % 30) * 5,
    bat_level: 100 - (i / N) * 60, bat_temp: 33 + (i % 10), brightness: 128, brightness_max: 255, power_mw: 2500 + (i % 700),
    cpu_freqs: [800000, 1000000, 1000000, 800000, 1600000, 1800000, 1800000, 2200000 + (i % 3) * 100000],
    cpu_max_freqs: [1800000, 1800000, 1800000, 1800000, 2400000, 2400000, 2400000, 3000000],
    cpu_core_usages: [10, 20, 30, 40, 50, 60, 70, 80].map((u) => u + (i % 7)), jank: 0 });
  const all = Array.from({ length: N }, (_, i) => sample(i));
  const tags = Array.from({ length: 40 }, (_, k) => ({ id: String(k + 1), name: k % 10 === 9 ? '告警开始：FPS过低' : '场景 ' + (k + 1), timestamp: t0 + (k + 1) * 2400 * 1000 }));
  const handlers = {};
  let total = N;
  window.__bigRun = { polls: 0, pollAt: 0, emit(i) { const s = sample(i); all.push(s); total = all.length; (handlers['metrics-update'] || []).forEach((h) => h({ event: 'metrics-update', payload: s })); } };
  const bridge = {
    invoke(cmd, args) {
      const status = { run_id: 'big', phase: 'running', message: '', last_sample_at: all[all.length - 1].timestamp };
      if (cmd === 'get_history_update') {
        const from = args.runId === 'big' ? args.from : 0;
        const reply = { context: null, status, tags, metrics: all.slice(from), reset: args.runId !== 'big', total };
        return new Promise((r) => setTimeout(() => { window.__bigRun.polls++; window.__bigRun.pollAt = performance.now(); r(reply); }, 0));
      }
      if (cmd === 'get_devices') return Promise.resolve([]);
      if (cmd === 'is_monitoring') return Promise.resolve(true);
      return Promise.resolve(null);
    },
    listen(ev, h) { (handlers[ev] = handlers[ev] || []).push(h); return Promise.resolve(() => {}); },
    saveDialog: () => Promise.resolve(null), writeTextFile: () => Promise.resolve(), writeFile: () => Promise.resolve(),
    window: { minimize: () => Promise.resolve(), toggleMaximize: () => Promise.resolve(), close: () => Promise.resolve(),
      startDragging: () => Promise.resolve(), isMaximized: () => Promise.resolve(false) },
  };
  Object.defineProperty(window, '__TAVRIN_BRIDGE__', { get: () => bridge, set: () => {}, configurable: false });
})();`;

/** Runs in the page (as `(${MEASURE_CHARTS})()`); returns the figures. */
export const MEASURE_CHARTS = `async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const until = async (what, fn, ms = 30000) => {
    const end = performance.now() + ms;
    while (performance.now() < end) { if (fn()) return; await frame(); }
    throw new Error('timed out waiting for ' + what);
  };
  const text = (sel) => document.querySelector(sel)?.textContent ?? '';
  await until('the whole run', () => text('[data-testid=footer-samples]') === '数据: ${BIG_RUN_SAMPLES}');
  const tab = Array.from(document.querySelectorAll('[role=tab]')).find((t) => t.textContent.includes('曲线图表'));
  const t0 = performance.now();
  tab.click();
  await until('the visible cards', () => {
    const fps = document.querySelector('[data-chart-id=fps]');
    return fps && fps.dataset.active === 'true' && fps.querySelector('canvas') && !text('[data-chart-id=fps] [data-testid=chart-stats]').includes('--');
  });
  await frame();
  await frame();
  const firstPaint = performance.now() - t0;
  const cards = Array.from(document.querySelectorAll('[data-chart-id]'));
  const activeCards = cards.filter((c) => c.dataset.active === 'true').length;
  await new Promise((r) => setTimeout(r, 500));
  const settledCards = cards.filter((c) => c.dataset.active === 'true').length;
  const overviewPoints = Number(document.querySelector('[data-testid=run-overview]').dataset.points);

  // Drag across the frame-rate card, one pointer move per animation frame.
  const box = document.querySelector('[data-chart-id=fps] .tv-chart-box');
  const r = box.getBoundingClientRect();
  const y = r.top + r.height / 2;
  const ev = (type, x) => box.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, pointerId: 1, pointerType: 'mouse', isPrimary: true, clientX: x, clientY: y }));
  const x0 = r.left + r.width * 0.3, x1 = r.left + r.width * 0.6;
  ev('pointerdown', x0);
  let last = await frame();
  const frames = [];
  for (let k = 1; k <= 40; k++) {
    ev('pointermove', x0 + ((x1 - x0) * k) / 40);
    const now = await frame();
    frames.push(now - last);
    last = now;
  }
  const up = performance.now();
  ev('pointerup', x1);
  await until('the range summary', () => text('[data-testid=range-summary] b') === '所选时段' && text('[data-chart-id=fps] [data-testid=chart-stats]').startsWith('区间'));
  await frame();
  const rangeSummary = performance.now() - up;
  const chip = text('[data-testid=range-chip]');

  // Live samples with the page open, a quarter second apart: time until the page has settled after
  // each (a sample whose window saw a history poll is left out; polls are measured on their own).
  const costs = [], idle = [];
  for (let i = 0; costs.length < 15 && i < 40; i++) {
    await new Promise((r) => setTimeout(r, 250));
    let t = performance.now();
    await settle(); await frame(); await settle();
    idle.push(performance.now() - t);
    const polls = window.__bigRun.polls;
    t = performance.now();
    window.__bigRun.emit(${BIG_RUN_SAMPLES} + i);
    await settle(); await frame(); await settle();
    if (window.__bigRun.polls === polls) costs.push(performance.now() - t);
  }
  // A history poll that brings the new samples: from its reply until frames are short again.
  const before = window.__bigRun.polls;
  await until('a history poll', () => window.__bigRun.polls > before, 10000);
  let prev = await frame();
  for (let k = 0; k < 200; k++) { const now = await frame(); if (now - prev < 25) break; prev = now; }
  const pollSettled = prev - window.__bigRun.pollAt;
  const median = (a) => a.slice().sort((p, q) => p - q)[Math.floor(a.length / 2)];
  return {
    firstPaint, activeCards, settledCards, cards: cards.length, overviewPoints, chip,
    dragFrameMedian: median(frames), dragFrameWorst: Math.max(...frames), rangeSummary,
    liveMedian: median(costs), liveIdleMedian: median(idle), liveWorst: Math.max(...costs), pollSettled,
  };
}`;

export function printFigures(engine, f) {
  console.log(`[charts figures, ${engine}] ${BIG_RUN_SAMPLES} samples`);
  console.log(`  first paint of the visible cards: ${f.firstPaint.toFixed(1)} ms (${f.activeCards} of ${f.cards} cards fed then, ${f.settledCards} half a second later; overview ${f.overviewPoints} points)`);
  console.log(`  drag selection frame interval: median ${f.dragFrameMedian.toFixed(1)} ms, worst ${f.dragFrameWorst.toFixed(1)} ms`);
  console.log(`  range summary after release: ${f.rangeSummary.toFixed(1)} ms (${f.chip})`);
  console.log(`  live metrics-update until settled: median ${f.liveMedian.toFixed(1)} ms (the same wait without a sample: ${f.liveIdleMedian.toFixed(1)} ms), worst ${f.liveWorst.toFixed(1)} ms`);
  console.log(`  history poll bringing new samples, until frames are short again: ${f.pollSettled.toFixed(1)} ms`);
}
