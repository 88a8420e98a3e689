// The phone overlay through the real program and the simulated phone (its overlay app installed,
// permission granted): tick overlay metrics in the side panel, start the overlay, then start, tag
// and stop a run from the phone, and find the record with the phone's tag. Keeps screenshots of
// the panel during the linked run.
//
//   node --experimental-websocket overlay_road.mjs <tavrin executable> <source dir> <artefacts dir>
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeLog, sleep, startPhone, until } from './harness.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);
const log = makeLog('overlay-road');

async function phoneLines(ctx) {
  return (await ctx.phone({ op: 'overlay_lines' })).lines ?? [];
}

/** Waits for the phone's status lines to carry the desktop's answer to request `id`. */
function answerOnPhone(ctx, id) {
  return until(`the answer to ${id} on the phone`, async () => {
    for (const line of (await phoneLines(ctx)).reverse()) {
      if (!line.startsWith('{')) continue;
      const st = JSON.parse(line);
      if (st.result && st.result.id === id) return st.result;
    }
    return null;
  }, 60_000);
}

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const ctx = await launch(program, sourceDir, log, async (c) => {
    await c.phone({ op: 'install', package: 'com.tavrin.overlay', version_name: '1.0.6', version_code: 6 });
    await c.phone({ op: 'appops', package: 'com.tavrin.overlay', mode: 'allow' });
  });
  const { page, serial } = ctx;
  try {
    await page.click('button[aria-label="刷新设备"]');
    await until('the phone in the device list', () => page.eval(`document.body.innerText.includes(${JSON.stringify(serial)})`));
    if (!(await page.eval(`!!document.querySelector('.device-item[data-selected]')`))) await page.click('.device-item', serial);
    await until('the overlay section ready', () => page.eval(`document.querySelector('.overlay-place')?.textContent.includes('组件已就绪')`));

    // Choose what the phone shows: add CPU频率 and Jank, drop 呈现请求速率.
    await page.click('.overlay-place button', '配置显示指标');
    await until('the drawer to settle', async () => {
      if (!(await page.eval(`!!document.querySelector('.tv-drawer:not([data-entering])')`))) return false;
      const a = await page.centre('.tv-drawer-footer button', '完成');
      await sleep(200);
      const b = await page.centre('.tv-drawer-footer button', '完成');
      return a && b && a.x === b.x && a.y === b.y;
    });
    for (const [label, flipped] of [['显示悬浮窗指标：CPU频率', '隐藏悬浮窗指标：CPU频率'],
      ['显示悬浮窗指标：Jank', '隐藏悬浮窗指标：Jank'], ['隐藏悬浮窗指标：呈现请求速率', '显示悬浮窗指标：呈现请求速率']]) {
      await page.click(`[aria-label="${label}"]`);
      await until(`${flipped}`, () => page.eval(`!!document.querySelector('[aria-label="${flipped}"]')`), 10_000);
    }
    await until('the count to read 11/19', () => page.eval(`document.querySelector('.overlay-place')?.textContent.includes('配置显示指标 11/19')`));
    await page.screenshot(join(artefactsDir, 'overlay-metrics-drawer.png'));
    await page.click('.tv-drawer-footer button', '完成');
    const stored = await page.eval(`JSON.parse(localStorage.getItem('tv_overlaySel'))`);
    if (stored.cpufreq !== true || stored.jank !== true || stored.renderfps !== false) throw new Error(`tv_overlaySel ${JSON.stringify(stored)}`);

    await page.click('.overlay-place button', '开启悬浮窗');
    await until('the overlay linked', () => page.eval(`document.querySelector('.overlay-place')?.textContent.includes('已连接，等待采样')`), 60_000);
    if ((await page.eval(`localStorage.getItem('tv_overlayWanted')`)) !== 'true') throw new Error('tv_overlayWanted not set by the start');
    const first = (await phoneLines(ctx))[0];
    if (first !== 'TAVRIN 已连接;;点 ▶ 开始 采集后显示数据') throw new Error(`first line ${first}`);
    log('overlay linked');

    // Start from the phone.
    await ctx.phone({ op: 'overlay_command', id: 'e2e-start', action: 'start' });
    await until('the run to collect', () => page.eval(`document.querySelector('.phase-label')?.textContent === '正式采集'`), 120_000);
    const started = await answerOnPhone(ctx, 'e2e-start');
    if (!started.success || started.message !== '测试已开始') throw new Error(`start answer ${JSON.stringify(started)}`);
    const metricLine = await until('a metric line with the chosen metrics', async () =>
      (await phoneLines(ctx)).find((l) => l.includes('CPU频率 ') && l.includes(';;Jank ')), 60_000);
    if (metricLine.includes('呈现请求')) throw new Error(`an unticked metric was sent: ${metricLine}`);
    log('phone line:', metricLine);
    await until('the panel to show the push', () => page.eval(`document.querySelector('.overlay-place')?.textContent.includes('正在推送实时数据')`));
    await page.screenshot(join(artefactsDir, 'overlay-linked-run.png'));
    const side = await page.eval(`(() => { const r = document.querySelector('.overlay-place').getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height }; })()`);
    const clip = await page.send('Page.captureScreenshot', { format: 'png', clip: { ...side, scale: 2 } });
    writeFileSync(join(artefactsDir, 'overlay-panel.png'), Buffer.from(clip.data, 'base64'));

    // Tag from the phone, then a tag request repeated by the phone is carried out once.
    await ctx.phone({ op: 'overlay_command', id: 'e2e-tag', action: 'tag' });
    const tagged = await answerOnPhone(ctx, 'e2e-tag');
    if (!tagged.success || tagged.message !== '已添加场景标记') throw new Error(`tag answer ${JSON.stringify(tagged)}`);
    await ctx.phone({ op: 'overlay_command', id: 'e2e-tag', action: 'tag' });
    await ctx.phone({ op: 'overlay_command', id: 'e2e-start-2', action: 'start' });
    const refused = await answerOnPhone(ctx, 'e2e-start-2');
    if (refused.success || refused.message !== '请先在电脑选择设备，且不要重复开始') throw new Error(`second start ${JSON.stringify(refused)}`);

    // Stop from the phone and find the record with the phone's tag.
    await ctx.phone({ op: 'overlay_command', id: 'e2e-stop', action: 'stop' });
    await until('the run to stop', () => page.eval(`document.querySelector('.phase-label')?.textContent === '已停止'`), 60_000);
    const stopped = await answerOnPhone(ctx, 'e2e-stop');
    if (!stopped.success || stopped.message !== '测试已停止') throw new Error(`stop answer ${JSON.stringify(stopped)}`);
    const sessions = join(ctx.home, 'TAVRIN_Reports', 'sessions');
    const record = await until('the saved record with the phone tag', () => {
      if (!existsSync(sessions)) return null;
      for (const f of readdirSync(sessions).filter((n) => n.endsWith('.tvr'))) {
        const rec = JSON.parse(readFileSync(join(sessions, f), 'utf8'));
        if ((rec.tags ?? []).some((t) => t.name === '手机快速标记')) return { file: f, rec };
      }
      return null;
    }, 60_000);
    // Alert rules may add tags of their own; the phone's tag is there exactly once.
    const phoneTags = record.rec.tags.filter((t) => t.name === '手机快速标记').length;
    if (phoneTags !== 1) throw new Error(`the phone's tag is in the record ${phoneTags} times: a repeated request was carried out again`);
    log(`record ${record.file}: ${record.rec.metrics.length} samples, tags ${JSON.stringify(record.rec.tags.map((t) => t.name))}`);

    // A second phone: choosing it stops the overlay on the first (its forward goes) and, as the
    // tester wants the overlay, starts it on the second without a click.
    const other = await startPhone(ctx.env, sourceDir);
    await other.phone({ op: 'install', package: 'com.tavrin.overlay', version_name: '1.0.6', version_code: 6 });
    await other.phone({ op: 'appops', package: 'com.tavrin.overlay', mode: 'allow' });
    await page.click('button[aria-label="刷新设备"]');
    await until('the second phone listed', () => page.eval(`document.querySelectorAll('.device-item').length === 2`));
    await page.click('.device-item', other.serial);
    await until('the overlay restored on the second phone', async () => {
      const fw = ctx.adb(['forward', '--list']).stdout.trim().split('\n').filter(Boolean);
      return fw.length === 1 && fw[0].startsWith(`${other.serial} `) &&
        (await page.eval(`document.querySelector('.overlay-place')?.textContent.includes('已连接，等待采样')`));
    }, 60_000);
    const otherFirst = (await other.phone({ op: 'overlay_lines' })).lines[0];
    if (otherFirst !== 'TAVRIN 已连接;;点 ▶ 开始 采集后显示数据') throw new Error(`second phone's first line ${otherFirst}`);
    const firstCount = (await phoneLines(ctx)).length;
    await sleep(2500);
    if ((await phoneLines(ctx)).length !== firstCount) throw new Error('the first phone still gets lines after the switch');
    log('device switch moved the overlay to', other.serial);
    // A request from the phone that is no longer linked never arrives; the linked one's does.
    await other.phone({ op: 'overlay_command', id: 'e2e-tag-idle', action: 'tag' });
    const idle = await until('the answer on the second phone', async () => {
      for (const line of ((await other.phone({ op: 'overlay_lines' })).lines ?? []).reverse()) {
        if (line.startsWith('{') && JSON.parse(line).result?.id === 'e2e-tag-idle') return JSON.parse(line).result;
      }
      return null;
    }, 60_000);
    if (idle.success || idle.message !== '请先开始测试') throw new Error(`idle tag answer ${JSON.stringify(idle)}`);

    // Turning the overlay off by hand clears the wish and leaves no forward behind.
    await page.click('.overlay-place button', '关闭悬浮窗');
    await until('the overlay off', () => page.eval(`document.querySelector('.overlay-place')?.textContent.includes('组件已就绪')`));
    if ((await page.eval(`localStorage.getItem('tv_overlayWanted')`)) !== 'false') throw new Error('tv_overlayWanted not cleared by the stop');
    await until('no forward left', () => ctx.adb(['forward', '--list']).stdout.trim() === '', 15_000);
    // Unplugged with the overlay on: once no phone is left to select, the link ends, so the phone
    // coming back gets no more lines until the tester turns the overlay on again.
    await page.click('.overlay-place button', '开启悬浮窗');
    await until('the overlay on again', () => page.eval(`document.querySelector('.overlay-place')?.textContent.includes('已连接，等待采样')`), 60_000);
    await ctx.phone({ op: 'offline' });
    await other.phone({ op: 'offline' });
    await page.click('button[aria-label="刷新设备"]');
    await until('no phone selected', () => page.eval(`!document.querySelector('.device-item[data-selected]') && !document.querySelector('.overlay-place')`), 30_000);
    await other.phone({ op: 'online' });
    await until('the second phone back', () => ctx.adb(['devices']).stdout.includes(`${other.serial}\tdevice`), 30_000);
    const before = (await other.phone({ op: 'overlay_lines' })).lines.length;
    await sleep(3000);
    const after = (await other.phone({ op: 'overlay_lines' })).lines.length;
    if (after !== before) throw new Error(`the unplugged phone's link lived on: ${after - before} more lines`);
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
    log('overlay road passed');
  } catch (e) {
    await page.screenshot(join(artefactsDir, 'overlay-road-failure.png')).catch(() => undefined);
    log('page text at the failure:', await page.eval('document.body.innerText').catch(() => '?'));
    throw e;
  } finally {
    ctx.cleanUp();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[overlay-road] FAILED:', e.message);
  process.exit(1);
});
