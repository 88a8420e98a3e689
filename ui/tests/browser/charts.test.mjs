// The charts page in Debian's Chromium: range selection by dragging, keyboard reordering, hiding and
// showing charts, screenshots in both themes at the window's default size, and the figures of a
// 100,000-sample run (printed, not asserted).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { previewSuite } from './harness.mjs';
import { BIG_RUN_BRIDGE, MEASURE_CHARTS, printFigures } from './chartsMeasure.mjs';

const suite = previewSuite();
const { artefacts } = suite;
const WINDOW = { width: 1200, height: 800 };

/** The simulated run on the charts page, its first cards drawn. */
async function openCharts({ init, size = WINDOW } = {}) {
  const page = await suite.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (init) await page.addInitScript(init);
  await page.setViewportSize(size);
  await page.goto(`${suite.server.url}/?tvMockMetrics&tvMockDevice`);
  await page.waitForFunction(() => Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '').replace(/\D+/g, '')) >= 121,
    null, { timeout: 10000 });
  await page.getByRole('tab', { name: /曲线图表/ }).click();
  await page.waitForSelector('[data-chart-id=fps][data-active=true] canvas', { timeout: 15000 });
  return { page, errors };
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

test('dragging across a chart selects a range; a short drag keeps it; a double click clears it', async () => {
  const { page, errors } = await openCharts();
  assert.ok(await page.getByText('在任意图表中横向拖拽，查看所选时段均值').isVisible());
  assert.equal(await page.textContent('[data-testid=range-summary] b'), '整场测试');
  await page.locator('[data-chart-id=fps] .tv-chart-box').scrollIntoViewIfNeeded();
  const box = await page.locator('[data-chart-id=fps] .tv-chart-box').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.3, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, y, { steps: 8 });
  await page.mouse.up();
  const chip = page.getByTestId('range-chip');
  await chip.waitFor();
  const text = await chip.textContent();
  assert.match(text, /^\d\d:\d\d–\d\d:\d\d · \d+\.\ds/);
  assert.equal(await page.textContent('[data-testid=range-summary] b'), '所选时段');
  assert.match(await page.textContent('[data-chart-id=cpu] [data-testid=chart-stats]'), /^区间均值 /);
  const formal = Number((await page.textContent('[data-testid=range-summary] span')).replace(/\D+/g, ''));
  assert.ok(formal > 5 && formal < 100, `formal samples in the range: ${formal}`);

  // A press-and-release in place is shorter than 0.05 s: the range stays.
  await page.mouse.click(box.x + box.width * 0.8, y);
  assert.equal(await chip.textContent(), text);
  // A press outside the plot grid (the card's header) starts nothing.
  const head = await page.locator('[data-chart-id=fps] .tv-chart-card-title').boundingBox();
  await page.mouse.move(head.x + 5, head.y + 5);
  await page.mouse.down();
  await page.mouse.move(head.x + 200, head.y + 5, { steps: 4 });
  await page.mouse.up();
  assert.equal(await chip.textContent(), text);

  // Another chart's double click clears it everywhere.
  await page.locator('[data-chart-id=mem]').scrollIntoViewIfNeeded();
  const memBox = await page.locator('[data-chart-id=mem] .tv-chart-box').boundingBox();
  await page.mouse.dblclick(memBox.x + memBox.width / 2, memBox.y + memBox.height / 2);
  await page.getByText('在任意图表中横向拖拽，查看所选时段均值').waitFor();
  assert.equal(await chip.count(), 0);
  assert.ok(memBox.height >= 190);

  // A press on a card far below, never drawn (its chart has no axes yet), selects nothing and throws nothing.
  await page.locator('[data-chart-id=fps]').scrollIntoViewIfNeeded();
  const far = await page.evaluate(() => {
    const card = Array.from(document.querySelectorAll('[data-chart-id][data-active=false]')).pop();
    if (!card) return null;
    const el = card.querySelector('.tv-chart-box');
    const r = el.getBoundingClientRect();
    for (const type of ['pointerdown', 'pointermove', 'pointerup', 'dblclick']) {
      el.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, pointerId: 1, pointerType: 'mouse', isPrimary: true, clientX: r.left + r.width / 2 + (type === 'pointermove' ? 60 : 0), clientY: r.top + r.height / 2 }));
    }
    return card.getAttribute('data-chart-id');
  });
  assert.ok(far, 'a card far from the view');
  assert.equal(await chip.count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a card moves within its group by keyboard, and the order is stored', async () => {
  const { page, errors } = await openCharts();
  const handle = page.locator('[data-chart-id=fps] .tv-drag-handle');
  assert.equal(await handle.getAttribute('aria-label'), '拖拽排序');
  assert.equal(await page.locator('[data-chart-id=cpucores] .tv-drag-handle').getAttribute('aria-label'), '拖拽 CPU 核心趋势排序');
  await handle.focus();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '拖拽排序');
  await page.keyboard.press('Space');
  await page.waitForSelector('[data-chart-id=fps] .tv-drag-handle[aria-pressed=true]');
  await page.keyboard.press('ArrowRight');
  // The neighbour makes room once the dragged card is over it.
  await page.waitForFunction(() => (document.querySelector('[data-chart-id=sourcefps]')?.style.transform ?? '') !== '');
  // Let the moved card settle before dropping it (the sensor measures again after a move).
  await page.waitForTimeout(500);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => {
    const order = JSON.parse(localStorage.getItem('tv_chartOrder'));
    return order.indexOf('fps') > order.indexOf('sourcefps');
  }, null, { timeout: 15000 });
  const order = await stored(page, 'tv_chartOrder');
  assert.deepEqual(order.slice(0, 4), ['cpucores', 'sourcefps', 'fps', 'renderfps']);
  const shown = await page.$$eval('section[aria-label=帧率] [data-chart-id]', (els) => els.map((e) => e.dataset.chartId));
  assert.deepEqual(shown.slice(0, 3), ['sourcefps', 'fps', 'renderfps']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('charts are hidden and shown from the picker; hiding all shows the empty message', async () => {
  const { page, errors } = await openCharts();
  const picker = page.getByRole('button', { name: '选择要显示的图表' });
  assert.match(await picker.textContent(), /显示图表 24\/24/);
  await picker.click();
  await page.getByText('只渲染勾选的图表').waitFor();
  assert.ok(await page.getByRole('button', { name: '全选' }).isDisabled());
  await page.getByRole('checkbox', { name: '隐藏图表：CPU使用率' }).click({ force: true });
  await page.getByRole('checkbox', { name: '显示图表：CPU使用率' }).waitFor();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[data-chart-id=cpu]'));
  assert.match(await picker.textContent(), /显示图表 23\/24/);
  assert.deepEqual(await stored(page, 'tv_hiddenCharts'), ['cpu']);
  await picker.click();
  await page.getByRole('button', { name: '全选' }).click();
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-chart-id=cpu]');
  assert.deepEqual(await stored(page, 'tv_hiddenCharts'), []);
  await page.close();

  // Everything hidden, by a stored list that also holds an unknown id: the empty message.
  const p2 = await suite.context.newPage();
  await p2.setViewportSize(WINDOW);
  await p2.goto(`${suite.server.url}/?tvMockMetrics&tvMockDevice`);
  await p2.waitForSelector('.app');
  const ids = await stored(p2, 'tv_chartOrder');
  await p2.evaluate((list) => localStorage.setItem('tv_hiddenCharts', JSON.stringify(['nonsense', ...list])), ids);
  await p2.reload();
  await p2.getByRole('tab', { name: /曲线图表/ }).click();
  await p2.getByText('所有图表都被隐藏了').waitFor({ timeout: 15000 });
  assert.ok(await p2.getByText('点上方「显示图表」重新勾选要看的指标').isVisible());
  assert.match(await p2.getByRole('button', { name: '选择要显示的图表' }).textContent(), /显示图表 0\/24/);
  await p2.evaluate(() => localStorage.removeItem('tv_hiddenCharts'));
  await p2.close();
  assert.deepEqual(errors, []);
});

