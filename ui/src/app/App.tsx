// The application frame: it owns the shared front-end state and hands it to the pages.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Dialog, DialogTrigger, ListBox, ListBoxItem, Popover, Tab, TabList, Tabs, Heading } from 'react-aria-components';
import { Button, Drawer, EmptyState, MetricToggle } from '../components/controls';
import { Icon } from '../components/Icon';
import { Dialogs, ToastRegion } from '../components/Overlays';
import { ResolutionPanel } from '../components/ResolutionPanel';
import { inWindowShell, invokeCommand, listenEvent, startWindowDrag, windowControl } from '../lib/bridge';
import type { WindowAction } from '../lib/bridge';
import { appDisplayName } from '../lib/devices';
import { askConfirm, askText } from '../lib/dialogs';
import { feedback, notify, reportFrontendFailure } from '../lib/feedback';
import { isQuickTagKey } from '../lib/keyGuard';
import { historyStatus, historyView, POLL_INTERVAL_MS, RunStore, runStartTime } from '../lib/liveState';
import { nextSelectedRange } from '../lib/charts/defs';
import { APP_VERSION, clockText, downsampleFpsSeries, errorText, labelCpuCores } from '../lib/metrics';
import { handleMobileCommand } from '../lib/mobileCommands';
import { previewSimulatesRun } from '../lib/preview';
import { addTagWithPrompt, quickTag } from '../lib/runActions';
import type { TimeRange } from '../lib/series';
import type { RunActionDeps } from '../lib/runActions';
import { StartStopController } from '../lib/runController';
import type { ControllerState } from '../lib/runController';
import { browserStorage, loadPreferences, OVERLAY_METRICS, storeJson, STORAGE_KEYS } from '../lib/storage';
import type { TestPlan, ThemePreference } from '../lib/storage';
import { currentTheme, setThemePreference, subscribeTheme, themeSnapshot } from '../lib/theme';
import { overviewToTrend } from '../lib/trend';
import type { RenderResolution } from '../lib/renderResolution';
import type { MobileCommand, PerformanceMetrics, RecordingStatus } from '../lib/types';
import { MonitorPage, ValidityNotes } from '../pages/Monitor/MonitorPage';
import { AlertBar } from '../pages/Alerts/AlertBar';
import { ComparePicker } from '../pages/Summary/ComparePicker';
import { ComparisonControls } from '../pages/Summary/ComparisonControls';
import { addAlertRule, AlertMonitor, deleteAlertRule, patchAlertRule } from '../lib/alerts';
import { CompareStore } from '../lib/compareStore';
import { useExport } from '../pages/Data/useExport';
import { DiagnosticsTools, useCaptures } from '../pages/Diagnostics/DiagnosticsTools';
import { clearRunData, clearRunTags } from '../lib/runActions';

import { DevicePanel } from './DevicePanel';
import { lazyPage, prefetchPages } from './lazyPage';
import { useRenderResolution } from './useRenderResolution';
import { RunToolbar, SettingsDrawer, StatusStrip, stripLabel, stripPhase } from './RunControls';
import { useDevices } from './useDevices';

// Every page but the monitor loads on demand; the idle fetch takes the charts page first, whose
// chart library is the largest part of what start-up leaves out.
const PAGE_LOADING_TEXT = '页面加载中...';
const ChartsPage = lazyPage('加载图表页', '图表加载中...', () => import('../pages/Charts/ChartsPage').then((m) => m.default));
const RecordsPage = lazyPage('加载测试记录页', '正在加载测试记录…', () => import('../pages/Records/RecordsPage').then((m) => m.default));
const DataPage = lazyPage('加载数据管理页', PAGE_LOADING_TEXT, () => import('../pages/Data/DataPage').then((m) => m.DataPage));
const SummaryPage = lazyPage('加载测试汇总页', PAGE_LOADING_TEXT, () => import('../pages/Summary/SummaryPage').then((m) => m.SummaryPage));
const DiagnosticsPage = lazyPage('加载诊断页', PAGE_LOADING_TEXT, () => import('../pages/Diagnostics/DiagnosticsPage').then((m) => m.DiagnosticsPage));
const AlertsPage = lazyPage('加载异常监控页', PAGE_LOADING_TEXT, () => import('../pages/Alerts/AlertsPage').then((m) => m.AlertsPage));
const LATER_PAGES = [ChartsPage, RecordsPage, DataPage, SummaryPage, DiagnosticsPage, AlertsPage].map((p) => p.load);

