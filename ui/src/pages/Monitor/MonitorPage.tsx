// The live overview of the current run.
import { memo, useCallback, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent, PointerEvent } from 'react';
import { ToggleButton, ToggleButtonGroup } from 'react-aria-components';
import { Button } from '../../components/controls';
import { Icon } from '../../components/Icon';
import type { TrendPoint, Trends } from '../../lib/liveState';
import {
  clockText, coreTierMaximum, CORE_TIER_NAMES, formatFixed, formatKib, fpsBasisLabel, interpolationHint,
  isFiniteNumber, labelCpuCores, METRIC_COLORS, readValidMetric,
} from '../../lib/metrics';
import { nearestIndex, sparkline, trendPath, trendPoints, trendTop, trendX, TREND_H, TREND_W } from '../../lib/trend';
import type { DeviceInfo, PerformanceMetrics } from '../../lib/types';

const DASH = '—';

function num(v: unknown): number | null {
  return isFiniteNumber(v) ? v : null;
}

function HeroMetric({ label, value, unit, hint, primary, warning, text }: {
  label: string; value: string; unit?: string; hint: string; primary?: boolean; warning?: boolean; text?: boolean;
}) {
  const cls = ['hero-metric', primary ? 'primary' : '', warning ? 'warning' : '', text ? 'text' : ''].filter(Boolean).join(' ');
  return (
    <div className={cls}>
      <span className="hero-metric-label">{label}</span>
      <span className="hero-metric-value" data-testid={`hero-${label}`}>
        {value}
        {unit ? <small>{unit}</small> : null}
      </span>
      <span className="hero-metric-hint">{hint}</span>
    </div>
  );
}

function LoadBar({ label, value, color }: { label: string; value: number | null; color: string }) {
  const pct = Math.min(100, Math.max(0, value ?? 0));
  return (
    <div className="load-bar">
      <span className="load-bar-label">{label}</span>
      <span className="load-bar-track"><span className="load-bar-fill" style={{ width: `${pct}%`, background: color }} /></span>
      <span className="load-bar-value">{value === null ? DASH : `${value.toFixed(1)}%`}</span>
    </div>
  );
}

function MetricCard({ icon, label, value, unit, color, warn }: {
  icon: string; label: string; value: string; unit?: string; color?: string; warn?: boolean;
}) {
  return (
    <div className={warn ? 'metric-card warn' : 'metric-card'}>
      <span className="metric-card-label"><Icon name={icon} size={14} style={color ? { color } : undefined} />{label}</span>
      <span className="metric-card-value">{value}{unit && value !== '--' && value !== DASH ? <small>{unit}</small> : null}</span>
    </div>
  );
}

// Its own component: a new sample re-renders the trend, never the buttons.
const TrendWindowPicker = memo(function TrendWindowPicker({ windowSecs, partial, onPick }: {
  windowSecs: number; partial: boolean; onPick: (secs: number) => void;
}) {
  return (
    <ToggleButtonGroup
      className="tv-segment"
      aria-label="实时曲线时间范围"
      selectionMode="single"
      disallowEmptySelection
      selectedKeys={[String(windowSecs)]}
      onSelectionChange={(keys) => {
        const k = Array.from(keys)[0];
        if (k !== undefined) onPick(Number(k));
      }}
    >
      <ToggleButton id="30" className="tv-segment-item">30 秒</ToggleButton>
      <ToggleButton id="60" className="tv-segment-item">1 分钟</ToggleButton>
      <ToggleButton id="0" className="tv-segment-item">{partial ? '已加载' : '全部'}</ToggleButton>
    </ToggleButtonGroup>
  );
});

const OpenChartsButton = memo(function OpenChartsButton({ onPress }: { onPress: () => void }) {
  return (
    <Button tone="ghost" onPress={onPress}>
      查看完整曲线<Icon name="chevronRight" size={14} />
    </Button>
  );
});

