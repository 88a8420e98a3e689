// The tester's choices in the web view's local storage: keys, defaults and the normalisation on load.

export const STORAGE_KEYS = {
  testPlan: 'tv_testPlan',
  interval: 'tv_interval',
  alerts: 'tv_alerts',
  chartOrder: 'tv_chartOrder',
  hiddenCharts: 'tv_hiddenCharts',
  overlayWanted: 'tv_overlayWanted',
  overlaySel: 'tv_overlaySel',
  lastDeletedSession: 'tv_lastDeletedSession',
  theme: 'tv-theme',
} as const;

export interface TestPlan {
  countdown: number;
  warmup: number;
  duration: number;
}

export interface AlertRule {
  id: string;
  name: string;
  metric: string;
  threshold: number;
  enabled: boolean;
  [key: string]: unknown;
}

export const DEFAULT_TEST_PLAN: TestPlan = { countdown: 0, warmup: 0, duration: 0 };
export const INTERVAL_CHOICES = [0.5, 1, 2, 5] as const;
export const DEFAULT_INTERVAL = 1;

export const ALERT_METRIC_IDS = [
  'fps', 'fps_1pct_low', 'frame_time', 'wasted_render_rate', 'cpu_usage', 'app_cpu_usage',
  'gpu_usage', 'memory_usage', 'app_mem', 'cpu_temp', 'bat_temp', 'power_mw',
] as const;

export const DEFAULT_ALERT_RULES: AlertRule[] = [
  { id: '1', name: 'CPU过高', metric: 'cpu_usage', threshold: 80, enabled: true },
  { id: '2', name: '温度过高', metric: 'bat_temp', threshold: 45, enabled: true },
  { id: '3', name: '内存过高', metric: 'memory_usage', threshold: 90, enabled: true },
  { id: '4', name: 'FPS过低', metric: 'fps', threshold: 30, enabled: true },
];

export const CHART_IDS = [
  'cpucores', 'fps', 'sourcefps', 'renderfps', 'displayfps', 'wastedrender', 'fps1low', 'sourceframetime',
  'frametime', 'cpu', 'appcpu', 'mem', 'sysmem', 'cputemp', 'gputemp', 'boardtemp', 'gpu', 'gpufreq',
  'netrx', 'nettx', 'battery', 'battemp', 'brightness', 'power',
] as const;

export const OVERLAY_METRICS: { id: string; label: string }[] = [
  { id: 'fps', label: '呈现FPS' },
  { id: 'renderfps', label: '呈现请求速率' },
  { id: 'displayfps', label: '显示FPS' },
  { id: 'framegen', label: '插帧状态' },
  { id: 'refreshrate', label: '显示Hz' },
  { id: 'wastedrender', label: '无效渲染' },
  { id: 'fps1low', label: '1% Low Avg' },
  { id: 'source_frame_time', label: '源帧间隔（估算）' },
  { id: 'frame_time', label: '输出帧间隔' },
  { id: 'jank', label: 'Jank' },
  { id: 'cpu', label: 'CPU' },
  { id: 'appcpu', label: '应用CPU' },
  { id: 'cpufreq', label: 'CPU频率' },
  { id: 'gpu', label: 'GPU' },
  { id: 'cputemp', label: '温度' },
  { id: 'power', label: '功耗' },
  { id: 'appmem', label: '应用内存' },
  { id: 'net', label: '网络' },
  { id: 'render', label: '渲染分辨率' },
];

const DEFAULT_OVERLAY_IDS = [
  'fps', 'renderfps', 'displayfps', 'framegen', 'wastedrender', 'refreshrate', 'fps1low', 'cpu', 'appcpu', 'cputemp',
];
const OVERLAY_ALWAYS_ADDED = ['fps1low', 'renderfps', 'displayfps', 'framegen', 'wastedrender', 'refreshrate'];

export type OverlaySelection = Record<string, boolean>;

export function defaultOverlaySelection(): OverlaySelection {
  const sel: OverlaySelection = {};
  for (const id of DEFAULT_OVERLAY_IDS) sel[id] = true;
  return sel;
}

/** A storage that may throw on every call (disabled or full). */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function browserStorage(): KeyValueStore | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

/** The stored JSON value as it is, or the default when missing, empty, unparsable or unreadable. */
export function loadStoredValue<T>(store: KeyValueStore | null, key: string, fallback: T): unknown {
  try {
    const text = store?.getItem(key);
    if (text === null || text === undefined || text === '') return fallback;
    return JSON.parse(text) as unknown;
  } catch {
    return fallback;
  }
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function clampInt(v: unknown, min: number, max: number): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0;
  return Math.min(max, Math.max(min, n));
}

