// The alerts page: the rule editor and the trigger log of the current run.
import { useSyncExternalStore } from 'react';
import { Group, Input, Label, NumberField as KitNumberField, Switch as KitSwitch } from 'react-aria-components';
import { Button, Select, TextField } from '../../components/controls';
import { Icon } from '../../components/Icon';
import {
  ALERT_METRICS, alertMetric, DEFAULT_COOLDOWN_SECS, DEFAULT_DURATION_SECS, DEFAULT_RECOVERY_MARGIN,
  MAX_COOLDOWN_SECS, MAX_DURATION_SECS, ruleCooldown, ruleDuration, ruleMargin,
} from '../../lib/alerts';
import type { AlertLogEntry, AlertMonitor } from '../../lib/alerts';
import type { AlertRule } from '../../lib/storage';
import './alerts.css';

const METRIC_OPTIONS = ALERT_METRICS.map((m) => ({ value: m.id, label: m.label }));

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function localClock(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** A number field whose empty text stores the field's default. */
function RuleNumber({ label, value, fallback, min, max, decimals, onChange }: {
  label: string; value: number; fallback: number; min?: number; max?: number; decimals: number; onChange: (v: number) => void;
}) {
  return (
    <KitNumberField
      className="tv-number tv-number-with-label alert-number"
      value={value}
      minValue={min}
      maxValue={max}
      onChange={(v) => onChange(Number.isFinite(v) ? v : fallback)}
      formatOptions={{ useGrouping: false, maximumFractionDigits: decimals }}
    >
      <Label className="tv-number-label">{label}</Label>
      <Group className="tv-number-group">
        <Input className="tv-input" />
      </Group>
    </KitNumberField>
  );
}

function RuleRow({ rule, onChange, onDelete }: {
  rule: AlertRule; onChange: (patch: Partial<AlertRule>) => void; onDelete: () => void;
}) {
  const metric = alertMetric(rule.metric);
  const enabled = rule.enabled === true;
  return (
    <li className={`alert-item ${enabled ? 'is-enabled' : 'is-disabled'}`}>
      <KitSwitch
        className="tv-switch"
        isSelected={enabled}
        onChange={(v) => onChange({ enabled: v })}
        aria-label={`${rule.name}${enabled ? '已启用' : '已停用'}`}
      >
        <span className="tv-switch-track" aria-hidden="true"><span className="tv-switch-thumb" /></span>
      </KitSwitch>
      <div className="alert-name"><TextField label="告警名称" value={rule.name} onChange={(name) => onChange({ name })} /></div>
      <div className="alert-metric">
        <Select label="监控指标" options={METRIC_OPTIONS} value={rule.metric} onChange={(m) => onChange({ metric: m })} />
      </div>
      <span className="alert-direction">{metric?.triggerWhen === 'below' ? '低于' : '高于'}</span>
      <RuleNumber label="阈值" value={typeof rule.threshold === 'number' ? rule.threshold : 0} fallback={0} decimals={2} onChange={(threshold) => onChange({ threshold })} />
      <span className="alert-unit">{metric?.unit ?? ''}</span>
      <RuleNumber label="持续秒数" value={ruleDuration(rule)} fallback={DEFAULT_DURATION_SECS} min={0} max={MAX_DURATION_SECS} decimals={1} onChange={(v) => onChange({ duration_secs: v })} />
      <RuleNumber label="恢复差值" value={ruleMargin(rule)} fallback={DEFAULT_RECOVERY_MARGIN} min={0} decimals={2} onChange={(v) => onChange({ recovery_margin: v })} />
      <RuleNumber label="冷却秒数" value={ruleCooldown(rule)} fallback={DEFAULT_COOLDOWN_SECS} min={0} max={MAX_COOLDOWN_SECS} decimals={1} onChange={(v) => onChange({ cooldown_secs: v })} />
      <Button tone="danger" iconOnly aria-label={`删除告警 ${rule.name}`} onPress={onDelete}><Icon name="trash" /></Button>
    </li>
  );
}

function TriggerLog({ log }: { log: AlertLogEntry[] }) {
  if (log.length === 0) return <p className="muted alert-log-empty">本次采集还没有触发过告警</p>;
  return (
    <ol className="alert-log" aria-label="触发记录">
      {log.map((e) => (
        <li key={e.id} className="alert-log-entry">
          <span className="alert-log-time">{localClock(e.at)}</span>
          <span className="alert-log-name">{e.name}</span>
          <span className="alert-log-value">{`${e.value.toFixed(1)}${e.unit}`}</span>
        </li>
      ))}
    </ol>
  );
}

export function AlertsPage({ monitor, rules, onAdd, onChange, onDelete }: {
  monitor: AlertMonitor;
  rules: AlertRule[];
  onAdd: () => void;
  onChange: (id: string, patch: Partial<AlertRule>) => void;
  onDelete: (id: string) => void;
}) {
  const view = useSyncExternalStore(monitor.subscribe, monitor.get);
  return (
    <div className="alerts-page">
      <section className="alerts-panel">
        <div className="alerts-actions">
          <Button tone="primary" onPress={onAdd}><Icon name="plus" size={14} />新增告警</Button>
          <Button isDisabled={view.log.length === 0} onPress={() => monitor.clearLog()}><Icon name="trash" size={14} />清空触发记录</Button>
          <span className="muted">阈值判定在本机进行，采集中实时生效；帧率类低于阈值触发，其余高于阈值触发</span>
        </div>
        {rules.length === 0 ? (
          <p className="muted alert-rules-empty">还没有告警规则，点「新增告警」加一条</p>
        ) : (
          <ul className="alert-rules" aria-label="告警规则">
            {rules.map((r) => (
              <RuleRow key={r.id} rule={r} onChange={(patch) => onChange(r.id, patch)} onDelete={() => onDelete(r.id)} />
            ))}
          </ul>
        )}
      </section>
      <section className="alerts-panel">
        <h2 className="alerts-heading"><Icon name="alert" size={14} />触发记录（本次采集）</h2>
        <TriggerLog log={view.log} />
      </section>
    </div>
  );
}
