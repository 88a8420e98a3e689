// Toasts and the diagnostic log: the two ways a failure reaches the tester.
import { errorText } from './metrics';
import type { DiagEntry } from './types';
import { VersionedStore } from './versionedStore';

export type ToastKind = 'info' | 'success' | 'error';
export interface ToastOptions {
  description?: string;
  /** A button in the toast; pressing it also closes the toast. */
  action?: { label: string; onPress: () => void };
  timeoutMs?: number;
}
export interface Toast extends ToastOptions {
  id: number;
  title: string;
  kind: ToastKind;
}

export const TOAST_LIFETIME_MS = 3600;
export const TOASTS_VISIBLE = 2;
export const DIAG_LOG_LIMIT = 200;

/** Decides whether a failure report is logged; without an interval the table is not touched. */
export function acceptThrottled(table: Map<string, number>, key: string, intervalMs: number, now: number): boolean {
  if (!(intervalMs > 0)) return true;
  const last = table.get(key);
  if (last !== undefined && now - last < intervalMs) return false;
  table.set(key, now);
  return true;
}

export function failureLine(action: string, error: unknown): string {
  return `前端：${action}失败：${errorText(error)}`;
}

export function appendDiag(log: DiagEntry[], entry: DiagEntry): DiagEntry[] {
  const next = log.length >= DIAG_LOG_LIMIT ? log.slice(log.length - DIAG_LOG_LIMIT + 1) : log.slice();
  next.push(entry);
  return next;
}

class FeedbackStore extends VersionedStore {
  toasts: Toast[] = [];
  diag: DiagEntry[] = [];
  private nextToast = 1;
  private nextDiag = 1;
  private readonly throttle = new Map<string, number>();

  notify = (title: string, kind: ToastKind = 'info', options: ToastOptions = {}): number => {
    const id = this.nextToast++;
    this.toasts = [...this.toasts, { ...options, id, title, kind }];
    this.changed();
    this.scheduleVisible();
    return id;
  };

  private timers = new Map<number, ReturnType<typeof setTimeout>>();
  // Each visible toast closes after its lifetime; waiting ones start theirs when they show.
  private scheduleVisible() {
    for (const t of this.toasts.slice(0, TOASTS_VISIBLE)) {
      if (!this.timers.has(t.id)) {
        this.timers.set(t.id, setTimeout(() => this.close(t.id), t.timeoutMs ?? TOAST_LIFETIME_MS));
      }
    }
  }

  close = (id: number) => {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
    this.toasts = this.toasts.filter((t) => t.id !== id);
    this.changed();
    this.scheduleVisible();
  };

  addDiag = (ts: number, msg: string) => {
    this.diag = appendDiag(this.diag, { id: this.nextDiag++, ts, msg });
    this.changed();
  };

  /** Empties the log; the running number goes on. */
  clearDiag = () => {
    this.diag = [];
    this.changed();
  };

  reportFrontendFailure = (action: string, error: unknown, key?: string, intervalMs = 0) => {
    try {
      const now = Date.now();
      if (!acceptThrottled(this.throttle, key ?? action, intervalMs, now)) return;
      this.addDiag(now, failureLine(action, error));
    } catch {
      /* reporting never throws */
    }
  };
}

export const feedback = new FeedbackStore();
export const notify = feedback.notify;
export const reportFrontendFailure = feedback.reportFrontendFailure;