export function LiveFpsTrend({ live, overview, partial, refreshRate, caption, action }: {
  live: TrendPoint[]; overview: TrendPoint[]; partial: boolean; refreshRate: number; caption: string; action: React.ReactNode;
}) {
  const [windowSecs, setWindowSecs] = useState(60);
  const [hover, setHover] = useState<number | null>(null);
  const [keyIndex, setKeyIndex] = useState<number | null>(null);
  const plotRef = useRef<HTMLDivElement>(null);
  const points = useMemo(() => trendPoints(overview, live, windowSecs), [overview, live, windowSecs]);
  const top = trendTop(points, refreshRate);
  const path = useMemo(() => trendPath(points, top), [points, top]);
  const anyValid = points.some((p) => isFiniteNumber(p.v));
  const first = points.length ? points[0].t : 0;
  const last = points.length ? points[points.length - 1].t : 0;
  const spanSecs = (last - first) / 1000;
  let idx = points.length - 1;
  if (keyIndex !== null) idx = Math.min(points.length - 1, Math.max(0, keyIndex));
  else if (hover !== null) idx = nearestIndex(points, hover);
  const point = idx >= 0 ? points[idx] : null;
  const isLatest = hover === null && keyIndex === null;
  const reset = () => {
    setHover(null);
    setKeyIndex(null);
  };
  const pickWindow = useCallback((secs: number) => {
    setWindowSecs(secs);
    setHover(null);
    setKeyIndex(null);
  }, []);
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const box = plotRef.current?.getBoundingClientRect();
    if (!box || box.width <= 0 || points.length === 0) return;
    const rel = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
    setKeyIndex(null);
    setHover(first + rel * (last - first));
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (points.length === 0) return;
    const cur = idx < 0 ? points.length - 1 : idx;
    let next: number | null = null;
    if (e.key === 'ArrowLeft') next = Math.max(0, cur - 1);
    else if (e.key === 'ArrowRight') next = Math.min(points.length - 1, cur + 1);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = points.length - 1;
    if (next === null) return;
    e.preventDefault();
    setHover(null);
    setKeyIndex(next);
  };
  const readout = point
    ? `${isLatest || idx === points.length - 1 ? '最新' : `−${clockText((last - point.t) / 1000)}`} · ${isFiniteNumber(point.v) ? `${point.v.toFixed(1)} FPS` : '数据不可用'}`
    : '';
  const px = point ? trendX(point.t, first, last) : 0;
  const py = point && isFiniteNumber(point.v) ? TREND_H - Math.min(1, Math.max(0, point.v / top)) * TREND_H : null;
  return (
    <div className="live-trend">
      <div className="live-trend-toolbar">
        <span className="live-trend-dot" style={{ background: METRIC_COLORS.fps }} />
        <strong>{caption}</strong>
        <span className="live-trend-span">{anyValid ? `最近 ${clockText(spanSecs)}` : '等待采样'}</span>
        <TrendWindowPicker windowSecs={windowSecs} partial={partial} onPick={pickWindow} />
        <span className="spacer" />
        {action}
      </div>
      <div className="live-trend-body">
        <div className="live-trend-axis"><span>{top}</span><span>{top * 0.5}</span><span>0</span></div>
        <div
          ref={plotRef}
          className="live-trend-plot"
          tabIndex={0}
          role="img"
          aria-label={`${caption} 趋势，左右方向键查看采样点`}
          onPointerMove={onMove}
          onPointerLeave={reset}
          onBlur={reset}
          onKeyDown={onKey}
          data-testid="live-fps-trend"
        >
          <svg viewBox={`0 0 ${TREND_W} ${TREND_H}`} preserveAspectRatio="none" aria-hidden="true">
            {[0, 80, 160].map((y) => <line key={y} className="grid" x1={0} x2={TREND_W} y1={y} y2={y} />)}
            {path ? <path className="fps-line" d={path} style={{ stroke: METRIC_COLORS.fps }} /> : null}
            {point ? <line className={isLatest ? 'cursor latest' : 'cursor'} x1={px} x2={px} y1={0} y2={TREND_H} /> : null}
            {py !== null ? <circle className="cursor-dot" cx={px} cy={py} r={4} style={{ fill: METRIC_COLORS.fps }} /> : null}
          </svg>
          {anyValid ? (
            <span className="live-trend-readout" style={{ left: `min(${((px / TREND_W) * 100).toFixed(2)}%, calc(100% - 180px))` }}>{readout}</span>
          ) : <span className="live-trend-empty">开始采集后，实时查看帧率变化</span>}
        </div>
      </div>
      <div className="live-trend-footer">
        <span>{anyValid ? `−${clockText(spanSecs)}` : DASH}</span>
        <span>最新采样</span>
      </div>
    </div>
  );
}

