import { describe, expect, it } from 'vitest';
import { pagerText, tableCells, tableHeaders, tablePage } from './sampleTable';
import type { PerformanceMetrics } from './types';

const samples = (n: number): PerformanceMetrics[] => Array.from({ length: n }, (_, i) => ({ timestamp: i + 1 }));

describe('sample table pages, newest first', () => {
  it.each([
    [250, 0, 151, 250, '第 151–250 条 / 共 250 条（第 1/3 页）'],
    [250, 2, 1, 50, '第 1–50 条 / 共 250 条（第 3/3 页）'],
    [250, 9, 1, 50, '第 1–50 条 / 共 250 条（第 3/3 页）'],
    [100, 0, 1, 100, '第 1–100 条 / 共 100 条'],
    [101, 1, 1, 1, '第 1–1 条 / 共 101 条（第 2/2 页）'],
  ])('%i samples, page %i: rows %i to %i', (n, page, first, last, text) => {
    const p = tablePage(samples(n), page);
    expect([p.first, p.last]).toEqual([first, last]);
    expect(p.rows[0].timestamp).toBe(last);
    expect(p.rows[p.rows.length - 1].timestamp).toBe(first);
    expect(pagerText(p, n)).toBe(text);
  });
  it('has one empty page without samples', () => {
    expect(tablePage([], 3)).toMatchObject({ page: 0, pages: 1, rows: [] });
  });
});

describe('sample table cells', () => {
  it('marks by the raw fields, so an invalid value can read "--" and still be marked', () => {
    const s: PerformanceMetrics = {
      timestamp: 0, fps: 20, metric_validity: { fps: false }, fps_1pct_low: 10, overrendering: true, cpu_usage: 80.5,
      cpu_clock: 1804800, mem_used: 2097152, bat_level: 77, bat_temp: 30.05,
    };
    const cells = tableCells(s);
    expect(cells.map((c) => c.text)).toEqual(['--', '--', '--', '--', '等待有效采样', '--', '--', '--', '--', '80.5', '1805', '2.0 GB', '77%', '30.1°C']);
    expect(cells.map((c) => c.warn)).toEqual([true, true, true, false, false, true, true, false, false, true, false, false, false, false]);
  });
  it('names the FPS column after the current sample', () => {
    expect(tableHeaders(null)[1]).toBe('呈现 FPS');
    expect(tableHeaders({ timestamp: 0, fps_basis: 'mixed' })[1]).toBe('FPS（混合口径）');
  });
});
