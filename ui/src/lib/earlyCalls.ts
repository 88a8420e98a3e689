// The first screen's calls, sent by the entry script before the application's own code has loaded
// (see main.tsx): nothing here may import more than this file and the small reader of large replies,
// so that the entry stays small.

import { largeReplyReader } from './historyReply';
import type { LargeReplyReader } from './historyReply';

interface WindowBridge {
  invoke(command: string, args: object): Promise<unknown>;
  readLargeReplies?(readers: (command: string) => LargeReplyReader | null): void;
}

/** How long a call issued ahead of the first render may stand in for the same call made later. */
export const EARLY_CALL_REUSE_MS = 3000;

const earlyCalls = new Map<string, { at: number; reply: Promise<unknown> }>();
const callKey = (command: string, args: Record<string, unknown>) => `${command}\n${JSON.stringify(args)}`;

/**
 * Sends the first screen's calls through the window's bridge (outside the window nothing is sent):
 * the first component to make the same call (same command, same arguments) within
 * EARLY_CALL_REUSE_MS takes that reply, once.
 */
export function issueEarly(calls: [string, Record<string, unknown>][]): void {
  const bridge = (globalThis as { __TAVRIN_BRIDGE__?: WindowBridge }).__TAVRIN_BRIDGE__;
  if (!bridge) return;
  // The first history reply of a long run is read while it still arrives (historyReply.ts).
  bridge.readLargeReplies?.(largeReplyReader);
  for (const [command, args] of calls) {
    const reply = bridge.invoke(command, args);
    reply.catch(() => undefined);  // a failure is reported by whoever takes the reply
    earlyCalls.set(callKey(command, args), { at: performance.now(), reply });
  }
}

/** The reply of the same call issued early and not yet taken, or null. */
export function takeEarly<T>(command: string, args: Record<string, unknown>): Promise<T> | null {
  if (earlyCalls.size === 0) return null;
  const key = callKey(command, args);
  const early = earlyCalls.get(key);
  if (!early) return null;
  earlyCalls.delete(key);
  return performance.now() - early.at <= EARLY_CALL_REUSE_MS ? (early.reply as Promise<T>) : null;
}
