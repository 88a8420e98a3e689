// The records road through the real program and the simulated phone, driven through the interface:
// record two runs, see the data page, export the last run as CSV and as Excel through the real save
// path, see the diagnostics of the fall-back, then on the records page find the run, rename it, add a
// note, delete it, undo from the toast, delete it again, restart the program and restore it from the
// banner that survived. Screenshots go to <artefacts>/records-*.png.
//
//   node --experimental-websocket records_road.mjs <tavrin executable> <source dir> <artefacts dir>
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanUp, isolatedEnv, pickPhoneAndForegroundApp, PYTHON, sleep, startPhone, startProgram, until } from './harness.mjs';

const [program, sourceDir, artefactsDir] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'tavrin-records-road-'));
const NEW_NAME = '团战场景 · 高画质';
const NOTE = '室温 25 度，性能模式';

function log(...args) {
  console.log(`[records-road ${new Date().toISOString().slice(11, 19)}]`, ...args);
}

const bodyHas = (page, text) => page.eval(`document.body.innerText.includes(${JSON.stringify(text)})`);
const toast = (page, text) => until(`the toast "${text}"`, () => page.eval(`Array.from(document.querySelectorAll('.tv-toast')).some((t) => t.textContent.includes(${JSON.stringify(text)}))`), 60_000);

async function recordRun(page, seconds) {
  await page.click('.tv-tab', '实时监控');
  await page.click('.run-button', '开始');
  await until('the run to collect', () => page.eval(`document.querySelector('.phase-label')?.textContent === '正式采集'`), 120_000);
  await sleep(seconds * 1000);
  await page.click('.run-button', '停止');
  await until('the run to stop', () => page.eval(`document.querySelector('.phase-label')?.textContent === '已停止'`), 60_000);
}

/** Replaces the text of the focused field as typed text. */
async function typeInto(page, selector, text) {
  await page.click(selector);
  await page.eval(`(() => { const el = document.querySelector(${JSON.stringify(selector)}); el.select(); })()`);
  await page.send('Input.insertText', { text });
}

async function closeWindow(page, child) {
  const gone = new Promise((resolve) => child.once('exit', resolve));
  // The page goes away with the window, so the click's own answer may never come.
  page.click('button[aria-label="关闭窗口"]').catch(() => undefined);
  await Promise.race([gone, sleep(15_000).then(() => { throw new Error('the program did not end after its window closed'); })]);
}

