// Theme preference (system, light, dark), its resolution and application on the root element.
import { normaliseThemePreference, STORAGE_KEYS } from './storage';
import type { ThemePreference } from './storage';

export type ResolvedTheme = 'light' | 'dark';
const TRANSITION_MS = 240;

let preference: ThemePreference = 'system';
let resolved: ResolvedTheme = 'light';
let transitionTimer: ReturnType<typeof setTimeout> | null = null;
const subscribers = new Set<() => void>();

function media(query: string): boolean {
  try {
    return typeof window !== 'undefined' && !!window.matchMedia && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function resolveTheme(pref: ThemePreference, systemDark: boolean): ResolvedTheme {
  if (pref === 'system') return systemDark ? 'dark' : 'light';
  return pref;
}

function readStoredPreference(): ThemePreference {
  try {
    return normaliseThemePreference(window.localStorage.getItem(STORAGE_KEYS.theme));
  } catch {
    return 'system';
  }
}

export function applyTheme(withTransition: boolean): void {
  const root = document.documentElement;
  const next = resolveTheme(preference, media('(prefers-color-scheme: dark)'));
  if (transitionTimer !== null) {
    clearTimeout(transitionTimer);
    transitionTimer = null;
  }
  root.classList.remove('theme-transition', 'theme-transition-reveal');
  if (withTransition && next !== resolved && !media('(prefers-reduced-motion: reduce)')) {
    root.classList.add('theme-transition');
    transitionTimer = setTimeout(() => {
      root.classList.remove('theme-transition');
      transitionTimer = null;
    }, TRANSITION_MS);
  }
  resolved = next;
  root.dataset.theme = next;
  root.dataset.themePreference = preference;
  root.classList.toggle('dark', next === 'dark');
  root.classList.toggle('light', next === 'light');
  root.style.colorScheme = next;
  for (const fn of subscribers) fn();
}

export function startTheme(): void {
  preference = readStoredPreference();
  applyTheme(false);
  try {
    const mq = window.matchMedia('(prefers-color-scheme: dark)');
    const onChange = () => {
      if (preference === 'system') applyTheme(true);
    };
    if (mq.addEventListener) mq.addEventListener('change', onChange);
    else mq.addListener(onChange);
  } catch {
    /* no media queries: the stored choice still applies */
  }
  window.addEventListener('storage', (e) => {
    if (e.key === STORAGE_KEYS.theme || e.key === null) {
      preference = readStoredPreference();
      applyTheme(true);
    }
  });
}

export function setThemePreference(pref: ThemePreference): void {
  preference = pref;
  try {
    window.localStorage.setItem(STORAGE_KEYS.theme, pref);
  } catch {
    /* the choice lasts until the page reloads */
  }
  applyTheme(true);
}

export function subscribeTheme(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function themeSnapshot(): string {
  return `${preference}:${resolved}`;
}

export function currentTheme(): { preference: ThemePreference; resolved: ResolvedTheme } {
  return { preference, resolved };
}