export function Sparkline({ points, color, max, threshold }: { points: TrendPoint[]; color: string; max?: number; threshold?: number }) {
  const g = useMemo(() => sparkline(points, max, threshold), [points, max, threshold]);
  return (
    <svg className="sparkline" viewBox="0 0 240 120" preserveAspectRatio="none" aria-hidden="true">
      {g.areas.map((d, i) => <path key={`a${i}`} d={d} fill={color} fillOpacity={0.16} stroke="none" />)}
      {g.lines.map((d, i) => <path key={`l${i}`} d={d} fill="none" stroke={color} strokeWidth={2} />)}
      <line x1={8} x2={232} y1={104} y2={104} className="baseline" />
      {g.thresholdY !== null ? <line x1={8} x2={232} y1={g.thresholdY} y2={g.thresholdY} className="threshold" strokeDasharray="4 4" /> : null}
    </svg>
  );
}

export interface MonitorPageProps {
  current: PerformanceMetrics | null;
  trends: Trends;
  overview: TrendPoint[];
  partial: boolean;
  connected: boolean;
  busy: boolean;
  collecting: boolean;
  device: DeviceInfo | null;
  runLabel: string;
  onStart: () => void;
  onOpenCharts: () => void;
}

export function MonitorPage(p: MonitorPageProps) {
  const s = p.current;
  const hasData = s !== null || p.trends.fps.length > 0 || p.overview.length > 0;
  const maxFreqKey = s && Array.isArray(s.cpu_max_freqs) ? s.cpu_max_freqs.join(',') : '';
  const coreLabels = useMemo(() => (maxFreqKey === '' ? [] : labelCpuCores(maxFreqKey.split(',').map(Number))), [maxFreqKey]);
  const fps = readValidMetric(s, 'fps');
  const caption = s ? fpsBasisLabel(s.fps_basis) : '呈现 FPS';
  const low = readValidMetric(s, 'fps_1pct_low');
  const power = readValidMetric(s, 'power_mw');
  const batTemp = num(s?.bat_temp);
  const source = fps !== null ? readValidMetric(s, 'source_fps') : null;
  const refresh = num(s?.current_refresh_rate) || 60;

  return (
    <div className="monitor-page">
      <section className="monitor-hero" aria-label="实时性能概览">
        <header className="monitor-hero-header">
          <span className="eyebrow">实时监控</span>
          <h1>性能概览</h1>
          <p className="monitor-run-label">{p.runLabel || '连接设备，开始一次测试'}</p>
        </header>
        {hasData ? (
          <>
            <div className="hero-grid">
              <div className="hero-metrics">
                <HeroMetric
                  label={caption}
                  value={fps !== null ? fps.toFixed(1) : DASH}
                  unit="FPS"
                  hint={fps === null || !s ? '等待采样' : interpolationHint(s)}
                  primary
                />
                <HeroMetric
                  label="1% Low Avg"
                  value={low !== null ? low.toFixed(1) : DASH}
                  unit="FPS"
                  hint={!s ? '等待采样' : s.fps_basis === 'presentation' ? '按实际呈现帧统计' : '旧记录统计口径'}
                  warning={low !== null && low < 30}
                />
                <HeroMetric
                  label="功耗"
                  value={s?.plugged ? '充电中' : power !== null ? (power / 1000).toFixed(2) : DASH}
                  unit={s?.plugged ? undefined : 'W'}
                  hint={s?.plugged ? '充电时不计入功耗统计' : power === null ? '等待有效功耗数据' : '当前有效采样'}
                  text={s?.plugged === true}
                />
                <HeroMetric
                  label="电池温度"
                  value={s && batTemp !== null ? batTemp.toFixed(1) : DASH}
                  unit="°C"
                  hint={s ? `电量 ${formatFixed(num(s.bat_level), 0)}%` : '等待采样'}
                  warning={batTemp !== null && batTemp > 45}
                />
                <div className="hero-evidence">
                  <span>源 FPS <em className="tv-chip">估算</em> {source !== null ? `≈ ${source.toFixed(1)} FPS` : '未知'}</span>
                  <small>呈现帧包含可能的生成帧，不等同于游戏原生帧</small>
                </div>
              </div>
              <LiveFpsTrend
                live={p.trends.fps}
                overview={p.overview}
                partial={p.partial}
                refreshRate={refresh}
                caption={caption}
                action={<OpenChartsButton onPress={p.onOpenCharts} />}
              />
            </div>
            <footer className="hero-loads">
              <LoadBar label="CPU" value={num(s?.cpu_usage)} color={METRIC_COLORS.cpu} />
              <LoadBar label="GPU" value={readValidMetric(s, 'gpu_usage')} color={METRIC_COLORS.gpu} />
              <LoadBar label="应用 CPU" value={readValidMetric(s, 'app_cpu_usage')} color={METRIC_COLORS.cpu} />
            </footer>
          </>
        ) : (
          <ReadyPanel {...p} />
        )}
      </section>
      <MetricGroups s={s} coreLabels={coreLabels} />
      <CoreGrid s={s} coreLabels={coreLabels} device={p.device} collecting={p.collecting} />
      <section className="metric-group trends-card" aria-label="实时趋势">
        <h2>实时趋势</h2>
        <div className="trend-grid">
          <div className="small-trend">
            <span className="small-trend-title">CPU 趋势</span>
            <span className="small-trend-value" style={{ color: METRIC_COLORS.cpu }}>{s ? `${formatFixed(num(s.cpu_usage), 0)}%` : '--'}</span>
            <Sparkline points={p.trends.cpu} color={METRIC_COLORS.cpu} max={100} />
          </div>
          <div className="small-trend">
            <span className="small-trend-title">系统内存 趋势</span>
            <span className="small-trend-value" style={{ color: METRIC_COLORS.memory }}>{s ? formatKib(num(s.mem_used)) : '--'}</span>
            <Sparkline points={p.trends.mem} color={METRIC_COLORS.memory} />
          </div>
          <div className="small-trend">
            <span className="small-trend-title">电池温度 趋势</span>
            <span className="small-trend-value" style={{ color: METRIC_COLORS.temperature }}>{s ? `${formatFixed(num(s.bat_temp), 1)}°C` : '--'}</span>
            <Sparkline points={p.trends.temp} color={METRIC_COLORS.temperature} threshold={45} />
          </div>
        </div>
      </section>
    </div>
  );
}

