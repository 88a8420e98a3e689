// The only way the page reaches the core. Inside the window the shell installs a bridge object before
// any page script runs; in a plain browser the same calls are answered by the preview.
import { takeEarly } from './earlyCalls';
import { largeReplyReader } from './historyReply';
import type { LargeReplyReader } from './historyReply';
import { previewInvoke, previewListen } from './preview';

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

interface NativeBridge {
  invoke(command: string, args: object): Promise<unknown>;
  /** Absent from a bridge that reads every large reply whole. */
  readLargeReplies?(readers: (command: string) => LargeReplyReader | null): void;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  writeTextFile(path: string, text: string): Promise<void>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    close(): Promise<void>;
    startDragging(): Promise<void>;
    isMaximized(): Promise<boolean>;
  };
}

export interface SaveDialogOptions {
  defaultPath?: string;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

let readersGiven = false;

function nativeBridge(): NativeBridge | null {
  const g = globalThis as unknown as { __TAVRIN_BRIDGE__?: NativeBridge };
  const bridge = g.__TAVRIN_BRIDGE__ ?? null;
  if (bridge && !readersGiven) {
    // Before the first call: a long run's first history reply is read while it still arrives.
    readersGiven = true;
    bridge.readLargeReplies?.(largeReplyReader);
  }
  return bridge;
}

/** Tested on every call: the bridge object is the one sign of the native window. */
export function inWindowShell(): boolean {
  return nativeBridge() !== null;
}

export { EARLY_CALL_REUSE_MS, issueEarly } from './earlyCalls';

export function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const early = takeEarly<T>(command, args ?? {});
  if (early) return early;
  const bridge = nativeBridge();
  if (bridge) return bridge.invoke(command, args ?? {}) as Promise<T>;
  return previewInvoke(command, args ?? {}) as Promise<T>;
}

export function listenEvent<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<() => void> {
  const bridge = nativeBridge();
  if (bridge) return bridge.listen(event, handler as (e: BridgeEvent) => void);
  return previewListen(event, handler as (e: BridgeEvent) => void);
}

export async function chooseSavePath(options: SaveDialogOptions): Promise<string | null> {
  const bridge = nativeBridge();
  if (!bridge) return null;
  const path = await bridge.saveDialog(options);
  return typeof path === 'string' && path !== '' ? path : null;
}

export async function writeFileText(path: string, text: string): Promise<void> {
  const bridge = nativeBridge();
  if (bridge) await bridge.writeTextFile(path, text);
}

export async function writeFileBytes(path: string, bytes: Uint8Array): Promise<void> {
  const bridge = nativeBridge();
  if (bridge) await bridge.writeFile(path, bytes);
}

export type WindowAction = 'minimize' | 'toggleMaximize' | 'close';

export async function windowControl(action: WindowAction): Promise<void> {
  const bridge = nativeBridge();
  if (!bridge) return;
  if (action === 'minimize') await bridge.window.minimize();
  else if (action === 'toggleMaximize') await bridge.window.toggleMaximize();
  else await bridge.window.close();
}

export async function startWindowDrag(): Promise<void> {
  const bridge = nativeBridge();
  if (bridge) await bridge.window.startDragging();
}
