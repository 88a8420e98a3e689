// Records as the core sends them (snake_case keys; a number that was not finite arrives as null).

export interface PerformanceMetrics {
  monitored_app?: string;
  monitor_mode?: string;
  app_foreground?: boolean;
  metric_updated_at?: Record<string, number>;
  warmup?: boolean;
  run_id?: string;
  gap_before?: boolean;
  metric_validity?: Record<string, boolean | null> | null;
  fps_basis?: string;
  plugged?: boolean;
  frame_interpolated?: boolean;
  frame_interpolation_ratio?: number | null;
  timestamp: number;
  cpu_freqs?: number[];
  cpu_max_freqs?: number[];
  cpu_core_usages?: number[];
  overrendering?: boolean;
  // Every other metric key holds a number (or null); read them through readValidMetric.
  [key: string]: unknown;
}

export interface RecordingStatus {
  run_id: string;
  phase: string;
  message: string;
  last_sample_at: number;
}

export interface RunContext {
  id: string;
  started_at: number;
  interval_secs?: number;
  target_app?: string | null;
  [key: string]: unknown;
}

export interface Tag {
  id: string;
  name: string;
  timestamp: number;
}

export interface HistoryUpdate {
  context: RunContext | null;
  status: RecordingStatus;
  tags: Tag[];
  metrics: PerformanceMetrics[];
  reset: boolean;
  total: number;
}

export interface DeviceInfo {
  serial: string;
  model: string;
  brand: string;
  android_version: string;
  sdk_version?: string;
  cpu_type: string;
  cpu_abi: string;
  cpu_cores: string | number;
  gpu_type: string;
  ram_size: string;
  resolution: string;
  refresh_rate: string;
  root_status: boolean;
}

export interface RunningApp {
  package_name: string;
  app_name: string;
  cpu_usage: number;
  memory_mb: number;
  process_count: number;
  is_foreground: boolean;
  is_system: boolean;
}

export interface OverlayStatus {
  installed: boolean;
  permission_granted: boolean;
  running: boolean;
  installed_now?: boolean;
  message: string;
}

export interface WirelessAdbTarget {
  ip: string;
  port: number;
  target?: string;
  message: string;
}

export interface MobileCommand {
  id: string;
  action: string;
  serial?: string | null;
}

export interface DiagEntry {
  id: number;
  ts: number;
  msg: string;
}

export const EMPTY_STATUS: RecordingStatus = { run_id: '', phase: '', message: '', last_sample_at: 0 };
