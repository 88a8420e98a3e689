// The front end in a plain Chromium: the browser preview with a simulated run and phone, themes,
// F8 tags, the start countdown, the key guard, the first calls sent before the application has loaded,
// and the render cost with a 100,000-sample history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { previewSuite } from './harness.mjs';

const suite = previewSuite();
const { artefacts } = suite;

async function open(query = '') {
  const page = await suite.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${suite.server.url}/${query}`);
  await page.waitForSelector('.app');
  return { page, errors };
}

const footerCount = async (page, id) => Number((await page.textContent(`[data-testid=${id}]`)).replace(/\D+/g, ''));

test('without query keys the preview shows no device and no run', async () => {
  const { page, errors } = await open();
  await page.getByText('点击右上角刷新设备').waitFor();
  assert.equal(await page.textContent('.phase-label'), '等待设备');
  assert.ok(await page.getByText('界面预览').isVisible());
  assert.equal(await page.locator('.window-buttons').count(), 0, 'window buttons only inside the window');
  assert.equal(await page.locator('.drag-region').count(), 0);
  assert.ok(await page.getByText('连接设备，开始性能测试').isVisible());
  const start = page.getByRole('button', { name: '开始测试' });
  assert.ok(await start.isDisabled(), 'start needs a device');
  // The first start stores the seven preferences with their defaults; the theme stays unstored.
  const stored = await page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
  assert.equal(stored.tv_testPlan, '{"countdown":0,"warmup":0,"duration":0}');
  assert.equal(stored.tv_interval, '1');
  assert.equal(JSON.parse(stored.tv_alerts).length, 4);
  assert.equal(JSON.parse(stored.tv_chartOrder).length, 24);
  assert.equal(stored.tv_hiddenCharts, '[]');
  assert.equal(stored.tv_overlayWanted, 'false');
  assert.equal(Object.keys(JSON.parse(stored.tv_overlaySel)).length, 10);
  assert.equal(stored['tv-theme'], undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

// The window's bridge as the page sees it, recording each call and whether the frame was there yet.
function fakeWindowBridge() {
  const calls = [];
  window.__calls = calls;
  const done = () => Promise.resolve();
  window.__TAVRIN_BRIDGE__ = {
    invoke: (command, args) => {
      calls.push([command, JSON.stringify(args), !!document.querySelector('.app')]);
      return new Promise(() => {});
    },
    listen: () => Promise.resolve(() => {}),
    window: { minimize: done, toggleMaximize: done, close: done, startDragging: done, isMaximized: () => Promise.resolve(false) },
  };
}

const APP_CHUNK = /\/assets\/start-[^/]*\.js$/;

test('the first screen\'s calls leave before the application\'s code has loaded', async () => {
  const page = await suite.context.newPage();
  await page.addInitScript(fakeWindowBridge);
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(APP_CHUNK, async (route) => { await held; await route.continue(); });
  await page.goto(suite.server.url);
  await page.waitForFunction(() => window.__calls.length >= 2);
  assert.deepEqual(await page.evaluate(() => window.__calls), [
    ['get_history_update', '{"runId":"","from":0}', false],
    ['get_devices', '{}', false],
  ]);
  release();
  await page.waitForSelector('.app');
  await page.close();
});

test('an application chunk that cannot load is named on the page', async () => {
  const page = await suite.context.newPage();
  await page.route(APP_CHUNK, (route) => route.abort());
  await page.goto(suite.server.url);
  await page.waitForFunction(() => document.getElementById('root').textContent.startsWith('界面加载失败：'));
  assert.equal(await page.locator('.app').count(), 0);
  await page.close();
});

test('a simulated run fills the monitor with live samples', async () => {
  const { page, errors } = await open('?tvMockMetrics&tvMockDevice');
  // The only device is picked by itself and its facts load.
  await page.getByText('OPPO PMA120').first().waitFor();
  await page.waitForFunction(() => document.querySelector('.phase-label')?.textContent === '演示中');
  // The first poll may come before the simulation; the next one (two seconds on) brings the run.
  await page.waitForFunction(() => {
    const n = Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\D+/g, ''));
    return n >= 121;
  }, null, { timeout: 10000 });
  const first = await footerCount(page, 'footer-samples');
  await page.waitForFunction((n) => {
    const t = document.querySelector('[data-testid=footer-samples]')?.textContent ?? '';
    return Number(t.replace(/\D+/g, '')) > n;
  }, first, { timeout: 10000 });
  const fps = await page.textContent('.hero-metric.primary .hero-metric-value');
  assert.match(fps, /^1\d\d\.\dFPS$/, 'the presentation frame rate of the simulation is about 119');
  assert.equal(await page.textContent('.hero-metric.primary .hero-metric-label'), '呈现 FPS');
  assert.match(await page.getAttribute('.fps-line', 'd'), /^M[\d.]+ [\d.]+L/);
  const cores = await page.locator('.core-card .core-name').allTextContents();
  assert.deepEqual(cores, ['小核0', '小核1', '小核2', '小核3', '大核0', '大核1', '大核2', '超大核0']);
  assert.ok(await page.getByText('超大核频率').isVisible());
  // Invalid wasted-render entries alone do not mark the validity line.
  assert.equal(await page.textContent('.validity-notes summary'), '采样质量与更新状态');
  assert.ok(await page.getByText('模拟数据').isVisible());
  // The trend reads the latest point; keys walk back through the points; a range change returns.
  const readout = () => page.textContent('.live-trend-readout');
  assert.match(await readout(), /^最新 · 1\d\d\.\d FPS$/);
  await page.getByRole('img', { name: '呈现 FPS 趋势，左右方向键查看采样点' }).focus();
  await page.keyboard.press('Home');
  assert.match(await readout(), /^−0[01]:\d\d · /);
  await page.getByRole('radio', { name: '30 秒' }).or(page.getByRole('button', { name: '30 秒' })).click();
  assert.match(await readout(), /^最新 · /);
  assert.match(await page.textContent('.live-trend-span'), /^最近 00:(29|30)$/);
  await page.screenshot({ path: join(artefacts, 'preview-monitor.png') }).catch(() => undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('themes switch from the appearance menu and survive a reload', async () => {
  const { page } = await open('?tvMockDevice');
  await page.evaluate(() => localStorage.removeItem('tv-theme'));
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'no-preference' });
  await page.reload();
  await page.waitForSelector('.app');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.getByRole('button', { name: /^外观设置：/ }).click();
  await page.getByRole('option', { name: /深色/ }).click();
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('theme-transition')));
  await page.waitForFunction(() => !document.documentElement.classList.contains('theme-transition'));
  assert.equal(await page.evaluate(() => localStorage.getItem('tv-theme')), 'dark');
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
  assert.equal(bg, '#11161e', 'dark --bg');
  await page.reload();
  await page.waitForSelector('.app');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', 'applied before the first paint');
  // An unknown stored word behaves as "system".
  await page.evaluate(() => localStorage.setItem('tv-theme', 'blue'));
  await page.reload();
  await page.waitForSelector('.app');
  assert.equal(await page.getAttribute('html', 'data-theme-preference'), 'system');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.close();
});

test('F8 tags a scene while collecting, but not while typing', async () => {
  const { page } = await open('?tvMockMetrics&tvMockDevice');
  await page.waitForFunction(() => document.querySelector('.phase-label')?.textContent === '演示中');
  await page.locator('body').click({ position: { x: 5, y: 300 } });
  await page.keyboard.press('F8');
  await page.waitForFunction(() => document.querySelector('[data-testid=footer-tags]')?.textContent === '标签: 1');
  assert.ok(await page.getByText('快捷场景标记').first().isVisible(), 'the run label names the last tag');
  // The toolbar prompt: F8 inside its field adds nothing; blanks add nothing.
  await page.getByRole('button', { name: /标签/ }).first().click();
  const field = page.getByRole('textbox', { name: '标签名称' });
  assert.equal(await field.inputValue(), '标签 2');
  await field.press('F8');
  await field.fill('   ');
  await field.press('Enter');
  await page.waitForTimeout(2500);
  assert.equal(await page.textContent('[data-testid=footer-tags]'), '标签: 1');
  // Key guard: F5 and Ctrl+R do not reload the page.
  await page.evaluate(() => { window.__stillHere = true; });
  await page.keyboard.press('F5');
  await page.keyboard.press('Control+r');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__stillHere), true);
  await page.close();
});

test('the start countdown runs, and a stop during it sends nothing', async () => {
  const { page } = await open('?tvMockMetrics&tvMockDevice');
  await page.waitForFunction(() => document.querySelector('.phase-label')?.textContent === '演示中');
  await page.locator('.run-button').click(); // stop the simulated run
  await page.waitForFunction(() => document.querySelector('.phase-label')?.textContent === '演示已暂停');
  await page.getByRole('button', { name: /测试设置/ }).click();
  const countdown = page.getByRole('textbox', { name: '开始倒计时 / 秒' });
  await countdown.fill('2');
  await countdown.press('Tab');
  await page.getByRole('button', { name: '完成' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('tv_testPlan')), '{"countdown":2,"warmup":0,"duration":0}');

  // Cancelled countdown: back to "开始", the paused run untouched.
  const before = await footerCount(page, 'footer-samples');
  await page.locator('.run-button').click();
  await page.waitForFunction(() => document.querySelector('.run-button')?.textContent?.includes('取消倒计时（2）'));
  assert.equal(await page.textContent('.phase-label'), '倒计时 2s');
  await page.locator('.run-button').click();
  await page.waitForFunction(() => document.querySelector('.run-button')?.textContent === '开始');
  await page.waitForTimeout(1500);
  assert.equal(await footerCount(page, 'footer-samples'), before, 'no start was sent');

  // A countdown that runs out starts a new simulated run.
  await page.locator('.run-button').click();
  await page.waitForFunction(() => document.querySelector('.phase-label')?.textContent === '倒计时 1s', null, { timeout: 5000 });
  await page.waitForFunction(() => document.querySelector('.phase-label')?.textContent === '演示中', null, { timeout: 8000 });
  await page.waitForFunction(() => {
    const n = Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\D+/g, ''));
    return n >= 1 && n < 20;
  }, null, { timeout: 8000 });
  assert.equal(await page.textContent('.run-button'), '停止');
  await page.close();
});

test('overlay metrics are chosen in their drawer and stored', async () => {
  const { page } = await open('?tvMockDevice');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.getByRole('button', { name: /配置显示指标 10\/19/ }).click();
  const drawer = page.getByRole('dialog', { name: '悬浮窗显示设置' });
  // The drawer lives outside the application's own element, and still does not slide under reduced motion.
  await drawer.waitFor();
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tv-drawer')).animationDuration), '0s');
  await drawer.getByRole('button', { name: '隐藏悬浮窗指标：呈现FPS' }).click();
  await drawer.getByRole('button', { name: '显示悬浮窗指标：GPU' }).click();
  await drawer.getByRole('button', { name: '隐藏悬浮窗指标：GPU' }).waitFor();
  const sel = JSON.parse(await page.evaluate(() => localStorage.getItem('tv_overlaySel')));
  assert.equal(sel.fps, false);
  assert.equal(sel.gpu, true);
  await drawer.getByRole('button', { name: '完成' }).click();
  await page.getByRole('button', { name: /配置显示指标 10\/19/ }).waitFor();
  await page.close();
});

test('the render-resolution tool shows the preview\'s fixed result above the page', async () => {
  const { page, errors } = await open('?tvMockDevice');
  await page.getByRole('button', { name: /诊断工具/ }).click();
  await page.getByRole('button', { name: /检测分辨率/ }).click();
  const panel = page.getByRole('region', { name: '分辨率检测结果' });
  await panel.waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: '诊断工具' }).waitFor({ state: 'detached' });
  const text = await panel.innerText();
  for (const want of ['提交缓冲 1782×810', '多次观测一致', '源裁剪 1782×810', '目标区域 3168×1440（显示坐标）', '屏幕 3168×1440', '合成阶段放大']) {
    assert.ok(text.includes(want), `${want} in ${text}`);
  }
  // Two observations 300 ms apart: a date-time and a time.
  assert.match(text, /观测时间 \S+ \S+–\S+/);
  await panel.getByText('查看检测证据').click();
  const evidence = await panel.locator('pre').innerText();
  assert.ok(evidence.includes('图层：SurfaceView[com.miHoYo.Yuanshen]（ID 42）'), evidence);
  assert.equal(evidence.split('\n').filter((l) => l === '包名与活动 SurfaceView 匹配').length, 1);
  await page.screenshot({ path: join(artefacts, 'preview-render-resolution.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a narrow window moves the device panel into a drawer', async () => {
  const { page } = await open('?tvMockDevice');
  await page.setViewportSize({ width: 800, height: 800 });
  await page.locator('.device-bar').getByText('OPPO PMA120').waitFor();
  assert.equal(await page.locator('.body > .sidebar').count(), 0);
  await page.getByRole('button', { name: '设备与连接' }).click();
  const drawer = page.getByRole('dialog', { name: '设备与连接设置' });
  await drawer.getByText('设备工作区').waitFor();
  await drawer.getByRole('button', { name: '完成' }).click();
  await drawer.waitFor({ state: 'detached' });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.locator('.body > .sidebar').waitFor();
  await page.close();
});

// A stand-in bridge with two phones whose answers the test can hold back.
const TWO_PHONES_BRIDGE = `
(() => {
  localStorage.setItem('tv_overlayWanted', 'true');
  const calls = [];
  const held = {};
  window.__calls = calls;
  window.__release = (key) => { const r = held[key]; delete held[key]; r && r(); };
  const info = (serial) => ({ serial, model: 'M-' + serial, brand: 'B', android_version: '14', cpu_type: 'X', cpu_abi: 'arm64',
    cpu_cores: '8', gpu_type: 'G', ram_size: '8 GB', resolution: '1x1', refresh_rate: '60 Hz', root_status: false });
  const app = (pkg, name) => ({ package_name: pkg, app_name: name, cpu_usage: 1, memory_mb: 100, process_count: 1, is_foreground: true, is_system: false });
  window.__TAVRIN_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push([cmd, args && args.serial]);
      switch (cmd) {
        case 'get_devices': return Promise.resolve(['PHONE_A', 'PHONE_B']);
        case 'get_device_info': return Promise.resolve(info(args.serial));
        case 'overlay_status': return Promise.resolve({ installed: true, permission_granted: true, running: false, message: '' });
        case 'overlay_start': return Promise.resolve({ installed: true, permission_granted: true, running: true, message: '' });
        case 'is_monitoring': return Promise.resolve(false);
        case 'get_running_apps':
          if (args.serial === 'PHONE_A') return new Promise((r) => { held.appsA = () => r([app('com.a.game', 'A游戏')]); });
          return Promise.resolve([app('com.b.game', 'B游戏')]);
        case 'get_history_update':
          return Promise.resolve({ context: null, status: { run_id: '', phase: '', message: '', last_sample_at: 0 }, tags: [], metrics: [], reset: false, total: 0 });
        default: return Promise.resolve(null);
      }
    },
    listen() { return Promise.resolve(() => {}); },
    saveDialog: () => Promise.resolve(null), writeTextFile: () => Promise.resolve(), writeFile: () => Promise.resolve(),
    window: { minimize: () => Promise.resolve(), toggleMaximize: () => { calls.push(['toggle_maximize']); return Promise.resolve(); },
      close: () => Promise.resolve(), startDragging: () => { calls.push(['start_dragging']); return Promise.resolve(); },
      isMaximized: () => Promise.resolve(false) },
  };
})();`;

test('pressing free space of the top bar moves the window; a double click maximizes it', async () => {
  const page = await suite.context.newPage();
  await page.addInitScript(TWO_PHONES_BRIDGE);
  await page.goto(`${suite.server.url}/`);
  await page.getByText('PHONE_A').first().waitFor();
  const bar = await page.locator('.topbar').boundingBox();
  const x = bar.x + bar.width / 2;
  const y = bar.y + bar.height / 2;
  const windowCalls = () => page.evaluate(() => window.__calls.map(([c]) => c).filter((c) => c === 'start_dragging' || c === 'toggle_maximize'));
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForFunction(() => window.__calls.some(([c]) => c === 'start_dragging'));
  await page.mouse.dblclick(x, y);
  await page.waitForFunction(() => window.__calls.some(([c]) => c === 'toggle_maximize'));
  // The second press of the double click does not start another drag.
  assert.deepEqual(await windowCalls(), ['start_dragging', 'start_dragging', 'toggle_maximize']);
  await page.close();
});

test('switching phones stops the old overlay first and drops the old phone\'s late app list', async () => {
  const page = await suite.context.newPage();
  await page.addInitScript(TWO_PHONES_BRIDGE);
  await page.goto(`${suite.server.url}/`);
  await page.getByText('PHONE_A').first().waitFor();
  assert.equal(await page.locator('.device-item[data-selected]').count(), 0, 'two phones: none picked by itself');
  await page.locator('.device-item', { hasText: 'PHONE_A' }).click();
  // The stored wish brings the overlay back on the chosen phone without a click.
  await page.getByText('已连接，等待采样').waitFor();
  await page.locator('.app-picker-trigger').click();
  await page.waitForFunction(() => window.__calls.some(([c, s]) => c === 'get_running_apps' && s === 'PHONE_A'));
  await page.keyboard.press('Escape');
  await page.locator('.device-item', { hasText: 'PHONE_B' }).click();
  await page.getByText('M-PHONE_B').first().waitFor();
  const calls = await page.evaluate(() => window.__calls.map(([c, s]) => `${c}:${s ?? ''}`));
  const stopOld = calls.indexOf('overlay_stop:PHONE_A');
  assert.ok(stopOld >= 0, 'the overlay on the old phone is stopped');
  assert.ok(stopOld < calls.indexOf('get_device_info:PHONE_B'), 'before the new phone loads');
  await page.locator('.app-picker-trigger').click();
  await page.getByText('B游戏').waitFor();
  await page.evaluate(() => window.__release('appsA'));
  await page.waitForTimeout(300);
  assert.equal(await page.getByText('A游戏').count(), 0, 'the late list of the old phone is dropped');
  assert.ok(await page.getByText('B游戏').isVisible());
  await page.close();
});

// A stand-in bridge that serves a long run: measures what a sample and a poll cost the page.
const BIG_RUN_BRIDGE = `
(() => {
  const N = 100000, t0 = Date.now() - N * 1000;
  const sample = (i) => ({ run_id: 'big', timestamp: t0 + i * 1000, fps: 58 + (i % 7), fps_basis: 'presentation',
    metric_validity: { fps: true }, cpu_usage: 30 + (i % 20), mem_used: 4194304, bat_temp: 35, cpu_freqs: [1, 2, 3, 4],
    cpu_max_freqs: [10, 10, 20, 20], cpu_core_usages: [10, 20, 30, 40], jank: 0, power_mw: 2500 });
  const all = Array.from({ length: N }, (_, i) => sample(i));
  const handlers = {};
  let total = N;
  window.__bigRun = { pollResolvedAt: 0, emit(i) { const s = sample(i); all.push(s); total = all.length; (handlers['metrics-update'] || []).forEach((h) => h({ event: 'metrics-update', payload: s })); } };
  window.__TAVRIN_BRIDGE__ = {
    invoke(cmd, args) {
      const status = { run_id: 'big', phase: 'running', message: '', last_sample_at: all[all.length - 1].timestamp };
      if (cmd === 'get_history_update') {
        const from = args.runId === 'big' ? args.from : 0;
        const reply = { context: null, status, tags: [], metrics: all.slice(from), reset: args.runId !== 'big', total };
        return new Promise((r) => setTimeout(() => { window.__bigRun.pollResolvedAt = performance.now(); r(reply); }, 0));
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
})();`;

test('a 100,000-sample history stays responsive (figures printed, not asserted)', async () => {
  const page = await suite.context.newPage();
  await page.addInitScript(BIG_RUN_BRIDGE);
  await page.goto(`${suite.server.url}/`);
  await page.waitForFunction(() => document.querySelector('[data-testid=footer-samples]')?.textContent === '数据: 100000', null, { timeout: 30000 });
  // Inside the window the preview label is gone and the window buttons are there.
  assert.equal(await page.getByText('界面预览').count(), 0);
  assert.equal(await page.locator('.window-buttons button').count(), 3);
  const figures = await page.evaluate(async () => {
    // A sample moves the elapsed time of the status strip; a poll moves the footer's count.
    const changed = (selector) => new Promise((resolve, reject) => {
      const el = document.querySelector(selector);
      const mo = new MutationObserver(() => { mo.disconnect(); resolve(performance.now()); });
      mo.observe(el, { childList: true, characterData: true, subtree: true });
      setTimeout(() => { mo.disconnect(); reject(new Error(`no change of ${selector}`)); }, 10000);
    });
    const renders = [];
    for (let i = 0; i < 20; i++) {
      const done = changed('[data-testid=elapsed]');
      const t = performance.now();
      window.__bigRun.emit(100000 + i);
      renders.push((await done) - t);
      await new Promise((r) => setTimeout(r, 30));
    }
    // The next poll brings the 20 new samples: time from its reply to the page showing them.
    const end = await changed('[data-testid=footer-samples]');
    const merge = end - window.__bigRun.pollResolvedAt;
    renders.sort((a, b) => a - b);
    return { median: renders[10], worst: renders[19], merge };
  });
  console.log(`metrics-update render with 100000 samples: median ${figures.median.toFixed(2)} ms, worst ${figures.worst.toFixed(2)} ms`);
  console.log(`history poll merge with 100000 samples: ${figures.merge.toFixed(2)} ms`);
  await page.close();
});
