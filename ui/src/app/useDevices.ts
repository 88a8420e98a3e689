// Device list, selection, running apps, wireless debugging and the overlay's part of the device panel.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../lib/bridge';
import {
  parseWirelessSerial, refreshToast, selectionAfterRefresh, wirelessPortNumber,
} from '../lib/devices';
import { notify, reportFrontendFailure } from '../lib/feedback';
import { errorText } from '../lib/metrics';
import { OVERLAY_METRICS, storeJson, browserStorage, STORAGE_KEYS } from '../lib/storage';
import type { OverlaySelection } from '../lib/storage';
import type { DeviceInfo, OverlayStatus, RunningApp, WirelessAdbTarget } from '../lib/types';

export interface DevicesApi {
  serials: string[];
  refreshing: boolean;
  selected: string;
  info: DeviceInfo | null;
  apps: RunningApp[];
  appsLoading: boolean;
  pickerOpen: boolean;
  search: string;
  showSystem: boolean;
  selectedApp: string;
  wireless: boolean;
  address: string;
  port: string;
  overlayStatus: OverlayStatus | null;
  overlayRunning: boolean;
  overlayBusy: boolean;
  overlayWanted: boolean;
  overlaySel: OverlaySelection;
  refresh: () => Promise<void>;
  select: (serial: string) => void;
  setPickerOpen: (open: boolean) => void;
  setSearch: (s: string) => void;
  setShowSystem: (v: boolean) => void;
  loadApps: () => void;
  pickApp: (pkg: string, name: string) => void;
  enableWireless: () => Promise<void>;
  connectWireless: () => Promise<void>;
  disconnectWireless: () => Promise<void>;
  toggleOverlay: () => Promise<void>;
  toggleOverlayMetric: (id: string) => void;
}

