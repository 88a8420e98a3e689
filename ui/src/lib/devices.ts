// Pure rules of the device panel.
import type { RunningApp } from './types';

export const APP_ICON_COLORS = [
  '#4f6f9f', '#5f7f74', '#8a7653', '#8f5f5b', '#6d6388', '#4f7780', '#7a6373', '#5e746b', '#806a55', '#686783',
];
export const FOLLOW_FOREGROUND_KEY = '__front__';
export const DEFAULT_WIRELESS_PORT = 5555;

/** address:port of a wireless serial, split at the last colon (which may not be the first character). */
export function parseWirelessSerial(serial: string): { address: string; port: string } | null {
  const i = serial.lastIndexOf(':');
  if (i <= 0) return null;
  return { address: serial.slice(0, i), port: serial.slice(i + 1) };
}

export function wirelessPortNumber(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== '' && Number.isInteger(n) && n > 0 && n <= 65535 ? n : DEFAULT_WIRELESS_PORT;
}

export function selectionAfterRefresh(list: string[], selected: string, busy: boolean): string {
  if (busy || (selected !== '' && list.includes(selected))) return selected;
  return list.length === 1 ? list[0] : '';
}

export function refreshToast(list: string[]): { text: string; kind: 'info' | 'success' } {
  if (list.length === 0) return { text: '未发现已授权设备，请检查 USB 调试或无线调试', kind: 'info' };
  if (list.length === 1) return { text: `已发现设备：${list[0]}`, kind: 'success' };
  return { text: `已发现 ${list.length} 台设备`, kind: 'success' };
}

export function filterApps(apps: RunningApp[], search: string, showSystem: boolean): RunningApp[] {
  const q = search.trim().toLowerCase();
  return apps.filter((a) => {
    if (a.is_system && !a.is_foreground && !showSystem) return false;
    if (q === '') return true;
    return (a.app_name || '').toLowerCase().includes(q) || (a.package_name || '').toLowerCase().includes(q);
  });
}

export function appAvatar(appName: string, packageName: string): { letter: string; color: string } {
  let h = 0;
  for (let i = 0; i < packageName.length; i++) h = (Math.imul(h, 31) + packageName.charCodeAt(i)) >>> 0;
  const source = appName !== '' ? appName : packageName;
  const kept = source.replace(/[^A-Za-z0-9\u4e00-\u9fa5]/g, '');
  return { letter: kept === '' ? '?' : kept[0].toUpperCase(), color: APP_ICON_COLORS[h % 10] };
}

export function formatAppMemory(mb: number): string {
  const v = Number.isFinite(mb) ? mb : 0;
  return v >= 1024 ? `${(v / 1024).toFixed(1)}GB` : `${Math.round(v)}MB`;
}

export function refreshRateText(raw: string): string {
  return `${String(raw ?? '').replace(/\s*hz\s*$/i, '')} Hz`;
}

/** Display name of a package from the running-app list, else the package, else the fallback. */
export function appDisplayName(apps: RunningApp[], pkg: string | undefined | null): string {
  if (!pkg) return '';
  const app = apps.find((a) => a.package_name === pkg);
  return app && app.app_name ? app.app_name : pkg;
}
