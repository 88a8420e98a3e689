// Browser preview: answers the commands the pages need when the page runs outside the window, and
// with ?tvMockMetrics simulates a run, with ?tvMockDevice one phone.
import type { BridgeEvent } from './bridge';
import type { DeviceInfo, HistoryUpdate, PerformanceMetrics, RecordingStatus, Tag } from './types';

export const PREVIEW_DEVICE: DeviceInfo = {
  serial: 'preview-device',
  model: 'PMA120',
  brand: 'OPPO',
  android_version: '16',
  sdk_version: '36',
  cpu_type: 'Snapdragon',
  cpu_abi: 'arm64-v8a',
  cpu_cores: '8',
  gpu_type: 'Adreno',
  ram_size: '16 GB',
  resolution: '1440x3168',
  refresh_rate: '120 Hz',
  root_status: false,
};

const NOT_CONNECTED_MESSAGE = '浏览器预览模式：未连接桌面端，无法操作手机';
const EXAMPLE_GAME_PACKAGE = 'com.miHoYo.Yuanshen';
const SAMPLE_PERIOD_MS = 1000;
const BACKFILL_SAMPLES = 120;

export function previewSample(i: number, start: number): PerformanceMetrics {
  const base = 59.4 + 0.6 * Math.sin(i / 7) - (i % 47 < 3 ? 5 : 0);
  return {
    fps: 2 * base,
    render_fps: 2 * base,
    display_fps: 2 * base,
    source_fps: base,
    fps_1pct_low: Math.min(2 * base, 101 + 3.6 * Math.sin(i / 11)),
    frame_time: 1000 / (2 * base),
    source_frame_time: 1000 / base,
    frame_interpolation_ratio: 2,
    frame_interpolated: true,
    frame_interpolation_confidence: 0.96,
    target_fps: 60,
    wasted_render_rate: 0,
    overrendering: false,
    overrender_duration_ms: 0,
    jank: 0,
    fps_basis: 'presentation',
    metric_validity: { fps: true, source_fps: true, source_frame_time: true, wasted_render_rate: false },
    cpu_usage: 42.1 + 7 * Math.sin(i / 9),
    app_cpu_usage: 18.4,
    cpu_clock: 2200000,
    cpu_freqs: [800000, 1000000, 1000000, 800000, 1600000, 1800000, 1800000, 2200000],
    cpu_max_freqs: [1800000, 1800000, 1800000, 1800000, 2400000, 2400000, 2400000, 3000000],
    cpu_cluster_freqs: [1000000, 1600000, 2200000],
    cpu_core_usages: [12, 24, 18, 15, 47, 56, 52, 68],
    gpu_usage: 36,
    gpu_clock: 520,
    gpu_temp: 42,
    board_temp: 38,
    cpu_temp: 51,
    mem_used: 5 * 1024 * 1024,
    mem_total: 16 * 1024 * 1024,
    app_mem: 820 * 1024,
    swap_used: 0,
    swap_total: 0,
    bat_level: 78,
    bat_temp: 34.2,
    bat_current: 0,
    bat_voltage: 3800,
    plugged: false,
    power_mw: 2850 + 180 * Math.sin(i / 12),
    net_rx_speed: 128,
    net_tx_speed: 24,
    brightness: 420,
    brightness_max: 1024,
    max_refresh_rate: 120,
    current_refresh_rate: 120,
    resolution: '1440x3168',
    timestamp: start + SAMPLE_PERIOD_MS * i,
  };
}

type Summary = Record<string, unknown>;

