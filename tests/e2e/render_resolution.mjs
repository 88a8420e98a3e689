// The render-resolution tool as a tester uses it: with the game in front, open the diagnostics
// tools, detect, read the result panel above the page and its evidence; once the game has left
// the front, the tool refuses with its own text and shows no result.
//
//   node --experimental-websocket render_resolution.mjs <tavrin executable> <source dir> <artefacts dir>
//
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeLog, pickPhoneAndForegroundApp, until } from './harness.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);
const log = makeLog('render-resolution');

async function detect(page) {
  await page.click('.diag-tools-trigger');
  await until('the diagnostics tools', () => page.eval(`!!document.querySelector('.diag-tools-popover')`));
  await page.click('button', '检测分辨率');
  await page.click('.diag-tools-trigger');  // a press outside the menu closes it
  await until('the tools menu to close', () => page.eval(`!document.querySelector('.diag-tools-popover')`));
}

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const app = await launch(program, sourceDir, log);
  const { page } = app;
  try {
    const game = await pickPhoneAndForegroundApp(page, app.serial);
    // The simulated game draws at 0.75 of its 1080 × 2400 screen.
    await detect(page);
    const panel = await until('the result panel', () => page.eval(`document.querySelector('[aria-label="分辨率检测结果"]')?.innerText ?? null`), 60_000);
    for (const want of ['提交缓冲 810×1800', '多次观测一致', '屏幕 1080×2400', '合成阶段放大', `目标 ${game}`]) {
      if (!panel.includes(want)) throw new Error(`the panel lacks "${want}": ${panel}`);
    }
    await page.eval(`document.querySelector('.tv-resolution-evidence').open = true`);
    const evidence = await page.eval(`document.querySelector('.tv-resolution-evidence pre').textContent`);
    if (!evidence.includes('应用提交缓冲：810×1800') || !evidence.includes('图层归属：包名匹配，UID ')) {
      throw new Error(`unexpected evidence: ${evidence}`);
    }
    const shot = join(artefactsDir, 'render-resolution-panel.png');
    await page.screenshot(shot);
    log('result panel', JSON.stringify(panel.split('\n')[0]), 'screenshot', shot);

    // The game leaves the front: a new detection clears the panel and is refused.
    await app.phone({ op: 'foreground', package: 'com.tencent.mm' });
    await detect(page);
    await until('the refusal', () => page.eval(`document.body.innerText.includes('检测失败: 选定应用不在前台，请先打开该应用再检测')`), 60_000);
    if (await page.eval(`!!document.querySelector('[aria-label="分辨率检测结果"]')`)) throw new Error('a refused detection left a panel');
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
    log('render-resolution tool passed');
  } catch (e) {
    await page.screenshot(join(artefactsDir, 'render-resolution-failure.png')).catch(() => {});
    throw e;
  } finally {
    app.cleanUp();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[render-resolution] FAILED:', e.message);
  process.exit(1);
});
