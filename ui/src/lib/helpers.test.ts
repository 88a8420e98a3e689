import { describe, expect, it } from 'vitest';
import { appAvatar, filterApps, parseWirelessSerial, refreshRateText, selectionAfterRefresh, wirelessPortNumber } from './devices';
import { promptAnswer } from './dialogs';
import { acceptThrottled, appendDiag, failureLine } from './feedback';
import { isGuardedKey, isQuickTagKey } from './keyGuard';
import { sparkline, trendPath, trendPoints, trendTop } from './trend';
import type { RunningApp } from './types';

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) =>
  ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

describe('key guard', () => {
  it.each([
    [key('F5'), true], [key('F12'), true], [key('r', { ctrlKey: true }), true], [key('R', { ctrlKey: true, shiftKey: true }), true],
    [key('p', { metaKey: true }), true], [key('s', { ctrlKey: true }), true], [key('u', { ctrlKey: true }), true],
    [key('I', { ctrlKey: true, shiftKey: true }), true], [key('j', { metaKey: true, shiftKey: true }), true],
    [key('ArrowLeft', { altKey: true }), true], [key('Home', { altKey: true }), true],
    [key('F8'), false], [key('c', { ctrlKey: true }), false], [key('v', { ctrlKey: true }), false],
    [key('a', { ctrlKey: true }), false], [key('i', { ctrlKey: true }), false], [key('ArrowLeft'), false],
  ])('%j guarded: %s', (e, guarded) => expect(isGuardedKey(e)).toBe(guarded));

  it('takes F8 everywhere but in text fields', () => {
    expect(isQuickTagKey({ key: 'F8', target: { tagName: 'BODY' } as unknown as EventTarget })).toBe(true);
    expect(isQuickTagKey({ key: 'F8', target: { tagName: 'input' } as unknown as EventTarget })).toBe(false);
    expect(isQuickTagKey({ key: 'F8', target: { tagName: 'TEXTAREA' } as unknown as EventTarget })).toBe(false);
    expect(isQuickTagKey({ key: 'F7', target: null })).toBe(false);
  });
});

describe('failure reports', () => {
  it('throttles per key only with an interval', () => {
    const table = new Map<string, number>();
    expect(acceptThrottled(table, 'get_devices', 15000, 0)).toBe(true);
    expect(acceptThrottled(table, 'get_devices', 15000, 14999)).toBe(false);
    expect(acceptThrottled(table, 'get_devices', 15000, 15000)).toBe(true);
    expect(acceptThrottled(table, 'x', 0, 1)).toBe(true);
    expect(acceptThrottled(table, 'x', 0, 2)).toBe(true);
    expect(table.has('x')).toBe(false);
  });

  it('writes the line and keeps the last 200 entries', () => {
    expect(failureLine('刷新设备列表', new Error('adb 未找到'))).toBe('前端：刷新设备列表失败：adb 未找到');
    let log = Array.from({ length: 200 }, (_, i) => ({ id: i + 1, ts: i, msg: String(i) }));
    log = appendDiag(log, { id: 201, ts: 201, msg: 'new' });
    expect(log).toHaveLength(200);
    expect(log[0].id).toBe(2);
  });

  it('answers a blank prompt with nothing', () => {
    expect(promptAnswer('   ')).toBeNull();
    expect(promptAnswer('  团战 ')).toBe('团战');
  });
});

describe('device panel rules', () => {
  it.each([
    ['192.168.1.5:5555', { address: '192.168.1.5', port: '5555' }],
    ['[fe80::1]:40000', { address: '[fe80::1]', port: '40000' }],
    [':5555', null],
    ['R58M123ABC', null],
  ])('serial %s', (serial, expected) => expect(parseWirelessSerial(serial)).toEqual(expected));

  it('sends 5555 unless the port reads as a non-zero number', () => {
    expect(wirelessPortNumber('5555')).toBe(5555);
    expect(wirelessPortNumber('40123')).toBe(40123);
    expect(wirelessPortNumber('0')).toBe(5555);
    expect(wirelessPortNumber('abc')).toBe(5555);
    expect(wirelessPortNumber('')).toBe(5555);
  });

  it('keeps or picks the selection after a refresh', () => {
    expect(selectionAfterRefresh(['A'], '', false)).toBe('A');
    expect(selectionAfterRefresh(['A', 'B'], '', false)).toBe('');
    expect(selectionAfterRefresh(['B'], 'A', false)).toBe('B');
    expect(selectionAfterRefresh([], 'A', true)).toBe('A');
    expect(selectionAfterRefresh(['A', 'B'], 'B', false)).toBe('B');
  });

  it('filters running apps, keeping a foreground system app', () => {
    const app = (p: string, n: string, sys = false, fg = false): RunningApp =>
      ({ package_name: p, app_name: n, is_system: sys, is_foreground: fg, cpu_usage: 0, memory_mb: 0, process_count: 1 });
    const apps = [app('com.tencent.tmgp.sgame', '王者荣耀'), app('com.android.systemui', '系统界面', true), app('com.android.launcher', '桌面', true, true)];
    expect(filterApps(apps, '', false).map((a) => a.app_name)).toEqual(['王者荣耀', '桌面']);
    expect(filterApps(apps, ' SGAME ', false).map((a) => a.app_name)).toEqual(['王者荣耀']);
    expect(filterApps(apps, '', true)).toHaveLength(3);
  });

  it('draws app avatars from the name or the package', () => {
    expect(appAvatar('原神', 'com.miHoYo.Yuanshen').letter).toBe('原');
    expect(appAvatar('', 'com.example').letter).toBe('C');
    expect(appAvatar('!!!', 'x').letter).toBe('?');
    const a = appAvatar('x', 'com.example.app');
    expect(a.color).toBe(appAvatar('y', 'com.example.app').color);
  });

  it('writes the refresh rate with one unit', () => {
    expect(refreshRateText('120 Hz')).toBe('120 Hz');
    expect(refreshRateText('90HZ')).toBe('90 Hz');
    expect(refreshRateText('60')).toBe('60 Hz');
  });
});

describe('live trend and sparkline geometry', () => {
  const pts = (vals: (number | null)[], step = 1000) => vals.map((v, i) => ({ t: i * step, v }));
  it('scales to the refresh rate or the highest value, in steps of 30', () => {
    expect(trendTop(pts([150, 100]), 144)).toBe(150);
    expect(trendTop(pts([40, 45]), 60)).toBe(60);
    expect(trendTop(pts([]), 0)).toBe(60);
  });
  it('keeps only the window and splits the line at gaps', () => {
    const points = trendPoints(pts(Array.from({ length: 120 }, () => 60)), [], 30);
    expect(points[0].t).toBe(89000);
    expect(trendPath(pts([60, null, 60]), 60)).toBe('M0.00 0.00M1000.00 0.00');
    expect(trendPath(pts([30]), 60)).toBe('M1000.00 80.00');
  });
  it('adds live points later than the whole-run series', () => {
    const merged = trendPoints(pts([1, 2]), [{ t: 500, v: 9 }, { t: 2000, v: 3 }], 0);
    expect(merged.map((p) => p.t)).toEqual([0, 1000, 2000]);
  });
  it('draws sparkline runs and the threshold', () => {
    const g = sparkline(pts([10, null, 20, 40]), undefined, 45);
    expect(g.lines).toHaveLength(2);
    expect(g.lines[1].startsWith('M157.3')).toBe(true);
    expect(g.thresholdY).toBeCloseTo(10);
    expect(sparkline(pts([5])).lines[0]).toBe('M232.0 10.0');
  });
});
