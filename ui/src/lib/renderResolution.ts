// Render-resolution detection results as the tester reads them: the panel's texts, the evidence
// text and the context a result belongs to. Pure functions; the panel only lays them out.

export interface ResolutionRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface ResolutionObservation {
  timestamp_ms: number;
  status: string;
  buffer_width?: number | null;
  buffer_height?: number | null;
  candidate_count: number;
  evidence: string[];
}

export interface RenderResolution {
  detected: boolean;
  screen_width: number;
  screen_height: number;
  source: string;
  buffer_width: number;
  buffer_height: number;
  upscale_status: string;
  upscale_evidence: string[];
  evidence: string[];
  warning: string;
  target_package: string;
  observed_package?: string | null;
  target_uid?: number | null;
  identity_status: string;
  layer_id?: string | null;
  layer_name?: string | null;
  display_id?: string | null;
  source_crop?: ResolutionRect | null;
  destination_frame?: ResolutionRect | null;
  destination_space: string;
  rotation_degrees?: number | null;
  evidence_level: string;
  dynamic_resolution: boolean;
  observations: ResolutionObservation[];
}

export const DETECTION_MISMATCH_TEXT = '检测返回的应用与当前选择不一致，请重新检测';
export const RESOLUTION_CAVEAT_LINE = '提交缓冲和合成区域不代表游戏内部渲染分辨率。';

const EVIDENCE_LEVEL_TEXT: Record<string, string> = {
  consistent: '多次观测一致',
  observed: '已观测',
  limited: '证据有限',
  ambiguous: '存在歧义',
  unavailable: '证据不可用',
};
const SOURCE_TEXT: Record<string, string> = {
  surface_proto: 'SurfaceFlinger 图层快照',
  geom_buffer: 'SurfaceFlinger 活动缓冲',
  hwc_source_crop: 'HWC 源裁剪',
  gralloc_buffer: 'Gralloc 分配记录',
  hybrid: '旧版混合结果（需重新检测）',
  screenshot_grid: '旧版截图估算（需重新检测）',
  unavailable: '无可用证据',
};
const UPSCALE_TEXT: Record<string, string> = {
  surface_scaling: '合成阶段放大',
  one_to_one: '源裁剪与目标区域一比一',
  surface_downscaling: '合成阶段缩小',
  nonuniform_scaling: '合成阶段非等比缩放',
  suspected_internal: '内部渲染未知',
  unknown: '缩放关系未确认',
};
const SPACE_TEXT: Record<string, string> = { display: '显示坐标', parent: '父层坐标', unknown: '坐标系未确认' };
const IDENTITY_TEXT: Record<string, string> = {
  exact_package: '包名匹配',
  owner_uid: '应用 UID 匹配',
  ambiguous: '图层归属存在歧义',
  unknown: '图层归属未确认',
};
const OBSERVATION_STATUS_TEXT: Record<string, string> = {
  matched: '已匹配活动缓冲',
  crop_only: '仅有源裁剪',
  allocation_only: '仅有分配记录',
  ambiguous: '候选图层存在歧义',
  unavailable: '证据不可用',
  target_mismatch: '目标不匹配',
};

function label(table: Record<string, string>, value: string | null | undefined): string {
  return value != null && Object.prototype.hasOwnProperty.call(table, value) ? table[value] : '';
}

export const evidenceLevelText = (v: string) => label(EVIDENCE_LEVEL_TEXT, v);
export const sourceText = (v: string) => label(SOURCE_TEXT, v);
export const upscaleText = (v: string) => label(UPSCALE_TEXT, v);
export const spaceText = (v: string | null | undefined) => label(SPACE_TEXT, v ?? 'unknown');
export const identityText = (v: string | null | undefined) => label(IDENTITY_TEXT, v ?? 'unknown');
export const observationStatusText = (v: string) => label(OBSERVATION_STATUS_TEXT, v);

function twoDecimals(v: number): string {
  return String(Number(v.toFixed(2)));
}

/** "W×H" with at most two decimals, or "未知" for a missing or empty side. */
export function sizeText(w: unknown, h: unknown): string {
  if (typeof w !== 'number' || typeof h !== 'number' || !Number.isFinite(w) || !Number.isFinite(h) || w <= 0 || h <= 0) {
    return '未知';
  }
  return `${twoDecimals(w)}×${twoDecimals(h)}`;
}

export function rectSizeText(r: ResolutionRect | null | undefined): string {
  return r ? sizeText(r.right - r.left, r.bottom - r.top) : '未知';
}

