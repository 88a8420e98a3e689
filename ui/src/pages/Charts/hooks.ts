// Hooks the chart cards share: viewport nearness, the theme revision and range dragging.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { MutableRefObject, RefObject } from 'react';
import { RangeDrag } from '../../lib/charts/rangeDrag';
import type { RangeDragPort } from '../../lib/charts/rangeDrag';
import type { TimeRange } from '../../lib/series';
import { currentTheme, subscribeTheme, themeSnapshot } from '../../lib/theme';
import { createChart, secondsAt } from './echarts';
import type { Chart } from './echarts';

export const NEAR_VIEWPORT_MARGIN = '700px 0px';

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

/** True while the element is within 700 px above or below the visible part of the page. */
export function useNearViewport(ref: RefObject<HTMLElement | null>): boolean {
  const supported = typeof IntersectionObserver !== 'undefined';
  const [near, setNear] = useState(!supported);
  useEffect(() => {
    const el = ref.current;
    if (!el || !supported) return undefined;
    // The page scrolls inside a container that clips its cards: the margin must widen that
    // container's box, not the window's, or only the cards in sight would count as near.
    const io = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setNear(last.isIntersecting);
    }, { root: scrollParent(el), rootMargin: NEAR_VIEWPORT_MARGIN });
    io.observe(el);
    return () => io.disconnect();
  }, [ref, supported]);
  return near;
}

/** The resolved theme, taken over only while `active`: an inactive chart keeps its old colours. */
export function useThemeRevision(active: boolean): string {
  useSyncExternalStore(subscribeTheme, themeSnapshot);
  const applied = useRef(currentTheme().resolved as string);
  if (active) applied.current = currentTheme().resolved;
  return applied.current;
}

export interface DragTarget {
  box: () => HTMLElement | null;
  toSeconds: RangeDragPort['toSeconds'];
  draw: RangeDragPort['draw'];
  committed: () => TimeRange | null;
  commit: (r: TimeRange | null) => void;
}

/** Attaches range dragging to the chart's box (capture phase). */
export function useRangeDrag(target: RefObject<DragTarget>): void {
  useEffect(() => {
    const box = target.current?.box();
    if (!box) return undefined;
    const drag = new RangeDrag({
      toSeconds: (x, y, inside) => target.current?.toSeconds(x, y, inside) ?? null,
      capture: (id) => {
        try {
          box.setPointerCapture(id);
        } catch {
          /* the pointer is already gone */
        }
      },
      draw: (r) => target.current?.draw(r),
      committed: () => target.current?.committed() ?? null,
      commit: (r) => target.current?.commit(r),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (h) => cancelAnimationFrame(h),
    });
    const at = (e: PointerEvent) => {
      const rect = box.getBoundingClientRect();
      return { button: e.button, pointerId: e.pointerId, x: e.clientX - rect.left, y: e.clientY - rect.top };
    };
    const down = (e: PointerEvent) => {
      if (drag.down(at(e))) e.preventDefault();
    };
    const move = (e: PointerEvent) => drag.move(at(e));
    const up = (e: PointerEvent) => drag.up(at(e));
    const cancel = () => drag.cancel();
    const dbl = () => drag.doubleClick();
    const opts = { capture: true };
    box.addEventListener('pointerdown', down, opts);
    box.addEventListener('pointermove', move, opts);
    box.addEventListener('pointerup', up, opts);
    box.addEventListener('pointercancel', cancel, opts);
    box.addEventListener('dblclick', dbl, opts);
    return () => {
      drag.dispose();
      box.removeEventListener('pointerdown', down, opts);
      box.removeEventListener('pointermove', move, opts);
      box.removeEventListener('pointerup', up, opts);
      box.removeEventListener('pointercancel', cancel, opts);
      box.removeEventListener('dblclick', dbl, opts);
    };
  }, [target]);
}

/** A card's chart: made when the card mounts, resized with its box, disposed when it goes. */
export function useChartInstance(boxRef: RefObject<HTMLDivElement | null>, linked: () => boolean): MutableRefObject<Chart | null> {
  const chartRef = useRef<Chart | null>(null);
  useLayoutEffect(() => {
    const box = boxRef.current as HTMLDivElement;
    const chart = createChart(box, linked());
    chartRef.current = chart;
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => chart.resize()) : null;
    ro?.observe(box);
    return () => {
      ro?.disconnect();
      chart.dispose();
      chartRef.current = null;
    };
  }, []);
  return chartRef;
}

/** Dragging a range on a card's chart: drawn at once while it moves, handed on when released. */
export function useChartRangeDrag(
  boxRef: RefObject<HTMLDivElement | null>,
  chartRef: RefObject<Chart | null>,
  drawAreas: (range: TimeRange | null, now: boolean) => void,
  latest: RefObject<{ selectedRange: TimeRange | null; onRangeChange: (r: TimeRange | null) => void }>,
): void {
  const target = useRef<DragTarget>({
    box: () => boxRef.current,
    toSeconds: (x, y, inside) => (chartRef.current ? secondsAt(chartRef.current, x, y, inside) : null),
    draw: (r) => drawAreas(r, true),
    committed: () => latest.current?.selectedRange ?? null,
    commit: (r) => latest.current?.onRangeChange(r),
  });
  useRangeDrag(target);
}