// Every numeric field of the desktop's run summary, so pages read the same keys in the preview.
const SUMMARY_NUMERIC_KEYS = [
  'samples', 'interpolated_samples', 'overrender_samples', 'power_valid_samples', 'jank_total',
  'fps_avg', 'fps_min', 'fps_1pct_low', 'render_fps_avg', 'display_fps_avg', 'source_fps_avg',
  'interpolation_ratio_avg', 'interpolation_confidence_avg', 'wasted_render_rate_avg', 'wasted_render_rate_max',
  'source_frame_time_avg', 'frame_time_avg', 'stutter', 'cpu_avg', 'cpu_max', 'app_cpu_avg', 'app_mem_avg',
  'app_mem_max', 'cpu_temp_max', 'bat_temp_max', 'power_coverage', 'power_avg', 'net_rx_avg', 'net_tx_avg',
];

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export function summarizeSamplesLocally(samples: readonly PerformanceMetrics[]): Summary {
  const s: Summary = {};
  for (const k of SUMMARY_NUMERIC_KEYS) s[k] = 0;
  s.fps_basis = 'presentation';
  s.metric_samples = { wasted_render_rate: 0 };
  s.fps_low_method = 'sample';
  const n = samples.length;
  s.samples = n;
  if (n === 0) return s;
  const avg = (key: string) => samples.reduce((a, x) => a + num(x[key]), 0) / n;
  const max = (key: string) => samples.reduce((a, x) => Math.max(a, num(x[key])), 0);
  const averages: [string, string][] = [
    ['fps_avg', 'fps'], ['source_fps_avg', 'source_fps'], ['render_fps_avg', 'render_fps'],
    ['display_fps_avg', 'display_fps'], ['cpu_avg', 'cpu_usage'], ['app_cpu_avg', 'app_cpu_usage'],
    ['app_mem_avg', 'app_mem'], ['frame_time_avg', 'frame_time'], ['source_frame_time_avg', 'source_frame_time'],
    ['net_rx_avg', 'net_rx_speed'], ['net_tx_avg', 'net_tx_speed'],
    ['interpolation_ratio_avg', 'frame_interpolation_ratio'],
    ['interpolation_confidence_avg', 'frame_interpolation_confidence'],
  ];
  for (const [out, key] of averages) s[out] = avg(key);
  s.cpu_max = max('cpu_usage');
  s.app_mem_max = max('app_mem');
  s.cpu_temp_max = max('cpu_temp');
  s.bat_temp_max = max('bat_temp');
  const fps = samples.map((x) => num(x.fps)).sort((a, b) => a - b);
  s.fps_min = fps[0];
  const low = fps.slice(0, Math.ceil(n / 100));
  s.fps_1pct_low = low.reduce((a, b) => a + b, 0) / low.length;
  s.interpolated_samples = samples.filter((x) => x.frame_interpolated === true).length;
  const power = samples.filter((x) => x.plugged !== true && num(x.power_mw) > 0);
  s.power_avg = power.length ? power.reduce((a, x) => a + num(x.power_mw), 0) / power.length : 0;
  s.power_valid_samples = power.length;
  s.power_coverage = (power.length / n) * 100;
  return s;
}

function detectionResult(targetApp: unknown, now: number): Record<string, unknown> {
  const pkg = typeof targetApp === 'string' && targetApp !== '' ? targetApp : EXAMPLE_GAME_PACKAGE;
  const crop = { left: 0, top: 0, right: 1782, bottom: 810 };
  const frame = { left: 0, top: 0, right: 3168, bottom: 1440 };
  const observation = (at: number) => ({
    timestamp_ms: at, status: 'matched', layer_id: '42', layer_name: `SurfaceView[${pkg}]`, buffer_width: 1782,
    buffer_height: 810, source_crop: crop, destination_frame: frame, destination_space: 'display',
    rotation_degrees: 0, candidate_count: 1, evidence: ['包名与活动 SurfaceView 匹配'],
  });
  return {
    detected: true, screen_width: 3168, screen_height: 1440, render_width: 1782, render_height: 810,
    scale_factor: 0.5625, is_native: false, source: 'geom_buffer', confidence: 0, confidence_label: 'none',
    buffer_width: 1782, buffer_height: 810, buffer_scale: 0.5625, image_width: 0, image_height: 0,
    image_scale: 0, image_confidence: 0, upscale_status: 'surface_scaling', upscale_confidence: 0,
    upscale_evidence: ['源裁剪 1782×810 与同一图层目标区域 3168×1440 配对，合成阶段放大'],
    evidence: [`目标应用：${pkg}`, 'SurfaceFlinger geomBufferSize=1782×810'],
    warning: '这是应用提交缓冲，不等同于游戏引擎内部渲染分辨率。',
    target_package: pkg, observed_package: pkg, target_uid: 10123, identity_status: 'exact_package',
    layer_id: '42', layer_name: `SurfaceView[${pkg}]`, display_id: '0', source_crop: crop,
    destination_frame: frame, destination_space: 'display', scale_x: 0.5625, scale_y: 0.5625,
    rotation_degrees: 0, evidence_level: 'consistent', dynamic_resolution: false,
    observations: [observation(now - 300), observation(now)],
  };
}

