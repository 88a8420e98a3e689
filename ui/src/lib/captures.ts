// The one-shot capture tools (system trace, bug report): one capture at a time.
import { errorText } from './metrics';

export type CaptureKind = '' | 'trace' | 'bug';

export const TRACE_SECONDS = 10;
export const TRACE_CATEGORIES = ['sched', 'freq', 'idle', 'gfx'] as const;

export interface CaptureDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  notify: (title: string, kind?: 'info' | 'success' | 'error') => void;
  report: (action: string, error: unknown) => void;
  /** The capture running now; set synchronously, so a double click starts one. */
  running: () => CaptureKind;
  setRunning: (kind: CaptureKind) => void;
}

const TOOLS = {
  trace: { command: 'capture_perfetto_trace', label: 'Trace', action: '抓取 Trace' },
  bug: { command: 'capture_bugreport', label: 'Bugreport', action: '抓取 Bugreport' },
} as const;

export async function runCapture(kind: 'trace' | 'bug', serial: string, d: CaptureDeps): Promise<void> {
  if (serial === '' || d.running() !== '') return;
  const tool = TOOLS[kind];
  d.setRunning(kind);
  try {
    const args: Record<string, unknown> = kind === 'trace'
      ? { serial, durationSecs: TRACE_SECONDS, categories: [...TRACE_CATEGORIES] }
      : { serial };
    const path = await d.invoke<string>(tool.command, args);
    d.notify(`${tool.label} 已生成: ${String(path)}`, 'success');
  } catch (e) {
    d.report(tool.action, e);
    d.notify(`${tool.label} 失败: ${errorText(e)}`, 'error');
  } finally {
    d.setRunning('');
  }
}
