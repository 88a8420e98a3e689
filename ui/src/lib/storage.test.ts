import { describe, expect, it } from 'vitest';
import {
  CHART_IDS, DEFAULT_ALERT_RULES, defaultOverlaySelection, loadPreferences, loadStoredValue, loadUndoReceipt,
  normaliseThemePreference, storeJson,
} from './storage';
import type { KeyValueStore } from './storage';

function memoryStore(init: Record<string, string> = {}): KeyValueStore & { data: Record<string, string> } {
  const data = { ...init };
  return {
    data,
    getItem: (k) => (k in data ? data[k] : null),
    setItem: (k, v) => { data[k] = v; },
    removeItem: (k) => { delete data[k]; },
  };
}

const throwing: KeyValueStore = {
  getItem: () => { throw new Error('storage disabled'); },
  setItem: () => { throw new Error('quota'); },
  removeItem: () => { throw new Error('storage disabled'); },
};

describe('stored preferences', () => {
  it('starts from the defaults with nothing stored', () => {
    const p = loadPreferences(memoryStore());
    expect(p.testPlan).toEqual({ countdown: 0, warmup: 0, duration: 0 });
    expect(p.interval).toBe(1);
    expect(p.alerts).toEqual(DEFAULT_ALERT_RULES);
    expect(p.chartOrder).toEqual([...CHART_IDS]);
    expect(p.hiddenCharts).toEqual([]);
    expect(p.overlayWanted).toBe(false);
    expect(p.overlaySel).toEqual(defaultOverlaySelection());
    expect(Object.keys(p.overlaySel)).toHaveLength(10);
  });

  it('keeps known chart ids in their order and appends the missing ones', () => {
    const p = loadPreferences(memoryStore({ tv_chartOrder: '["fps","unknown","cpu"]', tv_hiddenCharts: '["cpu","nope"]' }));
    expect(p.chartOrder.slice(0, 2)).toEqual(['fps', 'cpu']);
    expect(p.chartOrder).toHaveLength(24);
    expect(p.chartOrder.slice(2)).toEqual(CHART_IDS.filter((id) => id !== 'fps' && id !== 'cpu'));
    expect(p.hiddenCharts).toEqual(['cpu']);
  });

  it('drops alert rules on unknown metrics and keeps the rest as they are', () => {
    const rules = [{ id: 'a', name: 'x', metric: 'foo', threshold: 1, enabled: true }, { id: 'b', name: 'y', metric: 'fps', threshold: 20, enabled: false, duration: 5 }];
    expect(loadPreferences(memoryStore({ tv_alerts: JSON.stringify(rules) })).alerts).toEqual([rules[1]]);
  });

  it.each([
    ['{"cpu":false}', { cpu: false, fps1low: true, renderfps: true, displayfps: true, framegen: true, wastedrender: true, refreshrate: true }],
    ['{"fps":false}', { fps: false, fps1low: true, renderfps: true, displayfps: true, framegen: true, wastedrender: true, refreshrate: true }],
    ['{"fps":true,"fps1low":null,"renderfps":false}', { fps: true, fps1low: true, renderfps: false, displayfps: true, framegen: true, wastedrender: true, refreshrate: true }],
    ['{}', defaultOverlaySelection()],
    ['[1,2]', defaultOverlaySelection()],
  ])('overlay selection %s', (stored, expected) => {
    expect(loadPreferences(memoryStore({ tv_overlaySel: stored })).overlaySel).toEqual(expected);
  });

  it.each([
    ['"abc"', 1], ['abc', 1], ['2', 2], ['0.5', 0.5], ['3', 1], ['', 1],
  ])('interval stored as %s reads %s', (stored, expected) => {
    expect(loadPreferences(memoryStore({ tv_interval: stored })).interval).toBe(expected);
  });

  it('falls back field by field for a test plan of the wrong shape', () => {
    expect(loadPreferences(memoryStore({ tv_testPlan: '5' })).testPlan).toEqual({ countdown: 0, warmup: 0, duration: 0 });
    expect(loadPreferences(memoryStore({ tv_testPlan: '{"countdown":99,"warmup":"x","duration":30}' })).testPlan)
      .toEqual({ countdown: 60, warmup: 0, duration: 30 });
  });

  it('never fails on a storage that throws', () => {
    expect(loadPreferences(throwing).interval).toBe(1);
    expect(() => storeJson(throwing, 'tv_interval', 2)).not.toThrow();
    expect(loadUndoReceipt(throwing)).toBeNull();
  });

  it('returns stored JSON as it is, or the default', () => {
    expect(loadStoredValue(memoryStore({ k: '[1]' }), 'k', 0)).toEqual([1]);
    expect(loadStoredValue(memoryStore({ k: '{bad' }), 'k', 7)).toBe(7);
  });

  it('writes back the normalised values as compact JSON', () => {
    const store = memoryStore({ tv_chartOrder: '["fps","unknown"]' });
    const p = loadPreferences(store);
    storeJson(store, 'tv_chartOrder', p.chartOrder);
    storeJson(store, 'tv_testPlan', p.testPlan);
    expect(store.data.tv_chartOrder.startsWith('["fps","cpucores","sourcefps"')).toBe(true);
    expect(store.data.tv_testPlan).toBe('{"countdown":0,"warmup":0,"duration":0}');
  });
});

describe('undo receipt and theme word', () => {
  it.each([
    ['{"token":5}', null],
    ['{"token":"t1","name":"跑次"}', { token: 't1', name: '跑次' }],
    ['{"token":"t1"}', null],
    ['not json', null],
  ])('receipt %s', (stored, expected) => {
    expect(loadUndoReceipt(memoryStore({ tv_lastDeletedSession: stored }))).toEqual(expected);
  });

  it('reads any word but light and dark as system', () => {
    expect(normaliseThemePreference('blue')).toBe('system');
    expect(normaliseThemePreference('dark')).toBe('dark');
    expect(normaliseThemePreference(null)).toBe('system');
  });
});