// Values of the right JSON syntax but the wrong shape fall back to the defaults, field by field.
export function normaliseTestPlan(v: unknown): TestPlan {
  if (!isPlainObject(v)) return { ...DEFAULT_TEST_PLAN };
  return {
    countdown: clampInt(v.countdown, 0, 60),
    warmup: clampInt(v.warmup, 0, 3600),
    duration: clampInt(v.duration, 0, 86400),
  };
}

export function normaliseInterval(v: unknown): number {
  return typeof v === 'number' && (INTERVAL_CHOICES as readonly number[]).includes(v) ? v : DEFAULT_INTERVAL;
}

export function normaliseAlertRules(v: unknown): AlertRule[] {
  if (!Array.isArray(v)) return DEFAULT_ALERT_RULES.map((r) => ({ ...r }));
  const known = new Set<string>(ALERT_METRIC_IDS);
  return v.filter((r): r is AlertRule => isPlainObject(r) && typeof r.metric === 'string' && known.has(r.metric));
}

export function normaliseChartOrder(v: unknown): string[] {
  const known = new Set<string>(CHART_IDS);
  const kept: string[] = [];
  if (Array.isArray(v)) {
    for (const id of v) if (typeof id === 'string' && known.has(id) && !kept.includes(id)) kept.push(id);
  }
  for (const id of CHART_IDS) if (!kept.includes(id)) kept.push(id);
  return kept;
}

export function normaliseHiddenCharts(v: unknown): string[] {
  const known = new Set<string>(CHART_IDS);
  return Array.isArray(v) ? v.filter((id): id is string => typeof id === 'string' && known.has(id)) : [];
}

export function normaliseOverlayWanted(v: unknown): boolean {
  return v === true;
}

export function normaliseOverlaySelection(v: unknown): OverlaySelection {
  if (!isPlainObject(v) || Object.keys(v).length === 0) return defaultOverlaySelection();
  const sel: OverlaySelection = {};
  for (const [k, val] of Object.entries(v)) if (typeof val === 'boolean') sel[k] = val;
  // An entry stored as null counts as absent.
  for (const id of OVERLAY_ALWAYS_ADDED) if (typeof v[id] !== 'boolean') sel[id] = true;
  return sel;
}

export interface UndoReceipt {
  token: string;
  file_name?: string;
  cleared_current?: boolean;
  name: string;
}

export function loadUndoReceipt(store: KeyValueStore | null): UndoReceipt | null {
  try {
    const v = JSON.parse(store?.getItem(STORAGE_KEYS.lastDeletedSession) ?? 'null') as unknown;
    if (isPlainObject(v) && typeof v.token === 'string' && typeof v.name === 'string') return v as unknown as UndoReceipt;
    return null;
  } catch {
    return null;
  }
}

export interface StoredPreferences {
  testPlan: TestPlan;
  interval: number;
  alerts: AlertRule[];
  chartOrder: string[];
  hiddenCharts: string[];
  overlayWanted: boolean;
  overlaySel: OverlaySelection;
}

export function loadPreferences(store: KeyValueStore | null): StoredPreferences {
  return {
    testPlan: normaliseTestPlan(loadStoredValue(store, STORAGE_KEYS.testPlan, DEFAULT_TEST_PLAN)),
    interval: normaliseInterval(loadStoredValue(store, STORAGE_KEYS.interval, DEFAULT_INTERVAL)),
    alerts: normaliseAlertRules(loadStoredValue(store, STORAGE_KEYS.alerts, DEFAULT_ALERT_RULES)),
    chartOrder: normaliseChartOrder(loadStoredValue(store, STORAGE_KEYS.chartOrder, CHART_IDS)),
    hiddenCharts: normaliseHiddenCharts(loadStoredValue(store, STORAGE_KEYS.hiddenCharts, [])),
    overlayWanted: normaliseOverlayWanted(loadStoredValue(store, STORAGE_KEYS.overlayWanted, false)),
    overlaySel: normaliseOverlaySelection(loadStoredValue(store, STORAGE_KEYS.overlaySel, {})),
  };
}

/** Writes one JSON preference; a storage that refuses keeps the value in memory only. */
export function storeJson(store: KeyValueStore | null, key: string, value: unknown): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    /* storage full or disabled: the value lives on in memory */
  }
}

export type ThemePreference = 'system' | 'light' | 'dark';

export function normaliseThemePreference(v: unknown): ThemePreference {
  return v === 'light' || v === 'dark' ? v : 'system';
}