function ReadyPanel(p: MonitorPageProps) {
  const active = p.collecting || p.busy;
  const heading = p.collecting ? '正在等待首个采样' : p.busy ? '正在准备测试' : p.connected ? '设备已就绪，开始一场测试' : '连接设备，开始性能测试';
  const step = (n: number, title: string, small: string, state: 'done' | 'current' | 'todo') => (
    <li className={`ready-step ${state}`}>
      <span className="ready-step-mark">{state === 'done' ? <Icon name="check" size={14} /> : n}</span>
      <span><strong>{title}</strong><small>{small}</small></span>
    </li>
  );
  return (
    <div className="ready-panel">
      <h2>{heading}</h2>
      <p>{active ? '收到数据后，这里将显示实时指标和帧率曲线。' : '在手机上打开待测应用，或在左侧指定监控应用。'}</p>
      <ol className="ready-steps" aria-label="测试准备步骤">
        {step(1, p.connected ? '设备已连接' : '连接设备', 'USB 或 Wi-Fi 调试', p.connected ? 'done' : 'current')}
        {step(2, '确认监控应用', p.runLabel, p.connected && !active ? 'current' : 'todo')}
        {step(3, p.collecting ? '等待采样' : '开始测试', '实时查看帧率、功耗与温度', active ? 'current' : 'todo')}
      </ol>
      <footer className="ready-footer">
        <span>{p.connected ? '可在“测试设置”中调整采样间隔和时长。' : '请解锁手机，并允许 USB 调试连接。'}</span>
        <Button tone="primary" size="md" isDisabled={!p.connected || active} isPending={active} onPress={p.onStart}>
          <Icon name="play" size={14} />
          {p.collecting ? '等待采样' : p.busy ? '准备中' : '开始测试'}
        </Button>
      </footer>
    </div>
  );
}

