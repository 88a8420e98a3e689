// Alert rules and the engine that judges them on each live sample. The engine lives only in the
// front end and only while samples arrive; saved records are never judged again.
import { isFiniteNumber, readValidMetric } from './metrics';
import type { AlertRule } from './storage';
import type { PerformanceMetrics } from './types';

export type TriggerWhen = 'below' | 'above';

export interface AlertMetric {
  id: string;
  label: string;
  unit: string;
  triggerWhen: TriggerWhen;
  read: (s: PerformanceMetrics) => number;
}

const valid = (key: string) => (s: PerformanceMetrics) => readValidMetric(s, key) ?? Number.NaN;
const raw = (key: string) => (s: PerformanceMetrics) => (isFiniteNumber(s[key]) ? (s[key] as number) : Number.NaN);

export const ALERT_METRICS: readonly AlertMetric[] = [
  { id: 'fps', label: '呈现 FPS', unit: 'FPS', triggerWhen: 'below', read: valid('fps') },
  { id: 'fps_1pct_low', label: '1% Low Avg FPS', unit: 'FPS', triggerWhen: 'below', read: valid('fps_1pct_low') },
  { id: 'frame_time', label: '输出帧间隔', unit: 'ms', triggerWhen: 'above', read: valid('frame_time') },
  { id: 'wasted_render_rate', label: '无效渲染率', unit: '%', triggerWhen: 'above', read: valid('wasted_render_rate') },
  { id: 'cpu_usage', label: 'CPU 使用率', unit: '%', triggerWhen: 'above', read: raw('cpu_usage') },
  { id: 'app_cpu_usage', label: '应用 CPU', unit: '%', triggerWhen: 'above', read: valid('app_cpu_usage') },
  { id: 'gpu_usage', label: 'GPU 使用率', unit: '%', triggerWhen: 'above', read: valid('gpu_usage') },
  {
    id: 'memory_usage', label: '系统内存占用', unit: '%', triggerWhen: 'above',
    read: (s) => {
      const total = s.mem_total;
      if (!isFiniteNumber(total) || total <= 0) return 0;
      return isFiniteNumber(s.mem_used) ? (s.mem_used / total) * 100 : Number.NaN;
    },
  },
  {
    id: 'app_mem', label: '应用内存', unit: 'MB', triggerWhen: 'above',
    read: (s) => (readValidMetric(s, 'app_mem') ?? Number.NaN) / 1024,
  },
  { id: 'cpu_temp', label: 'CPU 温度', unit: '°C', triggerWhen: 'above', read: valid('cpu_temp') },
  { id: 'bat_temp', label: '电池温度', unit: '°C', triggerWhen: 'above', read: raw('bat_temp') },
  { id: 'power_mw', label: '功耗', unit: 'mW', triggerWhen: 'above', read: valid('power_mw') },
];

const METRIC_BY_ID = new Map(ALERT_METRICS.map((m) => [m.id, m]));

export function alertMetric(id: string): AlertMetric | undefined {
  return METRIC_BY_ID.get(id);
}

export const DEFAULT_DURATION_SECS = 3;
export const DEFAULT_RECOVERY_MARGIN = 0;
export const DEFAULT_COOLDOWN_SECS = 10;
export const MAX_DURATION_SECS = 600;
export const MAX_COOLDOWN_SECS = 3600;
export const ALERT_LOG_LIMIT = 200;
export const ALERT_START_PREFIX = '告警开始：';
export const ALERT_END_PREFIX = '告警恢复：';

function field(rule: AlertRule, key: string, fallback: number): number {
  const v = rule[key];
  return isFiniteNumber(v) ? v : fallback;
}

export const ruleDuration = (r: AlertRule) => field(r, 'duration_secs', DEFAULT_DURATION_SECS);
export const ruleMargin = (r: AlertRule) => field(r, 'recovery_margin', DEFAULT_RECOVERY_MARGIN);
export const ruleCooldown = (r: AlertRule) => field(r, 'cooldown_secs', DEFAULT_COOLDOWN_SECS);

export interface AlertRuleState {
  since: number;
  active: boolean;
  lastEnd: number;
  signature: string;
}

export interface AlertHit {
  id: string;
  name: string;
  value: number;
}

export interface AlertEvent {
  name: string;
  timestamp: number;
}

export class AlertEngine {
  private states = new Map<string, AlertRuleState>();
  private lastTimestamp = 0;
  private lastApp = '';

  reset(): void {
    this.states.clear();
    this.lastTimestamp = 0;
    this.lastApp = '';
  }

  /** The state of one rule, for tests and diagnostics. */
  state(id: string): AlertRuleState | undefined {
    return this.states.get(id);
  }