test('the charts page in both themes at the window\'s default size (screenshots kept)', async () => {
  for (const theme of ['dark', 'light']) {
    const { page, errors } = await openCharts({ init: `localStorage.setItem('tv-theme', '${theme}')` });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    // A drawn selection and a tag make the shot show areas and markers too.
    await page.getByRole('button', { name: /^标签/ }).click();
    await page.getByRole('button', { name: '添加' }).click();
    const box = await page.locator('[data-testid=run-overview] .tv-chart-box').boundingBox();
    await page.mouse.move(box.x + box.width * 0.55, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.getByTestId('range-chip').waitFor();
    await page.waitForTimeout(2500);
    await page.locator('.content').evaluate((el) => { el.scrollTop = 250; });
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(artefacts, `charts-${theme}.png`) });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a 100,000-sample run on the charts page (figures printed, not asserted)', async () => {
  const page = await suite.context.newPage();
  await page.setViewportSize(WINDOW);
  await page.addInitScript(BIG_RUN_BRIDGE);
  await page.goto(`${suite.server.url}/`);
  const figures = await page.evaluate(`(${MEASURE_CHARTS})()`);
  printFigures('Debian chromium', figures);
  assert.ok(figures.overviewPoints <= 1000, 'the overview stays near 800 points');
  assert.ok(figures.settledCards < figures.cards, 'far cards are not fed');
  await page.close();
});
