import { describe, expect, it } from 'vitest';
import { unzipSync, strFromU8 } from 'fflate';
import { fixedDecimal, roundDecimal } from './decimal';
import { buildContextRows, buildDataRows, buildMetricsCsv, buildSummaryRows, buildTagRows, EXPORT_COLUMNS, quoteCsvCell } from './exportFormat';
import { runExportJob } from './exportJob';
import { exportCurrentRun, runExport, WORKER_FAILED, WRONG_KIND } from './exportRun';
import type { ExportDeps } from './exportRun';
import type { PerformanceMetrics } from './types';

describe('fixedDecimal rounds the decimal value as written', () => {
  it.each([
    [1.005, 2, '1.01'], [1.005, 0, '1'], [2.5, 0, '3'], [-2.5, 0, '-3'], [59, 1, '59.0'],
    [0.05, 1, '0.1'], [-0.04, 1, '0.0'], [9.995, 2, '10.00'], [99.95, 1, '100.0'], [1e-7, 2, '0.00'],
    [5e-7, 6, '0.000001'], [1.5e21, 0, '1500000000000000000000'], [123.456, 2, '123.46'], [0, 2, '0.00'],
    [NaN, 1, ''], [Infinity, 1, ''], [null, 1, ''], ['5', 1, ''],
  ])('%s with %i decimals is %j', (v, d, text) => {
    expect(fixedDecimal(v, d)).toBe(text);
  });
  it('gives the number of that text', () => {
    expect(roundDecimal(1.005, 2)).toBe(1.01);
    expect(roundDecimal(undefined, 2)).toBeNull();
  });
});

const validSample: PerformanceMetrics = {
  timestamp: 1714536000000, fps: 59.95, source_fps: 30.04, render_fps: 60.04, display_fps: 120, fps_basis: 'presentation',
  metric_validity: { fps: true, source_fps: true, wasted_render_rate: true, source_frame_time: true },
  frame_interpolated: true, frame_interpolation_ratio: 2, frame_interpolation_confidence: 0.876, target_fps: 60,
  current_refresh_rate: 120, wasted_render_rate: 1.005, overrendering: true, fps_1pct_low: 45.25, source_frame_time: 33.335,
  frame_time: 16.675, jank: 2, cpu_usage: 42.25, app_cpu_usage: 12.5, cpu_clock: 2419200, gpu_usage: 33.33, gpu_clock: 585.5,
  mem_used: 4194304, app_mem: 524800, power_mw: 1234.56, plugged: false, net_rx_speed: 12.5, net_tx_speed: 3.4, bat_level: 87,
  bat_temp: 31.25, warmup: false, monitored_app: 'com.a,"b"', actual_interval_secs: 1.002,
};
const invalidFps: PerformanceMetrics = {
  ...validSample, metric_validity: { fps: false }, frame_interpolation_ratio: 0, plugged: true,
};
const warmupOld: PerformanceMetrics = {
  timestamp: 1714536001000, fps: 20, fps_basis: undefined, cpu_usage: 10, cpu_clock: 1000000, mem_used: 2048,
  bat_level: 50, bat_temp: 30, current_refresh_rate: 60, target_fps: 60, net_rx_speed: 0, net_tx_speed: 0, warmup: true,
  source_fps: 20, frame_interpolation_ratio: 0, actual_interval_secs: 0,
};
const oldRecord: PerformanceMetrics = { ...warmupOld, warmup: undefined, monitored_app: undefined };

describe('CSV', () => {
  it('has the byte-order mark, 32 titles and CRLF after every row, the last included', () => {
    const text = buildMetricsCsv([validSample]);
    expect(text.startsWith('\uFEFF时间戳,FPS,源FPS（估算）,')).toBe(true);
    expect(EXPORT_COLUMNS).toHaveLength(32);
    const lines = text.slice(1).split('\r\n');
    expect(lines).toHaveLength(3);
    expect(lines[2]).toBe('');
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
  });
  it.each([
    ['plain', 'plain'], ['a,b', '"a,b"'], ['say "hi"', '"say ""hi"""'], ['a\nb', '"a\nb"'], ['a\rb', '"a\rb"'], ['', ''],
  ])('quotes %j as %j', (cell, out) => expect(quoteCsvCell(cell)).toBe(out));
  it('writes the cells of a valid, an invalid-FPS and a warm-up sample', () => {
    const rows = buildMetricsCsv([validSample, invalidFps, warmupOld, oldRecord]).slice(1).split('\r\n');
    expect(rows[1]).toBe('1714536000000,60.0,30.0,60.0,120.0,疑似插帧 · 约 2.0x,2.00,88,60.0,120.0,1.0,是,45.3,33.34,16.68,2,42.3,12.5,2419,33.3,586,4096,513,1235,13,3,87,31.3,正式,"com.a,""b""",1.002,呈现 FPS');
    // Invalid fps: columns 2-9 and 11-16 blank; refresh rate, CPU, memory, network kept; plugged power blank.
    expect(rows[2]).toBe('1714536000000,,,,,,,,,120.0,,,,,,,42.3,12.5,2419,33.3,586,4096,513,,13,3,87,31.3,正式,"com.a,""b""",1.002,呈现 FPS');
    expect(rows[3]).toBe('1714536001000,20.0,20.0,,,旧记录：识别未验证,1.00,0,60.0,60.0,,,,,,,10.0,,1000,,,2,,,0,0,50,30.0,预热,,,FPS（旧口径）');
    expect(rows[4].split(',')[28]).toBe('未记录');
  });
});