// The serial of the phone the current run records, when its context names one.
function runDeviceSerial(context: Record<string, unknown> | null): string | null {
  const device = context?.device;
  if (device && typeof device === 'object' && typeof (device as { serial?: unknown }).serial === 'string') {
    return (device as { serial: string }).serial;
  }
  return null;
}

const CORE_SWITCHES = 8;

export const TABS = [
  { id: 'monitor', title: '实时监控', subtitle: 'Monitor', icon: 'activity' },
  { id: 'charts', title: '曲线图表', subtitle: 'Charts', icon: 'lineChart' },
  { id: 'data', title: '数据管理', subtitle: 'Data', icon: 'database' },
  { id: 'records', title: '测试记录', subtitle: 'Records', icon: 'file' },
  { id: 'summary', title: '测试汇总', subtitle: 'Summary', icon: 'clipboard' },
  { id: 'diag', title: '诊断', subtitle: 'Diag', icon: 'activity' },
  { id: 'alerts', title: '异常监控', subtitle: 'Alerts', icon: 'alert' },
] as const;
type TabId = (typeof TABS)[number]['id'];

// Memoised, as are the other parts that a new sample leaves alone: the frame re-renders with every
// sample, and the component kit's tabs and menus are costly to render.
const AppTabs = memo(function AppTabs({ activeTab, onChange }: { activeTab: TabId; onChange: (id: TabId) => void }) {
  return (
    <Tabs selectedKey={activeTab} onSelectionChange={(k) => void onChange(String(k) as TabId)} className="tv-tabs app-tabs-bar">
      <TabList aria-label="功能页面" className="tv-tabs-list">
        {TABS.map((t) => (
          <Tab key={t.id} id={t.id} className="tv-tab">
            <span className="tab-icon"><Icon name={t.icon} size={14} /></span>
            <span className="tab-title">{t.title}</span>
            <span className="tab-subtitle">{t.subtitle}</span>
          </Tab>
        ))}
      </TabList>
    </Tabs>
  );
});

const APPEARANCE_OPTIONS: { id: ThemePreference; label: string; icon: string; detail: string }[] = [
  { id: 'system', label: '跟随系统', icon: 'monitor', detail: '随 Windows 或 macOS 自动切换' },
  { id: 'light', label: '浅色', icon: 'sun', detail: '始终使用浅色外观' },
  { id: 'dark', label: '深色', icon: 'moon', detail: '始终使用深色外观' },
];

function useMediaQuery(query: string): boolean {
  const get = () => {
    try {
      return window.matchMedia(query).matches;
    } catch {
      return false;
    }
  };
  const [matches, setMatches] = useState(get);
  useEffect(() => {
    let mq: MediaQueryList;
    try {
      mq = window.matchMedia(query);
    } catch {
      return undefined;
    }
    const on = () => setMatches(mq.matches);
    if (mq.addEventListener) mq.addEventListener('change', on);
    else mq.addListener(on);
    return () => (mq.removeEventListener ? mq.removeEventListener('change', on) : mq.removeListener(on));
  }, [query]);
  return matches;
}