export function useDevices(opts: {
  active: () => boolean;
  setCollecting: (v: boolean) => void;
  initialOverlayWanted: boolean;
  initialOverlaySel: OverlaySelection;
  renderRes: unknown;
}): DevicesApi {
  const [serials, setSerials] = useState<string[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const [selected, setSelected] = useState('');
  const [info, setInfo] = useState<DeviceInfo | null>(null);
  const [apps, setApps] = useState<RunningApp[]>([]);
  const [appsLoading, setAppsLoading] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [showSystem, setShowSystem] = useState(false);
  const [selectedApp, setSelectedApp] = useState('');
  const [wireless, setWireless] = useState(false);
  const [address, setAddress] = useState('');
  const [port, setPort] = useState('5555');
  const [overlayStatus, setOverlayStatus] = useState<OverlayStatus | null>(null);
  const [overlayRunning, setOverlayRunning] = useState(false);
  const [overlayBusy, setOverlayBusy] = useState(false);
  const [overlayWanted, setOverlayWanted] = useState(opts.initialOverlayWanted);
  const [overlaySel, setOverlaySel] = useState<OverlaySelection>(opts.initialOverlaySel);

  const refreshingRef = useRef(false);
  const selectedRef = useRef('');
  const previousRef = useRef('');
  const overlayRunningRef = useRef(false);
  const appRequest = useRef(0);
  const overlayWantedRef = useRef(overlayWanted);
  const optsRef = useRef(opts);
  optsRef.current = opts;
  selectedRef.current = selected;
  overlayRunningRef.current = overlayRunning;
  overlayWantedRef.current = overlayWanted;

  const refresh = useCallback(async () => {
    if (refreshingRef.current) return;
    refreshingRef.current = true;
    setRefreshing(true);
    try {
      const list = await invokeCommand<string[]>('get_devices');
      setSerials(list);
      setSelected(selectionAfterRefresh(list, selectedRef.current, optsRef.current.active()));
      const t = refreshToast(list);
      notify(t.text, t.kind);
    } catch (e) {
      reportFrontendFailure('刷新设备列表', e, 'get_devices', 15000);
      notify(`刷新设备失败：${errorText(e)}`, 'error');
    } finally {
      refreshingRef.current = false;
      setRefreshing(false);
    }
  }, []);

  // Device change: clear what belonged to the old phone, stop its overlay, then load the new one.
  useEffect(() => {
    appRequest.current++;
    setAppsLoading(false);
    setInfo(null);
    setApps([]);
    setSearch('');
    setSelectedApp('');
    const previous = previousRef.current;
    previousRef.current = selected;
    // Also when no phone is left selected (it was unplugged): the link would otherwise live on,
    // retrying every second, while the panel shows the overlay off.
    if (previous !== '' && previous !== selected && overlayRunningRef.current) {
      setOverlayRunning(false);
      invokeCommand('overlay_stop', { serial: previous }).catch((e) =>
        reportFrontendFailure('切换设备时关闭悬浮窗', e, 'overlay_stop', 5000));
    }
    if (selected === '') {
      setOverlayStatus(null);
      setOverlayRunning(false);
      return;
    }
    let aborted = false;
    const serial = selected;
    (async () => {
      const [infoResult, status, monitoring] = await Promise.all([
        invokeCommand<DeviceInfo>('get_device_info', { serial }).then((v) => ({ ok: true as const, v }), (e) => ({ ok: false as const, e })),
        invokeCommand<OverlayStatus>('overlay_status', { serial }).catch((e) => {
          if (!aborted) reportFrontendFailure('读取悬浮窗状态', e, 'overlay_status', 5000);
          return null;
        }),
        invokeCommand<boolean>('is_monitoring').catch((e) => {
          if (!aborted) reportFrontendFailure('读取采集状态', e, 'is_monitoring', 5000);
          return false;
        }),
      ]);
      if (aborted) return;
      if (!infoResult.ok) {
        reportFrontendFailure('连接设备', infoResult.e, 'connect_device', 15000);
        return;
      }
      setInfo(infoResult.v);
      optsRef.current.setCollecting(monitoring === true);
      let st = status;
      let running = false;
      if (overlayWantedRef.current && st && st.installed && st.permission_granted) {
        try {
          const started = await invokeCommand<OverlayStatus>('overlay_start', { serial });
          if (aborted) return;
          st = started;
          running = started.running === true;
        } catch (e) {
          if (aborted) return;
          reportFrontendFailure('恢复悬浮窗连接', e, 'overlay_restore', 5000);
        }
      }
      setOverlayStatus(st);
      setOverlayRunning(running);
      const w = parseWirelessSerial(serial);
      if (w) {
        setWireless(true);
        setAddress(w.address);
        setPort(w.port);
      } else {
        setWireless(false);
      }
    })();
    return () => {
      aborted = true;
    };
  }, [selected]);

  const loadApps = useCallback(() => {
    const serial = selectedRef.current;
    if (serial === '') return;
    const mine = ++appRequest.current;
    setAppsLoading(true);
    invokeCommand<RunningApp[]>('get_running_apps', { serial }).then(
      (list) => {
        if (mine !== appRequest.current) return;
        setApps(list);
        setAppsLoading(false);
      },
      (e) => {
        if (mine !== appRequest.current) return;
        reportFrontendFailure('刷新运行应用', e, 'get_running_apps', 10000);
        notify(`读取应用列表失败：${errorText(e)}`, 'error');
        setAppsLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    if (pickerOpen && selected !== '') loadApps();
  }, [pickerOpen, selected, loadApps]);

  const pickApp = useCallback((pkg: string, name: string) => {
    if (optsRef.current.active()) return;
    setSelectedApp(pkg);
    setPickerOpen(false);
    notify(`已选择：${name}`, 'success');
  }, []);

  const enableWireless = useCallback(async () => {
    const serial = selectedRef.current;
    if (serial === '') {
      notify('请先通过 USB 连接设备', 'info');
      return;
    }
    try {
      const r = await invokeCommand<WirelessAdbTarget>('enable_wifi_adb', { serial, port: wirelessPortNumber(port) });
      notify(`${r.message}：${r.ip}`, 'success');
      setAddress(r.ip);
      setPort(String(r.port));
    } catch (e) {
      reportFrontendFailure('开启无线模式', e);
      notify(`开启无线模式失败: ${errorText(e)}`, 'error');
    }
  }, [port]);

  const connectWireless = useCallback(async () => {
    if (address === '') {
      notify('请先开启无线模式', 'info');
      return;
    }
    const target = `${address}:${port}`;
    try {
      const list = await invokeCommand<string[]>('connect_wifi_adb', { ip: address, port: wirelessPortNumber(port) });
      if (!Array.isArray(list) || !list.includes(target)) {
        notify('连接失败，请检查是否已拔掉 USB 并开启 WiFi 调试', 'error');
        return;
      }
      setWireless(true);
      if (overlayRunningRef.current && selectedRef.current !== '') {
        invokeCommand('overlay_stop', { serial: selectedRef.current }).catch((e) =>
          reportFrontendFailure('无线切换前关闭悬浮窗', e, 'overlay_stop', 5000));
        setOverlayRunning(false);
      }
      setSelected(target);
      selectedRef.current = target;
      await refresh();
    } catch (e) {
      reportFrontendFailure('无线连接', e);
      notify(`无线连接失败: ${errorText(e)}`, 'error');
    }
  }, [address, port, refresh]);

  const disconnectWireless = useCallback(async () => {
    const target = `${address}:${port}`;
    if (overlayRunningRef.current) {
      await invokeCommand('overlay_stop', { serial: target }).catch((e) =>
        reportFrontendFailure('断开无线前关闭悬浮窗', e, 'overlay_stop', 5000));
      setOverlayRunning(false);
    }
    if (address !== '') {
      await invokeCommand('disconnect_wifi_adb', { ip: address, port: wirelessPortNumber(port) }).catch((e) =>
        reportFrontendFailure('断开无线 ADB', e, 'wifi_disconnect', 5000));
    }
    setWireless(false);
    setSelected('');
    selectedRef.current = '';
    setInfo(null);
    setOverlayStatus(null);
    await refresh();
  }, [address, port, refresh]);

  const toggleOverlay = useCallback(async () => {
    const serial = selectedRef.current;
    if (overlayRunningRef.current) {
      await invokeCommand('overlay_stop', { serial }).catch((e) => reportFrontendFailure('关闭悬浮窗', e, 'overlay_stop', 5000));
      setOverlayRunning(false);
      setOverlayWanted(false);
      return;
    }
    if (serial === '') return;
    setOverlayBusy(true);
    try {
      const st = await invokeCommand<OverlayStatus>('overlay_start', { serial });
      setOverlayStatus(st);
      setOverlayRunning(st.running === true);
      if (st.running) {
        setOverlayWanted(true);
        notify('悬浮窗已开启', 'success');
      } else {
        notify(st.message, 'info');
      }
    } catch (e) {
      reportFrontendFailure('准备手机悬浮窗', e);
      notify(`准备手机悬浮窗失败: ${errorText(e)}`, 'error');
    } finally {
      setOverlayBusy(false);
    }
  }, []);

  const toggleOverlayMetric = useCallback((id: string) => {
    setOverlaySel((sel) => ({ ...sel, [id]: !(sel[id] === true) }));
  }, []);

  // Stored every time they change, and once after start with the normalised value.
  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.overlayWanted, overlayWanted), [overlayWanted]);
  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.overlaySel, overlaySel), [overlaySel]);

  // The overlay configuration follows the selection and the shown detection result.
  useEffect(() => {
    const selectedMetrics = OVERLAY_METRICS.filter((m) => overlaySel[m.id] === true).map((m) => m.id);
    invokeCommand('set_overlay_config', { selectedMetrics, renderRes: opts.renderRes ?? null }).catch((e) =>
      reportFrontendFailure('同步悬浮窗配置', e, 'overlay_config', 5000));
  }, [overlaySel, opts.renderRes]);

  const select = useCallback((serial: string) => {
    if (optsRef.current.active()) return;
    setSelected(serial);
  }, []);

  // One object per change of state, so panels that take it can skip re-rendering on every sample.
  return useMemo(() => ({
    serials, refreshing, selected, info, apps, appsLoading, pickerOpen, search, showSystem, selectedApp,
    wireless, address, port, overlayStatus, overlayRunning, overlayBusy, overlayWanted, overlaySel,
    refresh, select, setPickerOpen, setSearch, setShowSystem, loadApps, pickApp, enableWireless,
    connectWireless, disconnectWireless, toggleOverlay, toggleOverlayMetric,
  }), [
    serials, refreshing, selected, info, apps, appsLoading, pickerOpen, search, showSystem, selectedApp,
    wireless, address, port, overlayStatus, overlayRunning, overlayBusy, overlayWanted, overlaySel,
    refresh, select, loadApps, pickApp, enableWireless, connectWireless, disconnectWireless, toggleOverlay,
    toggleOverlayMetric,
  ]);
}