function MetricGroups({ s, coreLabels }: { s: PerformanceMetrics | null; coreLabels: ReturnType<typeof labelCpuCores> }) {
  const fpsValid = readValidMetric(s, 'fps') !== null;
  const srcFt = fpsValid ? readValidMetric(s, 'source_frame_time') : null;
  const outFt = s ? num(s.frame_time) ?? 0 : 0;
  const ftWarn = s !== null && fpsValid && Math.max(srcFt ?? 0, outFt) > 33;
  const jank = readValidMetric(s, 'jank');
  const wasted = readValidMetric(s, 'wasted_render_rate');
  const tiers = new Set(coreLabels.map((c) => c.tier)).size;
  const tierNames = CORE_TIER_NAMES[Math.min(4, Math.max(1, tiers))];
  const freqCaption = coreLabels.length === 0 || tiers < 2 ? '大核频率' : `${tierNames[0]}频率`;
  let freq = '--';
  if (s) {
    if (!Array.isArray(s.cpu_max_freqs) || s.cpu_max_freqs.length === 0) {
      const clock = num(s.cpu_clock);
      freq = clock ? (clock / 1000).toFixed(0) : '--';
    } else {
      freq = (coreTierMaximum(s.cpu_freqs, coreLabels, 0) / 1000).toFixed(0);
    }
  }
  const gpuClock = readValidMetric(s, 'gpu_clock');
  const appMem = readValidMetric(s, 'app_mem');
  const bMax = num(s?.brightness_max) ?? 0;
  const bright = num(s?.brightness);
  const brightness = !s ? '--' : bMax > 0 ? Math.min(((bright ?? 0) / bMax) * 100, 100).toFixed(0) : formatFixed(bright, 0);
  return (
    <>
      <section className="metric-group" aria-label="帧率与响应">
        <h2>帧率与响应</h2>
        <div className="metric-cards">
          <div className={ftWarn ? 'metric-card frame-card warn' : 'metric-card frame-card'}>
            <span className="metric-card-label"><Icon name="timer" size={14} style={{ color: METRIC_COLORS.fps }} />帧时间</span>
            <span className="frame-row"><span>源帧间隔（估算）</span><b>{fpsValid && srcFt !== null ? `${srcFt.toFixed(2)}ms` : '--'}</b></span>
            <span className="frame-row"><span>输出帧间隔</span><b>{s && fpsValid ? `${outFt.toFixed(2)}ms` : '--'}</b></span>
          </div>
          <MetricCard
            icon="monitor"
            label="呈现参考 / 屏幕刷新"
            value={s ? `${formatFixed(num(s.target_fps), 0)} FPS / ${formatFixed(num(s.current_refresh_rate), 0)} Hz` : DASH}
          />
          <MetricCard icon="frames" label="Jank" value={jank !== null ? jank.toFixed(0) : '--'} unit="次" warn={(num(s?.jank) ?? 0) > 0} />
          <MetricCard icon="bandage" label="无效渲染率（当前不可测）" value={formatFixed(wasted, 1)} unit="%" warn={s?.overrendering === true} />
        </div>
      </section>
      <div className="metric-group-row">
        <section className="metric-group" aria-label="频率与资源">
          <h2>频率与资源</h2>
          <div className="metric-cards">
            <MetricCard icon="cpu" label={freqCaption} value={freq} unit="MHz" color={METRIC_COLORS.cpu} />
            <MetricCard icon="gpu" label="GPU 频率" value={formatFixed(gpuClock, 0)} unit="MHz" color={METRIC_COLORS.gpu} />
            <MetricCard icon="memory" label="系统内存" value={s ? formatKib(num(s.mem_used)) : '--'} color={METRIC_COLORS.memory} />
            <MetricCard icon="memory" label="应用内存" value={appMem !== null ? formatKib(appMem) : '--'} color={METRIC_COLORS.memory} />
          </div>
        </section>
        <section className="metric-group wide" aria-label="网络与电源">
          <h2>网络与电源</h2>
          <div className="metric-cards">
            <MetricCard icon="download" label="下行" value={s ? formatFixed(num(s.net_rx_speed) ?? 0, 0) : '--'} unit="KB/s" />
            <MetricCard icon="upload" label="上行" value={s ? formatFixed(num(s.net_tx_speed) ?? 0, 0) : '--'} unit="KB/s" />
            <MetricCard icon="battery" label="电池" value={s ? formatFixed(num(s.bat_level) ?? 0, 0) : '--'} unit="%" color={METRIC_COLORS.power} />
            <MetricCard icon="sun" label="亮度" value={brightness} unit={bMax > 0 ? '%' : undefined} />
          </div>
        </section>
      </div>
    </>
  );
}