const AppearanceMenu = memo(function AppearanceMenu() {
  useSyncExternalStore(subscribeTheme, themeSnapshot);
  const { preference, resolved } = currentTheme();
  const current = APPEARANCE_OPTIONS.find((o) => o.id === preference) ?? APPEARANCE_OPTIONS[0];
  const [open, setOpen] = useState(false);
  return (
    <DialogTrigger isOpen={open} onOpenChange={setOpen}>
      <Button tone="ghost" iconOnly aria-label={`外观设置：${current.label}`} className="appearance-button">
        <Icon name={current.icon} />
      </Button>
      <Popover placement="bottom end" offset={8} className="appearance-popover">
        <Dialog aria-label="外观设置" className="appearance-dialog">
          <Heading slot="title" className="appearance-heading">外观</Heading>
          <p className="muted">当前为{resolved === 'dark' ? '深色' : '浅色'}外观</p>
          {/* Chosen on release, so the press does not end on what lies under the closed menu;
              choosing the current option unselects it in the kit, which here closes the menu too
              (the list shows the preference, so it never becomes empty). */}
          <ListBox
            aria-label="外观模式"
            selectionMode="single"
            shouldSelectOnPressUp
            selectedKeys={[preference]}
            onSelectionChange={(keys) => {
              const k = Array.from(keys)[0];
              if (k !== undefined) setThemePreference(String(k) as ThemePreference);
              setOpen(false);
            }}
            className="appearance-list"
          >
            {APPEARANCE_OPTIONS.map((o) => (
              <ListBoxItem key={o.id} id={o.id} textValue={o.label} className="appearance-item">
                {({ isSelected }) => (
                  <>
                    <Icon name={o.icon} />
                    <span><b>{o.label}</b><small>{o.detail}</small></span>
                    {isSelected ? <Icon name="check" className="appearance-check" /> : null}
                  </>
                )}
              </ListBoxItem>
            ))}
          </ListBox>
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
});

export function handleWindowControl(op: WindowAction): void {
  if (!inWindowShell()) return;
  windowControl(op).catch((e) => reportFrontendFailure('窗口操作', e, `window_${op}`, 5000));
}

export function App() {
  const native = inWindowShell();
  const macos = native && /Macintosh|Mac OS X/i.test(navigator.userAgent);
  const prefs = useMemo(() => loadPreferences(browserStorage()), []);
  const [testPlan, setTestPlan] = useState<TestPlan>(prefs.testPlan);
  const [interval, setIntervalSecs] = useState(prefs.interval);
  const [alertRules, setAlertRules] = useState(prefs.alerts);
  const alertRulesRef = useRef(alertRules);
  alertRulesRef.current = alertRules;
  const [chartOrder, setChartOrder] = useState(prefs.chartOrder);
  const [hiddenCharts, setHiddenCharts] = useState(prefs.hiddenCharts);
  const [enabledCores, setEnabledCores] = useState<boolean[]>(() => Array(CORE_SWITCHES).fill(true));
  const [activeTab, setActiveTab] = useState<TabId>('monitor');
  const [recordsEditing, setRecordsEditing] = useState(false);
  const [tablePage, setTablePage] = useState(0);
  const [ctrl, setCtrl] = useState<ControllerState>({ starting: false, stopping: false, countdown: 0 });
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [overlayDrawerOpen, setOverlayDrawerOpen] = useState(false);
  const [deviceDrawerOpen, setDeviceDrawerOpen] = useState(false);
  const narrow = useMediaQuery('(max-width: 860px)');

  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.testPlan, testPlan), [testPlan]);
  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.interval, interval), [interval]);
  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.alerts, alertRules), [alertRules]);
  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.chartOrder, chartOrder), [chartOrder]);
  useEffect(() => storeJson(browserStorage(), STORAGE_KEYS.hiddenCharts, hiddenCharts), [hiddenCharts]);
  useEffect(() => setDeviceDrawerOpen(false), [narrow]);

  const storeRef = useRef<RunStore | null>(null);
  // The alert engine and the comparison state hang on the run store's hooks (see ui/README.md).
  const alertsRef = useRef<AlertMonitor | null>(null);
  if (!alertsRef.current) {
    alertsRef.current = new AlertMonitor({
      invoke: (command, args) => invokeCommand(command, args),
      report: (action, e) => reportFrontendFailure(action, e),
      rules: () => alertRulesRef.current,
    });
  }
  const alerts = alertsRef.current;
  const compareRef = useRef<CompareStore | null>(null);
  if (!storeRef.current) {
    storeRef.current = new RunStore({
      invoke: invokeCommand,
      onNewRun: (byEvent) => {
        alerts.newRun();
        compareRef.current?.runChanged();
        if (byEvent) setTablePage(0);
      },
      onSample: (s) => alerts.onSample(s),
      // An interruption without a message still gets a toast the tester can read.
      onInterrupted: (message) => notify(message || '采集中断', 'error'),
      reportFailure: (action, e, key, ms) => reportFrontendFailure(action, e, key, ms),
    });
  }
  const store = storeRef.current;
  const run = useSyncExternalStore(store.subscribe, store.get);
  if (!compareRef.current) {
    compareRef.current = new CompareStore({
      invoke: invokeCommand,
      report: (action, e) => reportFrontendFailure(action, e),
      notify,
      askText,
      run: () => {
        const p = store.get();
        return { samples: historyView(p), tags: p.tags, context: p.context, summaryGeneration: p.summaryGeneration };
      },
      showTab: (tab) => setActiveTab(tab),
      poll: () => void store.poll(),
    });
  }
  const compare = compareRef.current;

  const controllerRef = useRef<StartStopController | null>(null);
  if (!controllerRef.current) controllerRef.current = new StartStopController(setCtrl);
  const controller = controllerRef.current;

  const activeRef = useRef(false);
  activeRef.current = run.collecting || ctrl.starting || ctrl.stopping;
  const [overlayRenderRes, setOverlayRenderRes] = useState<RenderResolution | null>(null);
  const devices = useDevices({
    active: () => activeRef.current,
    setCollecting: (v) => store.setCollecting(v),
    initialOverlayWanted: prefs.overlayWanted,
    initialOverlaySel: prefs.overlaySel,
    renderRes: overlayRenderRes,
  });
  const resolution = useRenderResolution(
    devices.selected,
    devices.selectedApp,
    runDeviceSerial(run.context),
    typeof run.live.current?.monitored_app === 'string' ? run.live.current.monitored_app : null,
  );
  // The overlay shows the result in force, and nothing once it lapses.
  useEffect(() => setOverlayRenderRes(resolution.result), [resolution.result]);

  // Latest values for the asynchronous operations below.
  const latest = useRef({ devices, testPlan, interval });
  latest.current = { devices, testPlan, interval };

  const startRun = useCallback((): Promise<void> => {
    const { devices: d, testPlan: plan, interval: iv } = latest.current;
    // The store, not the last render, knows whether a run collects right now.
    if (store.get().collecting || d.selected === '') return Promise.resolve();
    return controller.start({
      countdown: plan.countdown,
      start: () => invokeCommand('start_monitoring', {
        serial: d.selected,
        targetApp: d.selectedApp === '' ? null : d.selectedApp,
        interval: iv,
        warmupSecs: plan.warmup,
        durationSecs: plan.duration,
      }),
      refresh: () => store.poll(),
      onError: (e) => {
        reportFrontendFailure('启动采集', e);
        notify(`启动失败: ${errorText(e)}；上一轮数据已保留`, 'error');
      },
    });
  }, [controller, store]);

  const stopRun = useCallback((): Promise<void> => controller.stop({
    stop: () => invokeCommand('stop_monitoring'),
    onStopped: () => store.setCollecting(false),
    refresh: () => store.poll(),
    onSummary: () => void compare.refresh(),
    onError: (e) => {
      reportFrontendFailure('停止采集', e);
      notify(`停止失败: ${errorText(e)}`, 'error');
    },
  }), [controller, store, compare]);

  const runActions = useMemo<RunActionDeps>(() => ({
    invoke: invokeCommand,
    askText,
    askConfirm,
    notify,
    report: (action, e) => reportFrontendFailure(action, e),
    tags: () => store.get().tags,
    totalSamples: () => { const p = store.get(); return historyStatus(p.fetched, p.cursor, p.live).total; },
    setTags: (tags) => store.setTags(tags),
    poll: () => store.poll(),
    clearLiveRun: () => {
      store.clearLiveRun();
      compare.runChanged();
      setTablePage(0);
    },
  }), [store, compare]);

  useEffect(() => prefetchPages(LATER_PAGES), []);

  // Mount: first poll and the two-second timer, the window events, F8.
  useEffect(() => {
    void store.poll();
    const timer = setInterval(() => void store.poll(), POLL_INTERVAL_MS);
    const unsubs: (() => void)[] = [];
    let alive = true;
    const keep = (p: Promise<() => void>) => p.then((un) => (alive ? unsubs.push(un) : un()), () => undefined);
    keep(listenEvent<RecordingStatus>('recording-status', (e) => store.handleRecordingStatus(e.payload)));
    keep(listenEvent<PerformanceMetrics>('metrics-update', (e) => store.handleMetricsUpdate(e.payload)));
    keep(listenEvent<{ ts: number; msg: string }>('diag', (e) => feedback.addDiag(e.payload.ts, e.payload.msg)));
    keep(listenEvent<MobileCommand>('mobile-command', (e) => {
      void handleMobileCommand(e.payload, {
        selectedSerial: () => latest.current.devices.selected,
        controllerBusy: () => controller.busy,
        collecting: () => store.get().collecting,
        startRun,
        stopRun,
        startCancelled: () => controller.cancelled,
        invoke: invokeCommand,
        poll: () => store.poll(),
      });
    }));
    const onKey = (e: KeyboardEvent) => {
      if (!isQuickTagKey(e) || !store.get().collecting) return;
      e.preventDefault();
      void quickTag(runActions);
    };
    window.addEventListener('keydown', onKey);
    void devices.refresh();
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener('keydown', onKey);
      for (const un of unsubs) un();
    };
    // Mount only: every handler reads the latest state through refs and the store.
  }, []);

  const changeTab = useCallback(async (id: TabId) => {
    if (id === activeTab) return;
    if (recordsEditing) {
      const ok = await askConfirm('放弃未保存的编辑？', '记录名称或备注尚未保存，离开后将丢弃本次编辑。', '放弃并离开', 'warning');
      if (!ok) return;
    }
    setActiveTab(id);
  }, [activeTab, recordsEditing]);

  const openCharts = useCallback(() => void changeTab('charts'), [changeTab]);

  const view = historyView(run);
  const hs = historyStatus(run.fetched, run.cursor, run.live);
  const exports = useExport(hs.total);
  const captures = useCaptures(devices.selected);
  const overview = useMemo(() => overviewToTrend(downsampleFpsSeries(view, 0, 800)), [view]);
  const current = run.live.current;
  // Keyed by the figures, not the sample: a new sample with the same maxima keeps the same labels.
  const maxFreqsKey = Array.isArray(current?.cpu_max_freqs) ? current.cpu_max_freqs.join(',') : '';
  const coreLabels = useMemo(() => labelCpuCores(maxFreqsKey ? maxFreqsKey.split(',').map(Number) : []).map((l) => l.label), [maxFreqsKey]);
  const cmp = useSyncExternalStore(compare.subscribe, compare.get);
  // The frame keeps the previous range when a new one is the same to a millisecond.
  const setSelectedRange = useCallback((r: TimeRange | null) => compare.setSelection(nextSelectedRange(compare.get().selection, r)), [compare]);
  const chartsOrigin = compare.ownOrigin(runStartTime(run));
  const busy = ctrl.starting || ctrl.stopping;
  const active = run.collecting || busy;
  const monitoredPkg = devices.selectedApp || (typeof current?.monitored_app === 'string' ? current.monitored_app : '');
  const appName = appDisplayName(devices.apps, monitoredPkg) || '自动跟随前台';
  const lastTag = [...run.tags].reverse().find((t) => !t.name.startsWith('告警'));
  const runLabel = lastTag ? `${appName} · ${lastTag.name}` : appName;
  const start = runStartTime(run);
  const elapsed = current && start ? clockText(Math.max(0, (current.timestamp - start) / 1000)) : '—';
  const phase = stripPhase(ctrl, run.collecting, current?.warmup === true, run.status.phase, current !== null);
  let label = stripLabel(phase, ctrl, devices.selected !== '');
  const simulated = !native && previewSimulatesRun();
  if (simulated && !busy) label = run.collecting ? '演示中' : '演示已暂停';
  const stripInterval = typeof run.context?.interval_secs === 'number' ? run.context.interval_secs : interval;

  const deviceChip = devices.info ? (
    <span className={active ? 'device-chip live' : 'device-chip'}>
      <Icon name="phone" size={14} />
      {`${devices.info.brand} ${devices.info.model}`}
      <span className={active ? 'chip-dot on' : 'chip-dot'} />
    </span>
  ) : null;

  const openOverlaySettings = useCallback(() => setOverlayDrawerOpen(true), []);
  const panel = (
    <DevicePanel d={devices} busy={active} collecting={run.collecting} onOpenOverlaySettings={openOverlaySettings} />
  );

  return (
    <div className={macos ? 'app platform-macos' : 'app'}>
      <header className={macos ? 'topbar topbar-macos' : 'topbar'}>
        {native ? (
          <div
            className="drag-region"
            aria-hidden="true"
            data-drag-region=""
            // A mouse event, not a pointer event: only mouse events count the clicks in `detail`
            // (pointerdown always reports 0), and the second press of a double click must not drag.
            onMouseDown={(e) => {
              if (e.button === 0 && e.detail === 1) void startWindowDrag().catch(() => undefined);
            }}
            onDoubleClick={() => handleWindowControl('toggleMaximize')}
          />
        ) : null}
        {macos ? (
          <div className="mac-buttons" role="group" aria-label="macOS 窗口控制">
            <button type="button" className="mac-close" aria-label="关闭窗口" onClick={() => handleWindowControl('close')} />
            <button type="button" className="mac-min" aria-label="最小化窗口" onClick={() => handleWindowControl('minimize')} />
            <button type="button" className="mac-max" aria-label="最大化或还原窗口" onClick={() => handleWindowControl('toggleMaximize')} />
          </div>
        ) : null}
        <div className="topbar-left">
          <span className="wordmark" aria-label="TAVRIN 塔文"><i>TAVRIN</i><b>塔文</b></span>
          <span className="version">v{APP_VERSION}</span>
          {!native ? <span className="preview-label">界面预览</span> : null}
        </div>
        <div className="topbar-center">{deviceChip}</div>
        <div className="topbar-right">
          <AppearanceMenu />
          <Button
            tone="ghost"
            iconOnly
            aria-label={devices.refreshing ? '正在刷新设备' : '刷新设备'}
            isPending={devices.refreshing}
            onPress={() => void devices.refresh()}
          >
            <Icon name="refresh" className={devices.refreshing ? 'spin' : ''} />
          </Button>
          {native && !macos ? (
            <div className="window-buttons" role="group" aria-label="窗口控制">
              <button type="button" className="window-button" aria-label="最小化窗口" onClick={() => handleWindowControl('minimize')}><Icon name="minus" /></button>
              <button type="button" className="window-button" aria-label="最大化或还原窗口" onClick={() => handleWindowControl('toggleMaximize')}><Icon name="maximize" /></button>
              <button type="button" className="window-button close" aria-label="关闭窗口" onClick={() => handleWindowControl('close')}><Icon name="x" /></button>
            </div>
          ) : null}
        </div>
      </header>

      <div className="body">
        {narrow ? (
          <div className="device-bar">
            <Icon name="phone" size={14} />
            <span>{devices.info ? `${devices.info.brand} ${devices.info.model}` : '尚未选择设备'}</span>
            <Button tone="ghost" onPress={() => setDeviceDrawerOpen(true)}><Icon name="sliders" size={14} />设备与连接</Button>
            <Drawer isOpen={deviceDrawerOpen} onClose={() => setDeviceDrawerOpen(false)} title="设备与连接设置" side="left">
              {panel}
            </Drawer>
          </div>
        ) : panel}

        <main className="main-column">
          <AppTabs activeTab={activeTab} onChange={changeTab} />
          {activeTab !== 'records' ? (
            <RunToolbar
              c={ctrl}
              collecting={run.collecting}
              deviceSelected={devices.selected !== ''}
              interval={interval}
              plan={testPlan}
              hasSamples={hs.total > 0}
              onRun={() => void (run.collecting || ctrl.starting ? stopRun() : startRun())}
              onTag={() => void addTagWithPrompt(runActions)}
              onSettings={() => setSettingsOpen(true)}
              onExport={exports.exportData}
              exporting={exports.exporting !== ''}
              diagTools={<DiagnosticsTools captures={captures} serial={devices.selected} resolution={resolution} />}
            />
          ) : null}
          <StatusStrip
            phase={phase}
            label={label}
            appName={appName}
            elapsed={elapsed}
            interval={stripInterval}
            message={run.status.message}
            compact={activeTab === 'records'}
            simulated={simulated}
            onBack={() => void changeTab('monitor')}
          />
          {resolution.result ? <ResolutionPanel result={resolution.result} /> : null}
          <div className="content" key={activeTab}>
            <AlertBar monitor={alerts} />
            {current ? <ValidityNotes s={current} /> : null}
            {activeTab === 'charts' || activeTab === 'summary' ? (
              <ComparisonControls store={compare} context={run.context} tags={run.tags} />
            ) : null}
            {(activeTab === 'charts' || activeTab === 'data') && hs.partial ? (
              <p className="partial-note">{`当前加载 ${hs.loaded} / 总 ${hs.total} 个采样点；导出包含完整数据。`}</p>
            ) : null}
            {activeTab === 'monitor' ? (
              <MonitorPage
                current={current}
                trends={run.live.trends}
                overview={overview}
                partial={hs.partial}
                connected={devices.selected !== ''}
                busy={busy}
                collecting={run.collecting}
                device={devices.info}
                runLabel={runLabel}
                onStart={() => void startRun()}
                onOpenCharts={openCharts}
              />
            ) : activeTab === 'summary' ? (
              <SummaryPage.Page
                store={compare}
                tags={run.tags}
                lastSampleAt={run.fetched && run.fetched.length > 0 ? run.fetched[run.fetched.length - 1].timestamp : 0}
                onShowMonitor={() => void changeTab('monitor')}
              />
            ) : activeTab === 'alerts' ? (
              <AlertsPage.Page
                monitor={alerts}
                rules={alertRules}
                onAdd={() => setAlertRules((r) => addAlertRule(r, Date.now()))}
                onChange={(id, patch) => setAlertRules((r) => patchAlertRule(r, id, patch))}
                onDelete={(id) => {
                  setAlertRules((r) => deleteAlertRule(r, id));
                  alerts.closeBar();
                }}
              />
            ) : activeTab === 'data' ? (
              <DataPage.Page
                total={hs.total}
                tags={run.tags}
                collecting={run.collecting}
                samples={view}
                current={current}
                exports={exports}
                page={tablePage}
                onPage={setTablePage}
                onClearData={() => void clearRunData(runActions)}
                onClearTags={() => void clearRunTags(runActions)}
              />
            ) : activeTab === 'diag' ? (
              <DiagnosticsPage.Page />
            ) : activeTab === 'records' ? (
              <RecordsPage.Page
                onStart={() => void changeTab('monitor')}
                onCompare={compare.onCompare}
                onEditingChange={setRecordsEditing}
                hasCurrentTest={hs.total > 0}
                onDeleted={compare.onDeleted}
              />
            ) : activeTab === 'charts' ? (
              <ChartsPage.Page
                history={view}
                current={current}
                tags={run.tags}
                recordingStart={chartsOrigin}
                selectedRange={cmp.selection}
                onRangeChange={setSelectedRange}
                hiddenCharts={hiddenCharts}
                setHiddenCharts={setHiddenCharts}
                chartOrder={chartOrder}
                setChartOrder={setChartOrder}
                coreLabels={coreLabels}
                enabledCores={enabledCores}
                setEnabledCores={setEnabledCores}
                partialHistory={hs.partial}
                compareSession={cmp.compareRun}
                compareStart={compare.compareOrigin()}
                compareList={cmp.sessions}
                showCompareList={cmp.pickerOpen}
                compareError={cmp.pickerError}
                saveSession={() => void compare.saveSession()}
                openCompareList={() => void compare.openCompareList()}
                closeCompareList={compare.closeCompareList}
                pickCompareSession={(path) => void compare.pickCompareSession(path)}
                clearCompare={compare.clearCompare}
              />
            ) : (
              <EmptyState
                title={TABS.find((t) => t.id === activeTab)?.title ?? ''}
                description="该页面将在后续版本中提供。"
                icon={TABS.find((t) => t.id === activeTab)?.icon}
              />
            )}
          </div>
        </main>
      </div>

      <footer className="footer">
        <span>{`TAVRIN 塔文 v${APP_VERSION}`}</span>
        <span>|</span>
        <span data-testid="footer-samples">{`数据: ${hs.total}`}</span>
        <span>|</span>
        <span data-testid="footer-tags">{`标签: ${run.tags.length}`}</span>
        {run.collecting ? (
          <>
            <span>|</span>
            <span className="tv-chip danger recording"><span className="blink">●</span>采集中</span>
          </>
        ) : null}
      </footer>

      <SettingsDrawer
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        active={active}
        interval={interval}
        plan={testPlan}
        onInterval={setIntervalSecs}
        onPlan={setTestPlan}
      />
      <Drawer
        isOpen={overlayDrawerOpen}
        onClose={() => setOverlayDrawerOpen(false)}
        title="悬浮窗显示设置"
        description="选择需要在手机上查看的指标。"
      >
        <div className="overlay-metrics-head">
          <span><b>显示指标</b><small>点选需要展示的数据</small></span>
          <span className="muted">{`${OVERLAY_METRICS.filter((m) => devices.overlaySel[m.id] === true).length}/${OVERLAY_METRICS.length}`}</span>
        </div>
        <div className="overlay-metrics" role="group" aria-label="选择悬浮窗显示指标">
          {OVERLAY_METRICS.map((m) => {
            const on = devices.overlaySel[m.id] === true;
            return (
              <MetricToggle
                key={m.id}
                label={m.label}
                isOn={on}
                ariaLabel={`${on ? '隐藏' : '显示'}悬浮窗指标：${m.label}`}
                onToggle={() => devices.toggleOverlayMetric(m.id)}
              />
            );
          })}
        </div>
      </Drawer>
      {/* The charts page shows its own picker. */}
      {activeTab !== 'charts' ? <ComparePicker store={compare} /> : null}
      <ToastRegion />
      <Dialogs />
    </div>
  );
}
