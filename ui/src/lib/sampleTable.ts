// The data page's sample table: newest first, 100 rows a page, cells with their warning marks.
import { fixedDecimal } from './decimal';
import { fpsBasisLabel, formatKib, interpolationHint, isFiniteNumber, readValidMetric } from './metrics';
import type { PerformanceMetrics } from './types';

export const TABLE_PAGE_ROWS = 100;
const LOW_FPS = 30;
const HIGH_CPU_PERCENT = 80;

export interface TablePage {
  page: number;
  pages: number;
  /** 1-based numbers counted from the oldest sample. */
  first: number;
  last: number;
  rows: PerformanceMetrics[];
}

export function tablePageCount(total: number): number {
  return Math.max(1, Math.ceil(total / TABLE_PAGE_ROWS));
}

export function tablePage(samples: readonly PerformanceMetrics[], storedPage: number): TablePage {
  const total = samples.length;
  const pages = tablePageCount(total);
  const page = Math.min(Math.max(0, Math.floor(storedPage) || 0), pages - 1);
  const last = total - page * TABLE_PAGE_ROWS;
  const first = Math.max(1, last - TABLE_PAGE_ROWS + 1);
  const rows: PerformanceMetrics[] = [];
  for (let n = last; n >= first; n--) rows.push(samples[n - 1]);
  return { page, pages, first: total === 0 ? 0 : first, last: Math.max(0, last), rows };
}

export function pagerText(p: TablePage, total: number): string {
  const base = `第 ${p.first}–${p.last} 条 / 共 ${total} 条`;
  return p.pages > 1 ? `${base}（第 ${p.page + 1}/${p.pages} 页）` : base;
}

export interface TableCell {
  text: string;
  warn: boolean;
}

const lt = (v: unknown, limit: number) => isFiniteNumber(v) && v < limit;
const shown = (s: PerformanceMetrics, key: string, d: number) => {
  const t = fixedDecimal(readValidMetric(s, key), d);
  return t === '' ? '--' : t;
};
const plain = (v: unknown, d: number, suffix = '') => {
  const t = fixedDecimal(v, d);
  return t === '' ? '--' : `${t}${suffix}`;
};

export function tableHeaders(current: PerformanceMetrics | null): string[] {
  const fps = current && typeof current.fps_basis === 'string' ? fpsBasisLabel(current.fps_basis) : '呈现 FPS';
  return ['时间', fps, '源FPS（估算）', '呈现请求速率', '显示FPS', '插帧', '无效%', '1% Low Avg', '生成ms', '输出ms', 'CPU%', 'MHz', '内存', '电池', '温度'];
}

/** The 14 cells after the time; the marks test the fields as received. */
export function tableCells(s: PerformanceMetrics): TableCell[] {
  const over = s.overrendering === true;
  const sourceOrFps = isFiniteNumber(s.source_fps) && s.source_fps !== 0 ? s.source_fps : s.fps;
  const cpu = s.cpu_usage;
  return [
    { text: shown(s, 'fps', 1), warn: lt(s.fps, LOW_FPS) },
    { text: shown(s, 'source_fps', 1), warn: lt(sourceOrFps, LOW_FPS) },
    { text: shown(s, 'render_fps', 1), warn: over },
    { text: shown(s, 'display_fps', 1), warn: false },
    { text: interpolationHint(s), warn: false },
    { text: shown(s, 'wasted_render_rate', 1), warn: over },
    { text: shown(s, 'fps_1pct_low', 1), warn: lt(s.fps_1pct_low, LOW_FPS) },
    { text: shown(s, 'source_frame_time', 2), warn: false },
    { text: shown(s, 'frame_time', 2), warn: false },
    { text: plain(cpu, 1), warn: isFiniteNumber(cpu) && cpu > HIGH_CPU_PERCENT },
    { text: plain(isFiniteNumber(s.cpu_clock) ? s.cpu_clock / 1000 : null, 0), warn: false },
    { text: formatKib(s.mem_used as number), warn: false },
    { text: isFiniteNumber(s.bat_level) ? `${s.bat_level}%` : '--', warn: false },
    { text: plain(s.bat_temp, 1, '°C'), warn: false },
  ];
}