function CoreGrid({ s, coreLabels, device, collecting }: {
  s: PerformanceMetrics | null; coreLabels: ReturnType<typeof labelCpuCores>; device: DeviceInfo | null; collecting: boolean;
}) {
  if (!collecting && !s) return null;
  const deviceCores = device ? parseInt(String(device.cpu_cores), 10) : 0;
  const freqs = s && Array.isArray(s.cpu_freqs) ? s.cpu_freqs : [];
  const usages = s && Array.isArray(s.cpu_core_usages) ? s.cpu_core_usages : [];
  const count = Math.max(Number.isFinite(deviceCores) ? deviceCores : 0, coreLabels.length, freqs.length, usages.length);
  if (count <= 0) return null;
  return (
    <section className="metric-group core-grid" aria-label="CPU核心频率与占用率">
      <h2>CPU核心频率与占用率</h2>
      <div className="core-cards">
        {Array.from({ length: count }, (_, i) => {
          const usage = num(usages[i]);
          const f = num(freqs[i]);
          const load = usage === null ? 'pending' : usage > 80 ? 'high' : usage > 50 ? 'mid' : 'low';
          return (
            <div key={i} className={`core-card ${load}`}>
              <span className="core-name">{coreLabels[i]?.label ?? `C${i}`}</span>
              <span className="core-bar"><span style={{ width: `${Math.min(usage ?? 0, 100)}%` }} /></span>
              <span className="core-usage">{usage === null ? '等待采样' : `${usage.toFixed(0)}%`}</span>
              <span className="core-freq">{f ? `${(f / 1000).toFixed(0)} MHz` : '-- MHz'}</span>
            </div>
          );
        })}
      </div>
    </section>
  );
}

/** The fold-out line above every page that tells which metrics the latest sample did not measure. */
export function ValidityNotes({ s }: { s: PerformanceMetrics }) {
  const v = (s.metric_validity ?? {}) as Record<string, boolean | null>;
  const falseKey = (k: string) => v[k] === false;
  const gated = new Set(['source_fps', 'source_frame_time', 'wasted_render_rate']);
  const marked = Object.keys(v).some((k) => v[k] === false && !gated.has(k));
  const lines: string[] = [];
  if (falseKey('fps')) lines.push(s.monitor_mode === 'locked' && s.app_foreground === false ? '目标应用不在前台，帧率暂不参与统计' : '帧率暂不可用，等待有效图层');
  if (falseKey('source_fps')) lines.push('源帧率证据不足：显示未知，不代表原生输出');
  if (falseKey('wasted_render_rate')) lines.push('当前采集通道无法测量无效渲染率');
  if (falseKey('app_cpu_usage')) lines.push('应用 CPU 暂不可读（权限限制或等待基线）');
  if (falseKey('app_mem')) lines.push('应用内存等待更新或不可读');
  if (falseKey('gpu_usage')) lines.push('GPU 使用率：设备未提供或无读取权限');
  const upd = s.metric_updated_at ?? {};
  const ago = (t: number) => Math.max(0, Math.round((s.timestamp - t) / 1000));
  if (isFiniteNumber(upd.app_mem)) lines.push(`内存更新于 ${ago(upd.app_mem)} 秒前`);
  if (isFiniteNumber(upd.power_mw)) lines.push(`电源更新于 ${ago(upd.power_mw)} 秒前`);
  return (
    <details className={marked ? 'validity-notes marked' : 'validity-notes'}>
      <summary>{marked ? '部分指标不可用 · 查看采样状态' : '采样质量与更新状态'}</summary>
      <ul>{lines.map((l) => <li key={l}>{l}</li>)}</ul>
    </details>
  );
}