export function rectText(r: ResolutionRect | null | undefined): string {
  if (!r) return '未知';
  return `${rectSizeText(r)}，位置 (${r.left}, ${r.top})–(${r.right}, ${r.bottom})`;
}

export function submittedBufferText(r: RenderResolution): string {
  return r.detected && (r.source === 'surface_proto' || r.source === 'geom_buffer')
    ? sizeText(r.buffer_width, r.buffer_height)
    : '未知';
}

export function evidenceLevel(r: RenderResolution): string {
  if (r.evidence_level) return r.evidence_level;
  return r.source === 'unavailable' ? 'unavailable' : 'limited';
}

export interface TimeFormat {
  dateTime: (ms: number) => string;
  time: (ms: number) => string;
}

export const LOCAL_TIME: TimeFormat = {
  dateTime: (ms) => new Date(ms).toLocaleString('zh-CN', { hour12: false }),
  time: (ms) => new Date(ms).toLocaleTimeString('zh-CN', { hour12: false }),
};

export function observationTimeText(r: RenderResolution, fmt: TimeFormat = LOCAL_TIME): string {
  const times = (r.observations ?? [])
    .map((o) => o.timestamp_ms)
    .filter((t) => typeof t === 'number' && Number.isFinite(t) && t > 0);
  if (times.length === 0) return '未记录';
  const first = Math.min(...times);
  const last = Math.max(...times);
  return first === last ? fmt.dateTime(first) : `${fmt.dateTime(first)}–${fmt.time(last)}`;
}

/** The evidence block of the panel, one line each, repeats left out. */
export function evidenceText(r: RenderResolution, fmt: TimeFormat = LOCAL_TIME): string {
  const lines: string[] = [
    `目标应用：${r.target_package || '未记录'}`,
    `观测前台：${r.observed_package || '未知'}`,
    `应用提交缓冲：${submittedBufferText(r)}`,
    `源裁剪：${rectText(r.source_crop)}`,
    `目标区域：${rectText(r.destination_frame)}（${spaceText(r.destination_space)}）`,
    `屏幕输出：${sizeText(r.screen_width, r.screen_height)}`,
    `图层归属：${identityText(r.identity_status || undefined)}${r.target_uid != null ? `，UID ${r.target_uid}` : ''}`,
    `证据等级：${evidenceLevelText(evidenceLevel(r))}`,
    `证据来源：${sourceText(r.source)}`,
    `合成缩放：${upscaleText(r.upscale_status)}`,
    `观测时间：${observationTimeText(r, fmt)}`,
  ];
  if (r.layer_name != null || r.layer_id != null) {
    lines.push(`图层：${r.layer_name ?? '未命名'}${r.layer_id != null ? `（ID ${r.layer_id}）` : ''}`);
  }
  if (r.display_id != null) lines.push(`显示设备：${r.display_id}`);
  if (r.rotation_degrees != null) lines.push(`合成旋转：${r.rotation_degrees}°`);
  if (r.dynamic_resolution) lines.push('观测到提交尺寸变化；这不等同于游戏内部动态分辨率。');
  for (const o of r.observations ?? []) {
    lines.push(
      `${fmt.time(o.timestamp_ms)} · ${observationStatusText(o.status)} · 缓冲 ${sizeText(o.buffer_width, o.buffer_height)} · 候选 ${o.candidate_count}`,
    );
    lines.push(...(o.evidence ?? []));
  }
  lines.push(...(r.evidence ?? []), ...(r.upscale_evidence ?? []));
  if (r.warning) lines.push(`说明：${r.warning}`);
  lines.push('提交缓冲、源裁剪与合成目标区域不代表游戏引擎内部渲染尺寸。');
  return [...new Set(lines)].join('\n');
}

/** What a result belongs to: serial, selected app, and the monitored app when following the front. */
export function detectionContextKey(
  serial: string,
  selectedApp: string,
  runSerial: string | null | undefined,
  monitoredApp: string | null | undefined,
): string {
  const followed = selectedApp === '' && runSerial === serial ? (monitoredApp ?? '') : '';
  return JSON.stringify([serial, selectedApp, followed]);
}

/** A reply for another app than the one selected is refused. */
export function checkDetectionReply(reply: RenderResolution, selectedApp: string): RenderResolution {
  if (selectedApp !== '' && reply.target_package !== selectedApp) throw new Error(DETECTION_MISMATCH_TEXT);
  return reply;
}

export function evidenceTone(level: string): 'success' | 'warning' | 'muted' {
  if (level === 'consistent' || level === 'observed') return 'success';
  if (level === 'limited' || level === 'ambiguous') return 'warning';
  return 'muted';
}
