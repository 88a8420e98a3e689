// The strip above every page while an alert is active; part of the first screen, so it stays out of
// the alerts page's module.
import { useSyncExternalStore } from 'react';
import { Icon } from '../../components/Icon';
import type { AlertMonitor } from '../../lib/alerts';
import './alerts.css';

/** The strip above every page while some rule is active. */
export function AlertBar({ monitor }: { monitor: AlertMonitor }) {
  const view = useSyncExternalStore(monitor.subscribe, monitor.get);
  if (view.barNames.length === 0) return null;
  return (
    <div className="alert-bar" role="alert">
      <Icon name="alert" size={16} />
      <span className="alert-bar-names">{view.barNames.join(' | ')}</span>
      <button type="button" className="alert-bar-close" aria-label="关闭告警提示" onClick={() => monitor.closeBar()}>
        <Icon name="x" size={14} />
      </button>
    </div>
  );
}