export interface PreviewOptions {
  mockMetrics: boolean;
  mockDevice: boolean;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export class PreviewBackend {
  monitoring: boolean;
  runId = 'preview';
  startTime: number;
  counter = 0;
  samples: PerformanceMetrics[] = [];
  tags: Tag[] = [];
  private readonly now: () => number;

  constructor(readonly options: PreviewOptions) {
    this.now = options.now ?? (() => Date.now());
    this.monitoring = options.mockMetrics;
    this.startTime = this.now() - (BACKFILL_SAMPLES - 1) * SAMPLE_PERIOD_MS;
  }

  status(): RecordingStatus {
    const last = this.samples[this.samples.length - 1];
    return {
      run_id: this.runId,
      phase: this.monitoring ? 'running' : 'stopped',
      message: '',
      last_sample_at: last ? last.timestamp : 0,
    };
  }

  private overlayStatus() {
    return this.options.mockDevice
      ? { installed: true, permission_granted: true, running: false, installed_now: false, message: '浏览器预览模式：悬浮窗组件已就绪' }
      : { installed: false, permission_granted: false, running: false, installed_now: false, message: NOT_CONNECTED_MESSAGE };
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case 'get_devices': return this.options.mockDevice ? [PREVIEW_DEVICE.serial] : [];
      case 'get_device_info': return { ...PREVIEW_DEVICE };
      case 'get_running_apps': return [];
      case 'list_sessions': return [];
      case 'overlay_status': return this.overlayStatus();
      case 'overlay_stop': case 'set_overlay_config': case 'disconnect_wifi_adb': case 'clear_metrics_history':
        return null;
      case 'enable_wifi_adb': return { ip: '', target: '', port: 5555, message: NOT_CONNECTED_MESSAGE };
      case 'connect_wifi_adb': return [];
      case 'is_monitoring': return this.monitoring;
      case 'start_monitoring':
        this.monitoring = true;
        this.samples = [];
        this.tags = [];
        this.runId = `preview-${this.now()}`;
        this.startTime = this.now();
        this.counter = 0;
        return null;
      case 'stop_monitoring':
        this.monitoring = false;
        return null;
      case 'get_recording_status': return this.status();
      case 'get_metrics_history': return this.samples.slice();
      case 'get_run_snapshot':
        return {
          context: null, status: this.status(), tags: this.tags.slice(), metrics: this.samples.slice(),
          summary: summarizeSamplesLocally(this.samples),
        };
      case 'get_history_update': {
        const reset = args.runId !== this.runId;
        const from = typeof args.from === 'number' && args.from >= 0 ? args.from : 0;
        const reply: HistoryUpdate = {
          context: null, status: this.status(), tags: this.tags.slice(),
          metrics: this.samples.slice(reset ? 0 : from), reset, total: this.samples.length,
        };
        return reply;
      }
      case 'get_perf_summary': {
        const start = typeof args.start === 'number' ? args.start : -Infinity;
        const end = typeof args.end === 'number' ? args.end : Infinity;
        return summarizeSamplesLocally(this.samples.filter((s) => s.timestamp >= start && s.timestamp <= end));
      }
      case 'summarize_session_file': return summarizeSamplesLocally([]);
      case 'add_tag': {
        const n = this.tags.length + 1;
        const name = typeof args.name === 'string' && args.name !== '' ? args.name : `标签 ${n}`;
        const tag: Tag = { id: String(n), name, timestamp: this.now() };
        this.tags.push(tag);
        return tag;
      }
      case 'get_tags': return this.tags.slice();
      case 'clear_tags':
        this.tags = [];
        return null;
      case 'detect_render_resolution': return detectionResult(args.targetApp, this.now());
      default:
        throw new Error(`浏览器预览模式不支持命令：${command}`);
    }
  }

  listen(event: string, handler: (e: BridgeEvent) => void): () => void {
    if (event !== 'metrics-update' || !this.options.mockMetrics) return () => {};
    if (this.samples.length === 0 && this.monitoring) {
      for (; this.counter < BACKFILL_SAMPLES; this.counter++) {
        const s = { ...previewSample(this.counter, this.startTime), run_id: this.runId };
        this.samples.push(s);
        handler({ event, payload: s });
      }
    }
    const tick = () => {
      if (!this.monitoring) return;
      const s = { ...previewSample(this.counter, this.startTime), run_id: this.runId };
      this.counter++;
      this.samples.push(s);
      handler({ event, payload: s });
    };
    tick();
    const setI = this.options.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    const clearI = this.options.clearInterval ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
    const handle = setI(tick, SAMPLE_PERIOD_MS);
    return () => clearI(handle);
  }
}

let shared: PreviewBackend | null = null;

function previewBackend(): PreviewBackend {
  if (!shared) {
    const search = typeof location !== 'undefined' ? new URLSearchParams(location.search) : new URLSearchParams();
    shared = new PreviewBackend({ mockMetrics: search.has('tvMockMetrics'), mockDevice: search.has('tvMockDevice') });
  }
  return shared;
}

/** True when the preview simulates a run (the status strip then says so). */
export function previewSimulatesRun(): boolean {
  return previewBackend().options.mockMetrics;
}

export async function previewInvoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  return previewBackend().invoke(command, args);
}

export async function previewListen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void> {
  return previewBackend().listen(event, handler);
}
