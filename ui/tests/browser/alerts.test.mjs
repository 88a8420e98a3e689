// Alerts and the summary page in the browser preview: a rule edited on the alerts page fires on the
// simulated run, shows in the alert bar above every page and in the trigger log, and recovers; the
// summary page reports the simulated run. The page clock is driven by the test, so a minute of
// samples takes a moment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { previewSuite } from './harness.mjs';

const suite = previewSuite();
const { artefacts } = suite;

async function open(query) {
  const page = await suite.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.install();
  await page.goto(`${suite.server.url}/${query}`);
  await page.waitForSelector('.app');
  return { page, errors };
}

/** Waits (by the real clock; the page's is held) until nothing matches: a click's re-render may land after the click returns. */
async function gone(locator, limitMs = 10_000) {
  const end = Date.now() + limitMs;
  while ((await locator.count()) !== 0) {
    if (Date.now() > end) assert.fail(`still shown after ${limitMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function shown(locator, limitMs = 10_000) {
  const end = Date.now() + limitMs;
  while (!(await locator.isVisible())) {
    if (Date.now() > end) assert.fail(`not shown after ${limitMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Advances the page clock a second at a time until `check` holds, at most `limitSecs`. */
async function advanceUntil(page, what, check, limitSecs = 90) {
  for (let i = 0; i < limitSecs; i++) {
    if (await check()) return i;
    await page.clock.runFor(1000);
  }
  throw new Error(`no ${what} within ${limitSecs} simulated seconds`);
}

test('an edited rule fires on the live run, shows in the bar and the log, and recovers', async () => {
  const { page, errors } = await open('?tvMockMetrics&tvMockDevice');
  await page.getByRole('tab', { name: /异常监控/ }).click();
  assert.equal(await page.locator('.alert-item').count(), 4);
  assert.ok(await page.getByText('本次采集还没有触发过告警').isVisible());
  // The simulated CPU swings between about 35 and 49 %: 45 is crossed for a while, then left.
  const row = page.locator('.alert-item', { has: page.getByRole('switch', { name: 'CPU过高已启用' }) });
  await row.getByRole('textbox', { name: '阈值' }).fill('45');
  await row.getByRole('textbox', { name: '阈值' }).press('Tab');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tv_alerts')));
  assert.equal(stored.find((r) => r.id === '1').threshold, 45);

  const bar = page.locator('.alert-bar');
  await advanceUntil(page, 'alert', () => bar.isVisible());
  assert.match(await bar.textContent(), /CPU过高/);
  const entry = page.locator('.alert-log-entry').first();
  assert.equal(await entry.locator('.alert-log-name').textContent(), 'CPU过高');
  assert.match(await entry.locator('.alert-log-value').textContent(), /^(4[5-9]|5\d)\.\d%$/);
  assert.match(await entry.locator('.alert-log-time').textContent(), /^\d\d:\d\d:\d\d$/);
  await page.screenshot({ path: join(artefacts, 'alerts-fired.png') });

  // The bar stands above every page; the preview refuses to save the event, which goes to the log.
  await page.getByRole('tab', { name: /实时监控/ }).click();
  assert.ok(await bar.isVisible());
  await page.getByRole('tab', { name: /异常监控/ }).click();

  await advanceUntil(page, 'recovery', async () => !(await bar.isVisible()));
  assert.equal(await page.locator('.alert-log-entry').count(), 1, 'one entry per activation');
  // Closing the bar empties it only until the next sample.
  await advanceUntil(page, 'second alert', () => bar.isVisible());
  assert.equal(await page.locator('.alert-log-entry').count(), 2);
  await page.getByRole('button', { name: '关闭告警提示' }).click();
  await gone(bar);
  await page.clock.runFor(1000);
  await shown(bar);
  // Deleting the rule empties the bar; clearing the log leaves the rules alone.
  await row.getByRole('button', { name: '删除告警 CPU过高' }).click();
  await gone(bar);
  await page.getByRole('button', { name: '清空触发记录' }).click();
  assert.ok(await page.getByText('本次采集还没有触发过告警').isVisible());
  assert.equal(await page.locator('.alert-item').count(), 3);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the rule editor adds a rule, keeps fields in their bounds, stores empties as defaults, and survives a reload', async () => {
  const { page, errors } = await open('?tvMockDevice');
  // The context's storage still holds the rules of the test before: start from the defaults.
  await page.evaluate(() => localStorage.removeItem('tv_alerts'));
  await page.reload();
  await page.getByRole('tab', { name: /异常监控/ }).click();
  await page.getByRole('button', { name: '新增告警' }).click();
  const row = page.locator('.alert-item').nth(4);
  assert.equal(await row.getByRole('textbox', { name: '告警名称' }).inputValue(), '呈现 FPS告警');
  assert.equal(await row.locator('.alert-direction').textContent(), '低于');
  const field = (name) => row.getByRole('textbox', { name });
  assert.deepEqual(await Promise.all(['阈值', '持续秒数', '恢复差值', '冷却秒数'].map((n) => field(n).inputValue())), ['80', '3', '0', '10']);
  await field('持续秒数').fill('9999');
  await field('持续秒数').press('Tab');
  await field('冷却秒数').fill('');
  await field('冷却秒数').press('Tab');
  await field('恢复差值').fill('-4');
  await field('恢复差值').press('Tab');
  await row.locator('.tv-switch').click();
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('tv_alerts')));
  const rule = (await stored())[4];
  assert.equal(rule.duration_secs, 600);
  assert.equal(rule.cooldown_secs, 10);
  assert.equal(rule.recovery_margin ?? 0, 0, 'a negative margin is held at 0');
  assert.equal(await field('恢复差值').inputValue(), '0');
  assert.equal(rule.enabled, false);
  assert.ok(await page.getByRole('switch', { name: '呈现 FPS告警已停用' }).isVisible());
  assert.match(await row.getAttribute('class'), /is-disabled/);
  await page.reload();
  await page.getByRole('tab', { name: /异常监控/ }).click();
  assert.equal(await page.locator('.alert-item').count(), 5);
  assert.equal(await page.locator('.alert-item').nth(4).getByRole('textbox', { name: '持续秒数' }).inputValue(), '600');
  for (const name of ['CPU过高', '温度过高', '内存过高', 'FPS过低', '呈现 FPS告警']) {
    await page.getByRole('button', { name: `删除告警 ${name}` }).click();
  }
  await page.getByText('还没有告警规则，点「新增告警」加一条').waitFor();
  assert.deepEqual(await stored(), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the summary page reports the simulated run and the picker says when there is nothing to compare', async () => {
  const { page, errors } = await open('?tvMockMetrics&tvMockDevice');
  await page.clock.runFor(3000);
  await page.getByRole('tab', { name: /测试汇总/ }).click();
  await page.getByRole('region', { name: '核心测试结果' }).waitFor();
  assert.match(await page.textContent('.summary-line'), /^基于本次采集的 1\d\d 个采样点$/);
  assert.equal(await page.locator('.report-row').count(), 27);
  assert.match(await page.textContent('.report-row[data-key=power_avg]'), /平均功耗2\.\d\dW/);
  // The preview's summary counts no wasted-render samples: those rows read "--".
  assert.equal(await page.textContent('.report-row[data-key=wasted_render_rate_avg] .report-value'), '--');
  await page.getByRole('button', { name: '加载对比跑次' }).click();
  const dialog = page.getByRole('dialog', { name: '选择要对比的跑次' });
  await dialog.getByText('暂无已保存的跑次，先点“保存当前跑次”').waitFor();
  await dialog.getByRole('button', { name: '关闭' }).click();
  assert.equal(await dialog.count(), 0);
  // The charts page shows its own picker: the frame's stays closed there, so one dialog opens.
  await page.getByRole('tab', { name: /曲线图表/ }).click();
  await page.getByRole('button', { name: '加载对比跑次' }).click();
  await dialog.first().waitFor();
  assert.equal(await dialog.count(), 1);
  await dialog.getByRole('button', { name: '关闭' }).click();
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