async function main() {
  if (!program || !existsSync(program)) throw new Error(`the program is not built: ${program}`);
  mkdirSync(artefactsDir, { recursive: true });
  const env = await isolatedEnv(work);
  // The save dialog answers a name without its ending; the dialog adds the filter's ending.
  const exportBase = join(work, 'export');
  const saveEnv = { TAVRIN_TEST_SAVE_PATH: exportBase };
  try {
    const { serial } = await startPhone(env, sourceDir);
    let { page, child } = await startProgram(program, env, saveEnv);
    await pickPhoneAndForegroundApp(page, serial);
    await recordRun(page, 2);
    await recordRun(page, 4);
    log('two runs recorded');

    // Data page: counters, the table, the tags; then both exports through the real save path.
    await page.click('.tv-tab', '数据管理');
    const total = await until('the sample count', async () => {
      const n = Number(await page.text('[data-testid=data-total]'));
      return n >= 3 ? n : null;
    });
    await until('the sample table', () => page.eval(`document.querySelectorAll('table[aria-label="采样数据"] tbody tr').length === ${Math.min(total, 100)}`));
    await page.screenshot(join(artefactsDir, 'records-data-page.png'));
    await page.click('.data-actions button', '导出 CSV');
    await toast(page, `CSV 已导出 ${total} 条数据`);
    const csv = readFileSync(`${exportBase}.csv`);
    if (csv[0] !== 0xef || csv[1] !== 0xbb || csv[2] !== 0xbf) throw new Error('the CSV has no byte-order mark');
    const lines = csv.toString('utf8').split('\r\n');
    if (lines.length !== total + 2 || lines[total + 1] !== '') throw new Error(`the CSV has ${lines.length} CRLF-separated parts for ${total} samples`);
    if (!lines[0].startsWith('\uFEFF时间戳,FPS,源FPS（估算）')) throw new Error(`CSV header: ${lines[0].slice(0, 40)}`);
    log(`CSV: ${total} samples, ${csv.length} bytes`);
    // Count the workers the page starts and ends (custom schemes leave no resource timing entries).
    await page.eval(`(() => {
      window.__workers = { started: 0, ended: 0 };
      const Base = window.Worker;
      window.Worker = class extends Base {
        constructor(...a) { super(...a); window.__workers.started++; }
        terminate() { window.__workers.ended++; super.terminate(); }
      };
    })()`);
    await page.click('.data-actions button', '导出 Excel');
    await toast(page, `Excel 已导出 ${total} 条数据`);
    const sheets = spawnSync(PYTHON, ['-c', `import zipfile,re,sys
z = zipfile.ZipFile(sys.argv[1])
print(','.join(re.findall(r'<sheet name="([^"]+)"', z.read('xl/workbook.xml').decode())))`, `${exportBase}.xlsx`], { encoding: 'utf8' });
    if (sheets.stdout.trim() !== '汇总,数据,测试条件') throw new Error(`workbook sheets: ${sheets.stdout} ${sheets.stderr}`);
    const workers = await page.eval('window.__workers');
    if (workers.started !== 1 || workers.ended !== 1) throw new Error(`export workers: ${JSON.stringify(workers)}`);
    log('Excel: sheets', sheets.stdout.trim(), 'built in the export worker');

    // Diagnostics: the run fell back to the shell collector, and the page says so.
    await page.click('.tv-tab', '诊断');
    await until('the diagnostic lines', () => page.eval(`document.querySelectorAll('table[aria-label="诊断信息"] tbody tr').length > 0`));
    await page.screenshot(join(artefactsDir, 'records-diagnostics-page.png'));
    log('diagnostics:', (await page.text('table[aria-label="诊断信息"] tbody tr td:last-child'))?.slice(0, 80));

    // Records page: find the newest run, rename it and add a note.
    await page.click('.tv-tab', '测试记录');
    await until('the two records', () => bodyHas(page, '共 2 条记录，当前显示 2 条'), 30_000);
    await page.screenshot(join(artefactsDir, 'records-list.png'));
    await page.click('.records-table button', '打开详情');
    await until('the record detail', () => bodyHas(page, '历史测试详情 · 查看不会影响当前采集'));
    await page.click('.records-detail-actions button', '编辑名称与备注');
    await typeInto(page, '.records-editor input', NEW_NAME);
    await typeInto(page, '.records-editor textarea', NOTE);
    await until('the counters', () => bodyHas(page, `${NEW_NAME.length} / 120`));
    await page.click('.records-editor button', '保存修改');
    await toast(page, '名称与备注已保存');
    await until('the new name as heading', () => page.eval(`document.querySelector('.records-heading h2')?.textContent === ${JSON.stringify(NEW_NAME)}`));
    await until('the note', () => bodyHas(page, NOTE));
    log('renamed and annotated');
    // The detail shows the whole run's report and its curves in the charts page's archive mode.
    await until('the report and the curves', () => page.eval(`document.body.innerText.includes('整场测试汇总')
      && !!document.querySelector('.records-detail .summary-report') && !!document.querySelector('.records-detail canvas')`), 30_000);
    await page.screenshot(join(artefactsDir, 'records-detail.png'));

    // Delete from the detail, undo from the toast.
    await page.click('.records-detail-actions button', '删除此记录');
    await page.click('.tv-alert-dialog button', '确认删除');
    await toast(page, '测试记录已删除');
    await until('the list with one record', () => bodyHas(page, '共 1 条记录，当前显示 1 条'));
    await until('the undo banner', () => bodyHas(page, `已删除“${NEW_NAME}”，文件保留在本机回收目录。`));
    await page.screenshot(join(artefactsDir, 'records-undo-toast.png'));
    await page.click('.tv-toast-action', '撤销');
    await toast(page, '测试记录已恢复');
    await until('the record back in the list', () => page.eval(`!!document.querySelector(${JSON.stringify(`button[aria-label="删除记录：${NEW_NAME}"]`)})`));
    if (await bodyHas(page, '文件保留在本机回收目录')) throw new Error('the banner stayed after the restore');
    log('deleted and undone');

    // Delete again from the list, then restart: the banner still offers the restore.
    await page.click(`button[aria-label="删除记录：${NEW_NAME}"]`);
    log('delete pressed in the list');
    await page.click('.tv-alert-dialog button', '确认删除');
    log('deletion confirmed');
    await until('the undo banner', () => bodyHas(page, `已删除“${NEW_NAME}”`));
    await sleep(1500);
    await closeWindow(page, child);
    ({ page, child } = await startProgram(program, env, saveEnv));
    await page.click('.tv-tab', '测试记录');
    await until('the banner after the restart', () => bodyHas(page, `已删除“${NEW_NAME}”，文件保留在本机回收目录。`), 30_000);
    await page.click('.records-undo button', '撤销删除');
    await toast(page, '测试记录已恢复');
    await until('the restored record', () => page.eval(`!!document.querySelector(${JSON.stringify(`button[aria-label="删除记录：${NEW_NAME}"]`)})`));
    await until('both records', () => bodyHas(page, '共 2 条记录'));
    await page.screenshot(join(artefactsDir, 'records-restored.png'));
    if (page.exceptions.length) throw new Error(`page exceptions: ${page.exceptions.join(' | ')}`);
    log('records road passed');
  } finally {
    cleanUp(env, work);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error('[records-road] FAILED:', e.message);
  process.exit(1);
});