describe('workbook rows', () => {
  it('数据 keeps ISO time, rounded numbers and the unrounded GPU and power', () => {
    const [head, row, bad] = buildDataRows([validSample, invalidFps]);
    expect(head[0]).toBe('时间（UTC，毫秒）');
    expect(head.slice(1)).toEqual(EXPORT_COLUMNS.slice(1).map((c) => c.title));
    expect(row.slice(0, 4)).toEqual(['2024-05-01T04:00:00.000Z', 60, 30, 60]);
    expect(row[6]).toBe(2);
    expect(row[13]).toBe(33.34);
    expect([row[19], row[20], row[23]]).toEqual([33.33, 585.5, 1234.56]);
    expect(row[22]).toBe(513);
    expect(bad.slice(1, 9)).toEqual(['', '', '', '', '', '', '', '']);
    expect(bad[23]).toBe('');
  });
  it('汇总 guards frame rows with "--" when fps counted nothing, and keeps CPU rows', () => {
    const summary = {
      samples: 10, fps_basis: 'presentation', fps_avg: 59.95, fps_min: 1.005, render_fps_avg: 60, display_fps_avg: 120,
      source_fps_avg: 30, wasted_render_rate_avg: 2, wasted_render_rate_max: 5, overrender_samples: 3, fps_1pct_low: 40,
      fps_low_method: 'present_frame', source_frame_time_avg: 33.3, frame_time_avg: 16.67, jank_total: 4, stutter: 1.25,
      cpu_avg: 40.04, cpu_max: 90, app_cpu_avg: 10, app_mem_avg: 102400, app_mem_max: 204800, cpu_temp_max: 50,
      bat_temp_max: 33, power_avg: 1500.5, power_valid_samples: 0, net_rx_avg: 10.5, net_tx_avg: 1.4,
      metric_samples: { fps: 10, app_mem: 0, wasted_render_rate: 10, source_fps: 0 },
    };
    const rows = buildSummaryRows(summary);
    expect(rows).toHaveLength(32);
    const byLabel = new Map(rows.map((r) => [r[0], r[1]]));
    expect(byLabel.get('平均呈现 FPS')).toBe(60);
    expect(byLabel.get('最低呈现 FPS')).toBe(1);
    expect(byLabel.get('平均源FPS（估算）')).toBe('--');
    expect(byLabel.get('插帧采样数')).toBe(0);
    expect(byLabel.get('呈现 1% Low Avg FPS')).toBe(40);
    expect(byLabel.get('应用内存均值(MB)')).toBe('--');
    expect(byLabel.get('平均功耗(mW)')).toBe('--');
    expect(byLabel.get('功耗有效覆盖率(%)')).toBe('未记录');
    expect(byLabel.get('卡顿率(%)')).toBe(1.3);

    const noFps = new Map(buildSummaryRows({ ...summary, fps_low_method: undefined, metric_samples: { fps: 0 } }).map((r) => [r[0], r[1]]));
    for (const label of ['平均呈现 FPS', '平均呈现请求速率(/s)', '平均无效渲染率(%)', '持续超刷采样数', '平均源帧间隔估算(ms)', 'Jank总数', '1% Low Avg FPS']) {
      expect(noFps.get(label)).toBe('--');
    }
    expect(noFps.get('1% Low 口径')).toBe('旧记录未标注');
    expect(noFps.get('CPU平均(%)')).toBe(40);
    expect(noFps.get('平均下行(KB/s)')).toBe(11);
  });
  it('测试条件 with and without a context; 标签 with ISO times', () => {
    expect(buildContextRows(null)).toEqual([['测试条件', '旧跑次未记录']]);
    const rows = buildContextRows({
      id: 'r1', started_at: 1, device: { model: 'Pixel', serial: 'S1', android_version: '14', root_status: false },
      target_app: '', app_version: '', interval_secs: 1, collector: 'shell', brightness: 100, brightness_max: 255,
      refresh_rate: 120, plugged: true,
    });
    expect(rows).toEqual([
      ['测试条件', '开始采集时的值'], ['跑次 ID', 'r1'], ['设备', 'Pixel'], ['序列号', 'S1'], ['Android', '14'],
      ['应用', '自动跟随前台'], ['应用版本', '未记录'], ['预热时长(s)', 0], ['正式时长(s)，0 为不限', 0], ['采样间隔(s)', 1],
      ['采集方式', 'shell'], ['Root', '否'], ['亮度', '100/255'], ['刷新率(Hz)', 120], ['插电', '是'],
    ]);
    expect(buildTagRows([{ id: '1', name: '开始', timestamp: 1714537800000 }])).toEqual([['标签', '时间（UTC，毫秒）'], ['开始', '2024-05-01T04:30:00.000Z']]);
  });
});

