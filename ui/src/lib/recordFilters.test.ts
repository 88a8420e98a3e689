import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appChoices, deviceChoices, EMPTY_FILTERS, filterRecords, recordsPage } from './recordFilters';
import type { SessionMeta } from './recordFilters';

let savedTz: string | undefined;
beforeAll(() => {
  savedTz = process.env.TZ;
  // 23:30 local on 2024-05-01 is already 2024-05-02 in UTC here.
  process.env.TZ = 'America/Los_Angeles';
});
afterAll(() => {
  process.env.TZ = savedTz;
});

const meta = (over: Partial<SessionMeta>): SessionMeta => ({
  id: 'x', name: '测试', note: '', created_at: Date.UTC(2024, 4, 1, 12), device_model: 'Pixel 8', device_brand: 'Google',
  target_app: 'com.game', duration_secs: 60, samples: 60, fps_avg: 59.9, file_path: '/s/x.tvr', ...over,
});

describe('record filters', () => {
  const lateEvening = meta({ id: 'late', created_at: Date.UTC(2024, 4, 2, 6, 30), file_path: 'late' });
  const list = [
    meta({ id: 'a', name: 'Genshin 高画质', note: '室温 25 度, Fan ON', file_path: 'a' }),
    meta({ id: 'b', device_model: '', target_app: '', file_path: 'b', created_at: Date.UTC(2024, 3, 30, 12) }),
    lateEvening,
  ];
  it.each([
    ['all', {}, ['a', 'b', 'late']],
    ['a word of the note, any case', { text: '  fan on ' }, ['a']],
    ['the unknown device', { device: '__unknown__' }, ['b']],
    ['the foreground app', { app: '__foreground__' }, ['b']],
    ['a named device', { device: 'Pixel 8' }, ['a', 'late']],
    ['the local day of 23:30', { from: '2024-05-01', to: '2024-05-01' }, ['a', 'late']],
    ['from only', { from: '2024-05-01' }, ['a', 'late']],
    ['to only', { to: '2024-04-30' }, ['b']],
  ])('%s', (_n, f, ids) => {
    const r = filterRecords(list, { ...EMPTY_FILTERS, ...f });
    expect(r.alert).toBe('');
    expect(r.shown.map((m) => m.id)).toEqual(ids);
  });
  it('shows nothing and the alert when the start is after the end, whatever else matches', () => {
    expect(filterRecords(list, { ...EMPTY_FILTERS, from: '2024-05-02', to: '2024-05-01' })).toEqual({ shown: [], alert: '开始日期不能晚于结束日期。' });
  });
  it('offers sorted choices with the empty ones named', () => {
    expect(deviceChoices(list).map((c) => c.label)).toEqual(['全部设备', '未知设备', 'Pixel 8']);
    expect(appChoices(list).map((c) => c.label)).toEqual(['全部应用', '自动跟随前台', 'com.game']);
  });
});

describe('records pages', () => {
  it.each([[41, 0, 20, 3], [41, 2, 1, 3], [45, 7, 5, 3], [0, 0, 0, 1]])('%i records, page %i: %i rows of %i pages', (n, index, rows, pages) => {
    const shown = Array.from({ length: n }, (_, i) => meta({ id: String(i) }));
    const p = recordsPage(shown, index);
    expect([p.rows.length, p.pages]).toEqual([rows, pages]);
  });
});
