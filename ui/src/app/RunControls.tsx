// The run toolbar, the test-settings drawer and the run status strip.
import type { ReactNode } from 'react';
import { Button, Drawer, NumberField, Select } from '../components/controls';
import { Icon } from '../components/Icon';
import type { ControllerState } from '../lib/runController';
import type { TestPlan } from '../lib/storage';

export type StripPhase = 'ready' | 'preparing' | 'warmup' | 'running' | 'stopping' | 'stopped' | 'interrupted';

export function stripPhase(c: ControllerState, collecting: boolean, currentIsWarmup: boolean, statusPhase: string, hasSample: boolean): StripPhase {
  if (c.stopping) return 'stopping';
  if (c.starting) return 'preparing';
  if (collecting) return currentIsWarmup ? 'warmup' : 'running';
  if (statusPhase === 'interrupted') return 'interrupted';
  return hasSample ? 'stopped' : 'ready';
}

export function stripLabel(phase: StripPhase, c: ControllerState, deviceSelected: boolean): string {
  switch (phase) {
    case 'ready': return deviceSelected ? '准备就绪' : '等待设备';
    case 'preparing': return c.countdown > 0 ? `倒计时 ${c.countdown}s` : '准备采集';
    case 'warmup': return '预热中';
    case 'running': return '正式采集';
    case 'stopping': return '正在停止';
    case 'stopped': return '已停止';
    case 'interrupted': return '采集中断';
  }
}

export function runButtonText(c: ControllerState, collecting: boolean): string {
  if (c.stopping) return c.starting ? '正在取消…' : '正在停止…';
  if (c.starting) return c.countdown > 0 ? `取消倒计时（${c.countdown}）` : '取消准备';
  if (collecting) return '停止';
  return '开始';
}

export function RunToolbar({ c, collecting, deviceSelected, interval, plan, hasSamples, onRun, onTag, onSettings, onExport, exporting, diagTools }: {
  c: ControllerState; collecting: boolean; deviceSelected: boolean; interval: number; plan: TestPlan; hasSamples: boolean;
  onRun: () => void; onTag: () => void; onSettings: () => void; onExport?: () => void; exporting?: boolean; diagTools?: ReactNode;
}) {
  const dangerous = collecting || c.starting;
  const icon = c.stopping ? null : c.starting || collecting ? 'stop' : 'play';
  return (
    <div className="run-toolbar" role="toolbar" aria-label="测试操作">
      <div className="toolbar-group" role="group" aria-label="采集操作">
        <Button
          tone={dangerous ? 'danger' : 'primary'}
          size="md"
          isDisabled={!deviceSelected || c.stopping}
          isPending={c.stopping}
          onPress={onRun}
          className="run-button"
        >
          {icon ? <Icon name={icon} size={14} /> : null}
          {runButtonText(c, collecting)}
        </Button>
        <Button tone="ghost" size="md" isDisabled={!collecting} onPress={onTag} title="添加场景标签（F8）" className="tag-button">
          <Icon name="tag" size={14} />标签<kbd className="hint">F8</kbd>
        </Button>
      </div>
      <span className="toolbar-divider" />
      <Button tone="ghost" size="md" onPress={onSettings} className="settings-button">
        <Icon name="sliders" size={14} />测试设置
        <span className="hint plan-hint">{`${interval}s`}{plan.warmup !== 0 ? ` · 预热 ${plan.warmup}s` : ''}</span>
      </Button>
      <span className="spacer" />
      <div className="toolbar-group" role="group" aria-label="诊断与导出">
        {diagTools ?? <Button tone="ghost" size="md" isDisabled><Icon name="bandage" size={14} />诊断工具</Button>}
        <Button size="md" isDisabled={!hasSamples || !onExport || exporting === true} isPending={exporting === true} onPress={onExport}><Icon name="download" size={14} />导出</Button>
      </div>
    </div>
  );
}

export function SettingsDrawer({ open, onClose, active, interval, plan, onInterval, onPlan }: {
  open: boolean; onClose: () => void; active: boolean; interval: number; plan: TestPlan;
  onInterval: (v: number) => void; onPlan: (p: TestPlan) => void;
}) {
  const set = (patch: Partial<TestPlan>) => {
    if (!active) onPlan({ ...plan, ...patch });
  };
  const clamp = (v: number, max: number) => Math.min(max, Math.max(0, Math.round(Number.isFinite(v) ? v : 0)));
  return (
    <Drawer
      isOpen={open}
      onClose={onClose}
      title="测试设置"
      description={active ? '当前测试进行中，停止后可修改设置。' : '设置采样节奏与测试时长，下次开始时生效。'}
    >
      <fieldset className="settings-fields" disabled={active}>
        <div className="settings-row">
          <span>采集间隔</span>
          <Select
            label="采集间隔"
            value={String(interval)}
            isDisabled={active}
            options={[0.5, 1, 2, 5].map((v) => ({ value: String(v), label: `${v}s` }))}
            onChange={(v) => !active && onInterval(Number(v))}
          />
        </div>
        <NumberField label="开始倒计时 / 秒" value={plan.countdown} minValue={0} maxValue={60} isDisabled={active} onChange={(v) => set({ countdown: clamp(v, 60) })} />
        <NumberField label="预热 / 秒" value={plan.warmup} minValue={0} maxValue={3600} isDisabled={active} onChange={(v) => set({ warmup: clamp(v, 3600) })} />
        <NumberField label="正式时长 / 秒，0 为不限" value={plan.duration} minValue={0} maxValue={86400} isDisabled={active} onChange={(v) => set({ duration: clamp(v, 86400) })} />
      </fieldset>
      <p className="settings-summary">
        {plan.duration !== 0 ? `正式测试 ${plan.duration} 秒后自动停止` : '手动停止测试'}
        {' · 预热数据保留，但不计入正式汇总'}
      </p>
    </Drawer>
  );
}

const PHASE_TONE: Record<StripPhase, string> = {
  ready: 'neutral', preparing: 'warning', warmup: 'warning', running: 'success', stopping: 'warning', stopped: 'neutral', interrupted: 'danger',
};

export function StatusStrip({ phase, label, appName, elapsed, interval, message, compact, simulated, onBack }: {
  phase: StripPhase; label: string; appName: string; elapsed: string; interval: number; message: string;
  compact: boolean; simulated: boolean; onBack: () => void;
}) {
  return (
    <div className={compact ? 'status-strip compact' : 'status-strip'} role="region" aria-label="当前测试状态">
      <span className={`phase-dot tone-${PHASE_TONE[phase]}`} />
      <span className="phase-label" role="status" data-phase={phase}>{label}</span>
      <span className="strip-item"><Icon name="box" size={14} />{appName}</span>
      {simulated ? <span className="tv-chip">模拟数据</span> : null}
      <span className="strip-item">采样时长 <b className="mono" data-testid="elapsed">{elapsed}</b></span>
      <span className="strip-item">{`间隔 ${interval}s`}</span>
      {phase === 'warmup' ? <span className="strip-note">不计入正式汇总</span> : null}
      {phase === 'interrupted' && message ? <span className="strip-alert" role="alert">{message}</span> : null}
      {compact ? <Button tone="ghost" onPress={onBack}>返回实时监控</Button> : null}
    </div>
  );
}