describe('workbook file', () => {
  const sheetNames = (bytes: Uint8Array) => {
    const files = unzipSync(bytes);
    return [...strFromU8(files['xl/workbook.xml']).matchAll(/<sheet name="([^"]+)"/g)].map((m) => m[1]);
  };
  it('has three sheets without tags and four with, and the same job gives the same bytes', async () => {
    const job = { kind: 'xlsx' as const, metrics: [validSample], summary: {}, tags: [], context: null };
    const a = await runExportJob(job);
    const b = await runExportJob(structuredClone(job));
    if (!a.ok || a.kind !== 'xlsx' || !b.ok || b.kind !== 'xlsx') throw new Error('no workbook');
    expect(sheetNames(a.buffer)).toEqual(['汇总', '数据', '测试条件']);
    expect(Buffer.from(a.buffer).equals(Buffer.from(b.buffer))).toBe(true);
    const withTags = await runExportJob({ ...job, tags: [{ id: '1', name: 'a<&>"\u0001', timestamp: 0 }] });
    if (!withTags.ok || withTags.kind !== 'xlsx') throw new Error('no workbook');
    expect(sheetNames(withTags.buffer)).toEqual(['汇总', '数据', '测试条件', '标签']);
    // Text is escaped and a control character XML cannot hold is dropped.
    expect(strFromU8(unzipSync(withTags.buffer)['xl/worksheets/sheet4.xml'])).toContain('>a&lt;&amp;&gt;&quot;</t>');
  });
});

type Answerable = { onmessage: ((e: MessageEvent) => void) | null; onerror: ((e: ErrorEvent) => void) | null };
function fakeWorker(answer: (w: Answerable) => void) {
  const w = {
    onmessage: null as ((e: MessageEvent) => void) | null,
    onerror: null as ((e: ErrorEvent) => void) | null,
    terminated: false,
    postMessage: () => queueMicrotask(() => answer(w)),
    terminate: () => { w.terminated = true; },
  };
  return w;
}

describe('runExport', () => {
  const job = { kind: 'csv' as const, metrics: [validSample] };
  it.each([
    ['an error without a message', (w: Answerable) => w.onerror?.({ message: '' } as ErrorEvent), WORKER_FAILED],
    ['an error with one', (w: Answerable) => w.onerror?.({ message: 'boom' } as ErrorEvent), 'boom'],
    ['ok false', (w: Answerable) => w.onmessage?.({ data: { ok: false, message: 'bad' } } as MessageEvent), 'bad'],
  ])('fails on %s and ends the worker', async (_n, answer, message) => {
    const w = fakeWorker(answer);
    await expect(runExport(job, { startWorker: () => w, buildOnPage: async () => { throw new Error('unused'); } })).rejects.toThrow(message);
    expect(w.terminated).toBe(true);
  });
  it('builds on the page without workers', async () => {
    const r = await runExport(job, { startWorker: () => null, buildOnPage: runExportJob });
    expect(r.kind).toBe('csv');
  });
});

describe('exportCurrentRun', () => {
  function deps(over: Partial<ExportDeps> = {}) {
    const log: string[] = [];
    const d: ExportDeps = {
      invoke: async <T>(cmd: string) => {
        log.push(cmd);
        if (cmd === 'get_run_snapshot') return { context: null, metrics: [], tags: [], summary: null } as T;
        return [validSample] as T;
      },
      chooseSavePath: async () => '/tmp/out',
      writeText: async (p) => { log.push(`text ${p}`); },
      writeBytes: async (p) => { log.push(`bytes ${p}`); },
      run: async (j) => (await runExportJob(j)) as never,
      notify: (t, k) => { log.push(`${k}: ${t}`); },
      report: (a, e) => { log.push(`report ${a} ${String(e)}`); },
      ...over,
    };
    return { d, log };
  }
  it('a cancelled dialog fetches and says nothing', async () => {
    const { d, log } = deps({ chooseSavePath: async () => null });
    await exportCurrentRun('csv', d);
    expect(log).toEqual([]);
  });
  it('Excel falls back to the history when the snapshot has no samples', async () => {
    const { d, log } = deps();
    await exportCurrentRun('xlsx', d);
    expect(log).toEqual(['get_run_snapshot', 'get_metrics_history', 'bytes /tmp/out', 'success: Excel 已导出 1 条数据']);
  });
  it('no samples is an info, a result of the other kind a failure', async () => {
    const empty = deps({ invoke: async <T>() => [] as T });
    await exportCurrentRun('csv', empty.d);
    expect(empty.log).toEqual(['info: 暂无数据可导出']);
    const wrong = deps({ run: async () => ({ ok: true, kind: 'xlsx', buffer: new Uint8Array() }) });
    await exportCurrentRun('csv', wrong.d);
    expect(wrong.log.slice(1)).toEqual([`report 导出 CSV Error: ${WRONG_KIND}`, `error: 导出 CSV 失败: ${WRONG_KIND}`]);
  });
});