  update(rules: readonly AlertRule[], sample: PerformanceMetrics): { hits: AlertHit[]; events: AlertEvent[] } {
    const t = sample.timestamp;
    const app = typeof sample.monitored_app === 'string' ? sample.monitored_app : '';
    const warmup = sample.warmup === true;
    // A gap, a warm-up sample, time that does not move forward or another app end every alert
    // silently: what follows is not a continuation of what was judged before.
    if (sample.gap_before === true || warmup || (this.lastTimestamp !== 0 && !(t > this.lastTimestamp)) || app !== this.lastApp) {
      this.states.clear();
    }
    this.lastTimestamp = t;
    this.lastApp = app;
    const ids = new Set(rules.map((r) => r.id));
    for (const id of Array.from(this.states.keys())) if (!ids.has(id)) this.states.delete(id);

    const hits: AlertHit[] = [];
    const events: AlertEvent[] = [];
    for (const rule of rules) {
      const metric = METRIC_BY_ID.get(rule.metric);
      if (rule.enabled !== true || !metric || warmup) {
        this.states.delete(rule.id);
        continue;
      }
      const signature = JSON.stringify(rule);
      let st = this.states.get(rule.id);
      if (!st || st.signature !== signature) {
        st = { since: 0, active: false, lastEnd: Number.NEGATIVE_INFINITY, signature };
        this.states.set(rule.id, st);
      }
      const value = metric.read(sample);
      if (!Number.isFinite(value)) {
        this.states.delete(rule.id);
        continue;
      }
      const threshold = isFiniteNumber(rule.threshold) ? rule.threshold : 0;
      const margin = Math.max(0, ruleMargin(rule));
      const below = metric.triggerWhen === 'below';
      const beyond = below ? value < threshold : value > threshold;
      const cleared = below ? value >= threshold + margin : value <= threshold - margin;
      if (st.active && cleared) {
        st.active = false;
        st.since = 0;
        st.lastEnd = t;
        events.push({ name: `${ALERT_END_PREFIX}${rule.name}`, timestamp: t });
      }
      if (!st.active) {
        if (beyond) {
          if (t - st.lastEnd >= ruleCooldown(rule) * 1000) {
            if (st.since === 0) st.since = t;
            if (t - st.since >= ruleDuration(rule) * 1000) {
              st.active = true;
              events.push({ name: `${ALERT_START_PREFIX}${rule.name}`, timestamp: st.since });
            }
          }
        } else {
          st.since = 0;
        }
      }
      if (st.active) hits.push({ id: rule.id, name: rule.name, value });
    }
    return { hits, events };
  }
}

export interface AlertLogEntry {
  id: string;
  name: string;
  at: number;
  value: number;
  unit: string;
}

// ---- Rule edits ----

export function newAlertRule(nowMs: number): AlertRule {
  const first = ALERT_METRICS[0];
  return { id: `alert-${nowMs}`, name: `${first.label}告警`, metric: first.id, threshold: 80, enabled: true };
}

export function addAlertRule(rules: readonly AlertRule[], nowMs: number): AlertRule[] {
  let rule = newAlertRule(nowMs);
  // Two adds within one millisecond would share an id; the id must stay unique in the list.
  for (let n = nowMs + 1; rules.some((r) => r.id === rule.id); n++) rule = { ...rule, id: `alert-${n}` };
  return [...rules, rule];
}

export function patchAlertRule(rules: readonly AlertRule[], id: string, patch: Partial<AlertRule>): AlertRule[] {
  return rules.map((r) => (r.id === id ? { ...r, ...patch } : r));
}

export function deleteAlertRule(rules: readonly AlertRule[], id: string): AlertRule[] {
  return rules.filter((r) => r.id !== id);
}

// ---- The per-sample bookkeeping of the window: alert bar, trigger log, events ----

export interface AlertMonitorDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  report: (action: string, error: unknown) => void;
  rules: () => readonly AlertRule[];
}

export interface AlertView {
  barNames: string[];
  log: AlertLogEntry[];
}

function sameNames(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/** Judges each live sample, sends the events without waiting, and keeps the bar and the log. */
export class AlertMonitor {
  readonly engine = new AlertEngine();
  private activeIds = new Set<string>();
  private view: AlertView = { barNames: [], log: [] };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: AlertMonitorDeps) {}

  get = (): AlertView => this.view;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<AlertView>): void {
    this.view = { ...this.view, ...patch };
    for (const fn of this.listeners) fn();
  }

  /** A new run: the engine, the active set and the log start empty. */
  newRun(): void {
    this.engine.reset();
    this.activeIds = new Set();
    if (this.view.log.length > 0) this.set({ log: [] });
  }

  onSample(sample: PerformanceMetrics): void {
    const rules = this.deps.rules();
    const { hits, events } = this.engine.update(rules, sample);
    const runId = typeof sample.run_id === 'string' ? sample.run_id : '';
    for (const ev of events) {
      // Not awaited: a slow save must not hold the next sample back.
      try {
        this.deps.invoke('record_monitor_event', { name: ev.name, timestamp: ev.timestamp, runId })
          .catch((e: unknown) => this.deps.report('保存告警事件', e));
      } catch (e) {
        this.deps.report('保存告警事件', e);
      }
    }
    const patch: Partial<AlertView> = {};
    const names = hits.map((h) => h.name);
    if (!sameNames(names, this.view.barNames)) patch.barNames = names;
    const fresh = hits.filter((h) => !this.activeIds.has(h.id));
    this.activeIds = new Set(hits.map((h) => h.id));
    if (fresh.length > 0) {
      const entries = fresh.map((h): AlertLogEntry => {
        const metric = METRIC_BY_ID.get(rules.find((r) => r.id === h.id)?.metric ?? '');
        return { id: `${h.id}-${sample.timestamp}`, name: h.name, at: sample.timestamp, value: h.value, unit: metric?.unit ?? '' };
      });
      patch.log = [...entries, ...this.view.log].slice(0, ALERT_LOG_LIMIT);
    }
    if (Object.keys(patch).length > 0) this.set(patch);
  }

  closeBar(): void {
    if (this.view.barNames.length > 0) this.set({ barNames: [] });
  }

  clearLog(): void {
    if (this.view.log.length > 0) this.set({ log: [] });
  }
}
