// The left side panel: phone, monitored app, wireless debugging, device facts and the overlay place.
import { memo } from 'react';
import { Dialog, DialogTrigger, ListBox, ListBoxItem, Popover, Button as KitButton } from 'react-aria-components';
import { Button, Checkbox, SearchField } from '../components/controls';
import { Icon } from '../components/Icon';
import { appAvatar, FOLLOW_FOREGROUND_KEY, filterApps, formatAppMemory, refreshRateText } from '../lib/devices';
import { overlayView } from '../lib/overlayPanel';
import { OVERLAY_METRICS } from '../lib/storage';
import type { DevicesApi } from './useDevices';

function Avatar({ name, pkg, neutral }: { name: string; pkg: string; neutral?: string }) {
  if (neutral) return <span className="app-avatar neutral">{neutral}</span>;
  const a = appAvatar(name, pkg);
  return <span className="app-avatar" style={{ background: a.color }}>{a.letter}</span>;
}

export const DevicePanel = memo(function DevicePanel({ d, busy, collecting, onOpenOverlaySettings }: {
  d: DevicesApi; busy: boolean; collecting: boolean; onOpenOverlaySettings: () => void;
}) {
  const listed = filterApps(d.apps, d.search, d.showSystem);
  const chosen = d.apps.find((a) => a.package_name === d.selectedApp);
  const info = d.info;
  return (
    <aside className="sidebar" aria-label="设备工作区">
      <div className="sidebar-heading">
        <h2>设备工作区</h2>
        <span className={d.selected ? 'conn-dot on' : 'conn-dot'} title={d.selected ? '设备已选择' : '等待设备'} />
      </div>

      <section className="side-section">
        <h3><Icon name="phone" size={14} /> 设备</h3>
        {d.serials.length === 0 ? (
          <p className="muted">点击右上角刷新设备</p>
        ) : (
          <ListBox
            aria-label="选择设备"
            className="device-list"
            selectionMode="single"
            disallowEmptySelection
            selectedKeys={d.selected ? [d.selected] : []}
            disabledKeys={busy ? d.serials : []}
            onSelectionChange={(keys) => {
              const k = Array.from(keys)[0];
              if (k !== undefined && !busy) d.select(String(k));
            }}
          >
            {d.serials.map((serial) => {
              const title = serial === d.selected && info ? `${info.brand} ${info.model}` : serial;
              return (
                <ListBoxItem key={serial} id={serial} textValue={serial} className="device-item">
                  {({ isSelected }) => (
                    <>
                      <Icon name="phone" size={16} />
                      <span className="device-text">
                        <span className="device-title" title={title}>{title}</span>
                        <span className="device-serial">{serial}</span>
                      </span>
                      {isSelected ? <Icon name="check" size={14} className="device-check" /> : null}
                    </>
                  )}
                </ListBoxItem>
              );
            })}
          </ListBox>
        )}
      </section>

      {d.selected ? (
        <section className="side-section">
          <h3><Icon name="box" size={14} /> 监控应用</h3>
          <DialogTrigger isOpen={d.pickerOpen} onOpenChange={d.setPickerOpen}>
            <KitButton className="app-picker-trigger" isDisabled={busy} aria-label="监控应用">
              {d.selectedApp === '' ? (
                <><Avatar name="" pkg="" neutral="前" /><span className="app-picker-name">自动跟随前台</span></>
              ) : chosen ? (
                <><Avatar name={chosen.app_name} pkg={chosen.package_name} /><span className="app-picker-name">{chosen.app_name || chosen.package_name}</span></>
              ) : (
                <><Avatar name="" pkg="" neutral="包" /><span className="app-picker-name">{d.selectedApp}</span></>
              )}
              <span className="app-picker-meta">{d.appsLoading ? '加载中' : `${listed.length} ${d.pickerOpen ? '▲' : '▼'}`}</span>
            </KitButton>
            <Popover placement="bottom start" offset={4} className="app-picker-popover">
              <Dialog aria-label="选择监控应用" className="app-picker-dialog">
                <div className="app-picker-tools">
                  <SearchField label="搜索运行应用" placeholder="搜索名称或包名" value={d.search} onChange={d.setSearch} autoFocus />
                  <Button iconOnly tone="ghost" aria-label="刷新运行应用" isDisabled={d.appsLoading} onPress={d.loadApps}>
                    <Icon name="refresh" />
                  </Button>
                </div>
                <div className="app-picker-filter">
                  <Checkbox isSelected={d.showSystem} onChange={d.setShowSystem}>显示系统应用</Checkbox>
                  <span className="muted">{d.apps.length} 个运行应用</span>
                </div>
                <ListBox
                  aria-label="选择监控应用"
                  className="app-list"
                  disabledKeys={busy ? [FOLLOW_FOREGROUND_KEY, ...listed.map((a) => a.package_name)] : []}
                  onAction={(key) => {
                    const k = String(key);
                    if (k === FOLLOW_FOREGROUND_KEY) d.pickApp('', '自动跟随前台');
                    else {
                      const app = d.apps.find((a) => a.package_name === k);
                      d.pickApp(k, app?.app_name || k);
                    }
                  }}
                  renderEmptyState={() => null}
                >
                  <ListBoxItem id={FOLLOW_FOREGROUND_KEY} textValue="自动跟随前台" className={d.selectedApp === '' ? 'app-item chosen' : 'app-item'}>
                    <Avatar name="" pkg="" neutral="前" />
                    <span className="app-text"><b>自动跟随前台</b><small>适合切换游戏或应用后直接开始</small></span>
                  </ListBoxItem>
                  {listed.map((a) => (
                    <ListBoxItem key={a.package_name} id={a.package_name} textValue={a.app_name || a.package_name} className={d.selectedApp === a.package_name ? 'app-item chosen' : 'app-item'}>
                      <Avatar name={a.app_name} pkg={a.package_name} />
                      <span className="app-text">
                        <b>
                          {a.app_name}
                          {a.is_foreground ? <em className="tv-chip success">前台</em> : null}
                          {a.is_system ? <em className="tv-chip">系统</em> : null}
                        </b>
                        <small>{a.package_name}</small>
                      </span>
                      <span className="app-usage">
                        <small>{formatAppMemory(a.memory_mb)}</small>
                        <small>{`CPU ${Number(a.cpu_usage || 0).toFixed(1)}%`}</small>
                        {a.process_count > 1 ? <small>{`${a.process_count} 进程`}</small> : null}
                      </span>
                    </ListBoxItem>
                  ))}
                </ListBox>
                {!d.appsLoading && listed.length === 0 ? (
                  <p className="muted app-empty">没有匹配的运行应用<br />请先在手机上打开目标应用</p>
                ) : null}
              </Dialog>
            </Popover>
          </DialogTrigger>
        </section>
      ) : null}

      <details className="side-section collapsible" open>
        <summary><Icon name="wifi" size={14} /> 连接设置 <span className="muted">{d.wireless ? 'Wi-Fi' : 'USB / Wi-Fi'}</span></summary>
        {d.wireless ? (
          <div className="wireless-box">
            <span className="success-text"><Icon name="check" size={14} /> 无线模式已连接</span>
            <span className="mono">{d.address}:{d.port}</span>
            <Button tone="danger" fullWidth isDisabled={busy} onPress={() => void d.disconnectWireless()}>断开连接</Button>
          </div>
        ) : (
          <div className="wireless-box">
            <Button fullWidth isDisabled={!d.selected || busy} onPress={() => void d.enableWireless()}>
              <Icon name="wifi" size={14} /> 开启无线模式
            </Button>
            {d.address ? (
              <>
                <span className="mono">IP: {d.address}:{d.port}</span>
                <span className="muted">请拔掉USB线后点击连接</span>
                <Button fullWidth onPress={() => void d.connectWireless()}><Icon name="plug" size={14} /> 无线连接</Button>
              </>
            ) : null}
          </div>
        )}
      </details>

      {info ? (
        <details className="side-section collapsible" open>
          <summary><Icon name="monitor" size={14} /> 设备参数</summary>
          <dl className="device-facts" aria-label="设备参数详情">
            <dt>型号</dt><dd>{info.model}</dd>
            <dt>品牌</dt><dd>{info.brand}</dd>
            <dt>Android</dt><dd>{info.android_version}</dd>
            <dt>CPU</dt><dd>{info.cpu_type || info.cpu_abi}</dd>
            <dt>GPU</dt><dd>{info.gpu_type}</dd>
            <dt>内存</dt><dd>{info.ram_size}</dd>
            <dt>分辨率</dt><dd>{info.resolution}</dd>
            <dt>刷新率</dt><dd>{refreshRateText(info.refresh_rate)}</dd>
            <dt>Root</dt><dd className={info.root_status ? 'success-text' : ''}>{info.root_status ? '是' : '否'}</dd>
          </dl>
        </details>
      ) : null}

      {d.selected ? (
        <section className="side-section overlay-place">
          <h3><Icon name="monitor" size={14} />手机悬浮窗</h3>
          <OverlaySummary d={d} collecting={collecting} onOpenSettings={onOpenOverlaySettings} />
        </section>
      ) : null}
    </aside>
  );
});

function OverlaySummary({ d, collecting, onOpenSettings }: { d: DevicesApi; collecting: boolean; onOpenSettings: () => void }) {
  const v = overlayView(d.overlayStatus, d.overlayRunning, d.overlayBusy, collecting);
  const count = OVERLAY_METRICS.filter((m) => d.overlaySel[m.id] === true).length;
  return (
    <div className="overlay-summary">
      <Button fullWidth isDisabled={d.overlayBusy} onPress={() => void d.toggleOverlay()}>
        {v.buttonIcon ? <Icon name={v.buttonIcon} size={14} /> : null}{v.button}
      </Button>
      <div className={v.ready ? 'overlay-status success-text' : 'overlay-status'}>
        <Icon name={v.icon} size={14} className={v.live ? 'pulse' : ''} />
        <span><b>{v.label}</b><small>{v.detail}</small></span>
        <span className="muted">{d.wireless || d.selected.includes(':') ? 'Wi-Fi' : 'USB'}</span>
      </div>
      <Button fullWidth tone="ghost" onPress={onOpenSettings}>
        {` 配置显示指标 ${count}/${OVERLAY_METRICS.length}`}<Icon name="chevronRight" size={14} />
      </Button>
    </div>
  );
}
