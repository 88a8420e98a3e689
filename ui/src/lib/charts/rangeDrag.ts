// Range selection by dragging across a chart: the pointer is captured at the press, the provisional
// range is drawn at most once per animation frame, and only a drag of 0.05 s or more is committed.
import { orderedRange } from '../series';
import type { TimeRange } from '../series';

export const MIN_RANGE_SECS = 0.05;

export interface RangeDragPort {
  /** Seconds under the pointer; null when `insideOnly` and the point is outside the plot grid. */
  toSeconds(x: number, y: number, insideOnly: boolean): number | null;
  capture(pointerId: number): void;
  /** Draws the given range as the selection area (null: none). */
  draw(range: TimeRange | null): void;
  committed(): TimeRange | null;
  commit(range: TimeRange | null): void;
  requestFrame(cb: () => void): number;
  cancelFrame(handle: number): void;
}

export interface DragPointer {
  button: number;
  pointerId: number;
  x: number;
  y: number;
}

export class RangeDrag {
  private start: number | null = null;
  private end = 0;
  private pointerId = -1;
  private frame: number | null = null;

  constructor(private readonly port: RangeDragPort) {}

  get dragging(): boolean {
    return this.start !== null;
  }

  /** True when the press started a drag (the caller then suppresses its default action). */
  down(p: DragPointer): boolean {
    if (p.button !== 0) return false;
    const at = this.port.toSeconds(p.x, p.y, true);
    if (at === null) return false;
    this.port.capture(p.pointerId);
    this.pointerId = p.pointerId;
    this.start = at;
    this.end = at;
    return true;
  }

  move(p: DragPointer): void {
    if (this.start === null || p.pointerId !== this.pointerId) return;
    const at = this.port.toSeconds(p.x, p.y, false);
    if (at === null) return;
    this.end = at;
    if (this.frame === null) {
      this.frame = this.port.requestFrame(() => {
        this.frame = null;
        if (this.start !== null) this.port.draw(orderedRange(this.start, this.end));
      });
    }
  }

  up(p: DragPointer): void {
    if (this.start === null || p.pointerId !== this.pointerId) return;
    const at = this.port.toSeconds(p.x, p.y, false);
    if (at !== null) this.end = at;
    const range = orderedRange(this.start, this.end);
    this.finish();
    if (range.end - range.start >= MIN_RANGE_SECS) this.port.commit(range);
    else this.port.draw(this.port.committed());
  }

  cancel(): void {
    if (this.start === null) return;
    this.finish();
    this.port.draw(this.port.committed());
  }

  doubleClick(): void {
    this.port.commit(null);
  }

  /** The chart leaves the page: no frame may run after it. */
  dispose(): void {
    this.finish();
  }

  private finish(): void {
    if (this.frame !== null) this.port.cancelFrame(this.frame);
    this.frame = null;
    this.start = null;
    this.pointerId = -1;
  }
}
