import { describe, expect, it } from 'vitest';
import { overlayView } from './overlayPanel';
import type { OverlayStatus } from './types';

const status = (installed: boolean, permission_granted: boolean): OverlayStatus =>
  ({ installed, permission_granted, running: false, installed_now: false, message: '' });

describe('overlay section', () => {
  it.each([
    // status, on, busy, collecting -> button, label, icon, detail
    [null, false, false, false, ' 安装悬浮窗', '首次使用会自动安装', 'download', '开启后推送所选指标'],
    [status(false, true), false, false, true, ' 安装悬浮窗', '首次使用会自动安装', 'download', '开启后推送所选指标'],
    [status(true, false), false, false, false, '授权并开启', '需要手机授权', 'alert', '开启后推送所选指标'],
    [status(true, false), true, false, true, ' 关闭悬浮窗', '需要手机授权', 'alert', '手机端悬浮层已连接'],
    [status(true, true), false, false, true, ' 开启悬浮窗', '组件已就绪', 'check', '开启后推送所选指标'],
    [status(true, true), true, false, false, ' 关闭悬浮窗', '已连接，等待采样', 'check', '手机端悬浮层已连接'],
    [status(true, true), true, false, true, ' 关闭悬浮窗', '正在推送实时数据', 'activity', '手机端悬浮层已连接'],
    [status(true, true), false, true, false, '正在准备...', '组件已就绪', 'check', '开启后推送所选指标'],
  ] as const)('%j on=%s busy=%s collecting=%s', (st, on, busy, collecting, button, label, icon, detail) => {
    const v = overlayView(st, on, busy, collecting);
    expect([v.button, v.label, v.icon, v.detail]).toEqual([button, label, icon, detail]);
    expect(v.ready).toBe(st?.installed === true && st.permission_granted);
    expect(v.live).toBe(on && collecting);
  });
});
