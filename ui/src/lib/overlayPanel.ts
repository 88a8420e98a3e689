// What the overlay section of the side panel shows for a status, the on-flag and the run.
import type { OverlayStatus } from './types';

export interface OverlayView {
  /** Main button: its text and icon (none for "授权并开启"). */
  button: string;
  buttonIcon: 'stop' | 'play' | 'download' | null;
  label: string;
  icon: 'activity' | 'check' | 'alert' | 'download';
  detail: string;
  /** Success colour: the permission is granted. */
  ready: boolean;
  /** Pulsing icon: the overlay runs during a collecting run. */
  live: boolean;
}

export function overlayView(st: OverlayStatus | null, on: boolean, busy: boolean, collecting: boolean): OverlayView {
  const ready = st?.installed === true && st.permission_granted === true;
  let label: string;
  let icon: OverlayView['icon'];
  if (ready && on && collecting) { label = '正在推送实时数据'; icon = 'activity'; }
  else if (ready && on) { label = '已连接，等待采样'; icon = 'check'; }
  else if (ready) { label = '组件已就绪'; icon = 'check'; }
  else if (st?.installed) { label = '需要手机授权'; icon = 'alert'; }
  else { label = '首次使用会自动安装'; icon = 'download'; }
  let button: string;
  let buttonIcon: OverlayView['buttonIcon'];
  if (busy) { button = '正在准备...'; buttonIcon = null; }
  else if (on) { button = ' 关闭悬浮窗'; buttonIcon = 'stop'; }
  else if (ready) { button = ' 开启悬浮窗'; buttonIcon = 'play'; }
  else if (st?.installed) { button = '授权并开启'; buttonIcon = null; }
  else { button = ' 安装悬浮窗'; buttonIcon = 'download'; }
  return { button, buttonIcon, label, icon, detail: on ? '手机端悬浮层已连接' : '开启后推送所选指标', ready, live: on && collecting };
}
