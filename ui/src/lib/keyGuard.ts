// Keys that would reload, print, save or open developer tools in the web view do nothing here.
export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function isGuardedKey(e: KeyLike): boolean {
  const key = (e.key || '').toLowerCase();
  if (key === 'f5' || key === 'f12') return true;
  if (e.altKey && (key === 'arrowleft' || key === 'arrowright' || key === 'home')) return true;
  const mod = e.ctrlKey || e.metaKey;
  if (mod && (key === 'r' || key === 'p' || key === 's' || key === 'u')) return true;
  if (mod && e.shiftKey && (key === 'i' || key === 'j' || key === 'c')) return true;
  return false;
}

export function installKeyGuard(target: Window): void {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener(
    'keydown',
    (e) => {
      if (isGuardedKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    { capture: true },
  );
}

/** F8 tags a scene, except while the tester types into a field. */
export function isQuickTagKey(e: { key: string; target: EventTarget | null }): boolean {
  if (e.key !== 'F8') return false;
  const el = e.target as { tagName?: string } | null;
  const tag = el && typeof el.tagName === 'string' ? el.tagName.toUpperCase() : '';
  return tag !== 'INPUT' && tag !== 'TEXTAREA';
}
