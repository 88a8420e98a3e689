// The run toolbar's diagnostics menu: trace and bug-report captures (one at a time) and the
// render-resolution detection, which may run beside either.
import { useCallback, useRef, useState } from 'react';
import { Dialog, DialogTrigger, Heading, Popover } from 'react-aria-components';
import { Button } from '../../components/controls';
import { Icon } from '../../components/Icon';
import { invokeCommand } from '../../lib/bridge';
import { runCapture } from '../../lib/captures';
import type { CaptureKind } from '../../lib/captures';
import { notify, reportFrontendFailure } from '../../lib/feedback';
import '../Data/data.css';

export interface CaptureHook {
  running: CaptureKind;
  start: (kind: 'trace' | 'bug') => void;
}

export function useCaptures(serial: string): CaptureHook {
  const [running, setRunning] = useState<CaptureKind>('');
  const now = useRef<CaptureKind>('');
  const start = useCallback((kind: 'trace' | 'bug') => {
    void runCapture(kind, serial, {
      invoke: invokeCommand,
      notify,
      report: (action, e) => reportFrontendFailure(action, e),
      running: () => now.current,
      setRunning: (k) => {
        now.current = k;
        setRunning(k);
      },
    });
  }, [serial]);
  return { running, start };
}

export interface DetectionTool {
  detecting: boolean;
  detect: () => void;
}

export function DiagnosticsTools({ captures, serial, resolution }: { captures: CaptureHook; serial: string; resolution?: DetectionTool }) {
  const busy = captures.running !== '';
  const detecting = resolution?.detecting === true;
  const noDevice = serial === '';
  return (
    <DialogTrigger>
      <Button tone="ghost" size="md" className="diag-tools-trigger">
        <Icon name="activity" size={14} />{busy || detecting ? '诊断进行中' : '诊断工具'}<Icon name="chevronDown" size={12} />
      </Button>
      <Popover placement="bottom end" offset={8} className="appearance-popover diag-tools-popover">
        <Dialog aria-label="诊断工具" className="appearance-dialog diag-tools">
          <Heading slot="title" className="appearance-heading">诊断工具</Heading>
          <p className="muted">保存设备日志与性能现场。</p>
          <div className="diag-tools-buttons">
            <Button isDisabled={noDevice || busy} onPress={() => captures.start('trace')}>
              <Icon name="camera" size={14} />{captures.running === 'trace' ? '抓取中(约10s)...' : ' Trace'}
            </Button>
            <Button isDisabled={noDevice || busy} onPress={() => captures.start('bug')}>
              <Icon name="file" size={14} />{captures.running === 'bug' ? '抓取中(1-2分钟)...' : ' Bugreport'}
            </Button>
            <Button isDisabled={noDevice || detecting || !resolution} onPress={() => resolution?.detect()}>
              <Icon name="ruler" size={14} />{detecting ? '检测中...' : ' 检测分辨率'}
            </Button>
          </div>
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
}
