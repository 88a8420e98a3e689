// The workbook and the CSV as LibreOffice reads them: every sheet converted to CSV by a headless
// LibreOffice and compared cell by cell with the rows the builders meant to write.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { buildContextRows, buildDataRows, buildMetricsCsv, buildSummaryRows, buildTagRows, EXPORT_COLUMNS } from '../../src/lib/exportFormat';
import type { Cell, Row } from '../../src/lib/exportFormat';
import { runExportJob } from '../../src/lib/exportJob';
import type { PerformanceMetrics, RunContext, Tag } from '../../src/lib/types';

const SOFFICE = process.env.TAVRIN_SOFFICE || 'soffice';
const work = mkdtempSync(join(tmpdir(), 'tavrin-lo-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

/** Every sheet of `file` as CSV (UTF-8, comma, double quotes), by LibreOffice in a profile of its own. */
function convert(file: string, outDir: string, inFilter: string[] = []): void {
  mkdirSync(outDir, { recursive: true });
  const r = spawnSync(SOFFICE, [
    `-env:UserInstallation=file://${join(work, 'profile')}`, '--headless', '--norestore', ...inFilter,
    '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1',
    '--outdir', outDir, file,
  ], { encoding: 'utf8', timeout: 120_000 });
  if (r.status !== 0) throw new Error(`soffice failed (${r.status}): ${r.stderr}`);
}

function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { cell += '"'; i++; } else if (ch === '"') quoted = false; else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') { row.push(cell); cell = ''; } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      row.push(cell); rows.push(row); row = []; cell = '';
    } else cell += ch;
  }
  if (cell !== '' || row.length > 0) { row.push(cell); rows.push(row); }
  return rows;
}

/** A cell as LibreOffice writes it: numbers compared by value, texts exactly. */
function expectCells(sheet: string, got: string[][], want: readonly Row[]): void {
  expect(got.length, `${sheet}: rows`).toBe(want.length);
  want.forEach((row, r) => {
    row.forEach((cell: Cell, c) => {
      const text = got[r][c] ?? '';
      if (typeof cell === 'number') expect(Number(text), `${sheet} ${r + 1}:${c + 1}`).toBeCloseTo(cell, 10);
      else expect(text, `${sheet} ${r + 1}:${c + 1}`).toBe(cell);
    });
  });
}

const base: PerformanceMetrics = {
  timestamp: 1714536000000, fps: 59.95, source_fps: 30.04, render_fps: 60.04, display_fps: 120, fps_basis: 'presentation',
  metric_validity: { fps: true, source_fps: true, wasted_render_rate: true, source_frame_time: true },
  frame_interpolated: true, frame_interpolation_ratio: 2, frame_interpolation_confidence: 0.876, target_fps: 60,
  current_refresh_rate: 120, wasted_render_rate: 1.005, overrendering: true, fps_1pct_low: 45.25, source_frame_time: 33.335,
  frame_time: 16.675, jank: 2, cpu_usage: 42.25, app_cpu_usage: 12.5, cpu_clock: 2419200, gpu_usage: 33.33, gpu_clock: 585.5,
  mem_used: 4194304, app_mem: 524800, power_mw: 1234.56, plugged: false, net_rx_speed: 12.5, net_tx_speed: 3.4, bat_level: 87,
  bat_temp: 31.25, warmup: false, monitored_app: 'com.tencent.游戏', actual_interval_secs: 1.002,
};
const samples: PerformanceMetrics[] = [
  base,
  { ...base, timestamp: base.timestamp + 1000, metric_validity: { fps: false }, plugged: true, monitored_app: 'a,"b"\nc' },
  { ...base, timestamp: base.timestamp + 2000, warmup: true, fps_basis: undefined, frame_interpolation_ratio: 0 },
];
const context = {
  id: 'run-1', started_at: 1, device: { model: '小米 14', serial: 'SIM1', android_version: '14', root_status: true },
  target_app: 'com.tencent.游戏', app_version: '1.2.3', interval_secs: 0.5, warmup_secs: 30, duration_secs: 600,
  collector: 'shell', brightness: 128, brightness_max: 255, refresh_rate: 120, plugged: false,
} as RunContext;
const tags: Tag[] = [{ id: '1', name: '进入战斗, "团战"', timestamp: base.timestamp + 1500 }];
const summary = {
  samples: 3, fps_basis: 'presentation', fps_avg: 59.95, fps_min: 58.05, render_fps_avg: 60, display_fps_avg: 120,
  source_fps_avg: 30, interpolated_samples: 2, interpolation_ratio_avg: 2, interpolation_confidence_avg: 0.876,
  wasted_render_rate_avg: 1.005, wasted_render_rate_max: 2, overrender_samples: 2, fps_1pct_low: 45.25, fps_low_method: 'present_frame',
  source_frame_time_avg: 33.335, frame_time_avg: 16.675, jank_total: 4, stutter: 0.5, cpu_avg: 42.25, cpu_max: 50, app_cpu_avg: 12.5,
  app_mem_avg: 524800, app_mem_max: 524800, cpu_temp_max: 48.2, bat_temp_max: 31.25, power_avg: 1234.56, power_valid_samples: 2,
  power_coverage: 66.66666666666667, net_rx_avg: 12.5, net_tx_avg: 3.4, metric_samples: { fps: 2, app_mem: 3, cpu_temp: 3 },
};

describe('exports read by LibreOffice', () => {
  it('the workbook has its four sheets with the intended cells', async () => {
    const result = await runExportJob({ kind: 'xlsx', metrics: samples, summary, tags, context });
    if (!result.ok || result.kind !== 'xlsx') throw new Error('no workbook');
    const file = join(work, 'run.xlsx');
    writeFileSync(file, result.buffer);
    const out = join(work, 'xlsx');
    convert(file, out);
    const files = readdirSync(out).sort();
    expect(files).toEqual(['run-数据.csv', 'run-标签.csv', 'run-汇总.csv', 'run-测试条件.csv'].sort());
    const sheet = (name: string) => parseCsv(readFileSync(join(out, `run-${name}.csv`), 'utf8'));
    expectCells('汇总', sheet('汇总'), buildSummaryRows(summary));
    expectCells('数据', sheet('数据'), buildDataRows(samples));
    expectCells('测试条件', sheet('测试条件'), buildContextRows(context));
    expectCells('标签', sheet('标签'), buildTagRows(tags));
  });

  it('the CSV opens with its Chinese headers and quoted cells intact', () => {
    const file = join(work, 'run.csv');
    writeFileSync(file, buildMetricsCsv(samples), 'utf8');
    const out = join(work, 'csv');
    // Headless, LibreOffice reads a CSV in Windows-1252 unless told otherwise; the tester picks
    // UTF-8 in its import dialog. The byte-order mark must not reach the first header.
    convert(file, out, ['--infilter=CSV:44,34,76,1']);
    // One sheet, named by LibreOffice after the file.
    const [only] = readdirSync(out);
    const rows = parseCsv(readFileSync(join(out, only), 'utf8'));
    expect(rows[0]).toEqual(EXPORT_COLUMNS.map((c) => c.title));
    expect(rows).toHaveLength(4);
    expect(rows[2][29]).toBe('a,"b"\nc');
    expect(rows[1][29]).toBe('com.tencent.游戏');
    expect(rows[3][28]).toBe('预热');
  });
});
