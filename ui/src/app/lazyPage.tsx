// Pages beyond the first screen are modules of their own, so that start-up does not load them: each
// is fetched the first time its tab opens, or before, once the window is idle after start-up.
import { useEffect, useState } from 'react';
import type { ComponentType } from 'react';
import { reportFrontendFailure } from '../lib/feedback';

export interface LazyPage<P> {
  /** The page once its module is here (at once when it came before), its loading line until then. */
  Page: ComponentType<P>;
  /** Fetches the module once; after a failed fetch the next call tries again. */
  load: () => Promise<ComponentType<P>>;
}

/**
 * Not React.lazy: that shows its fallback for a moment even when the module came long ago, and a
 * tab opened after the idle fetch must show its page at once.
 */
export function lazyPage<P extends object>(
  action: string,
  loadingText: string,
  importPage: () => Promise<ComponentType<P>>,
): LazyPage<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const load = (): Promise<ComponentType<P>> => {
    pending ??= importPage().then(
      (page) => (loaded = page),
      (e: unknown) => {
        pending = null;
        throw e;
      },
    );
    return pending;
  };
  function Page(props: P) {
    const [page, setPage] = useState<ComponentType<P> | null>(() => loaded);
    useEffect(() => {
      if (page) return undefined;
      let alive = true;
      load().then((p) => alive && setPage(() => p), (e) => reportFrontendFailure(action, e));
      return () => {
        alive = false;
      };
    }, [page]);
    if (!page) return <p className="tv-page-loading muted">{loadingText}</p>;
    const Loaded = page;
    return <Loaded {...props} />;
  }
  return { Page, load };
}

// Long enough that the first screen's own work is done.
export const PAGE_PREFETCH_DELAY_MS = 3000;

/** Fetches the pages once the window is idle after start-up; returns the cancel. */
export function prefetchPages(loads: (() => Promise<unknown>)[]): () => void {
  const load = () => {
    for (const l of loads) void l().catch(() => undefined);
  };
  const idle = (window as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
  const timer = setTimeout(() => (idle ? idle(load) : load()), PAGE_PREFETCH_DELAY_MS);
  return () => clearTimeout(timer);
}
