import { afterEach, describe, expect, it, vi } from 'vitest';
import { EARLY_CALL_REUSE_MS, invokeCommand, issueEarly } from './bridge';

function fakeWindowBridge() {
  const sent: string[] = [];
  (globalThis as Record<string, unknown>).__TAVRIN_BRIDGE__ = {
    invoke: (command: string, args: object) => {
      sent.push(`${command} ${JSON.stringify(args)}`);
      return Promise.resolve(sent.length);
    },
  };
  return sent;
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__TAVRIN_BRIDGE__;
  vi.useRealTimers();
});

describe('calls issued before the first render', () => {
  it('stand in once for the same call, never for other arguments', async () => {
    const sent = fakeWindowBridge();
    issueEarly([['get_history_update', { runId: '', from: 0 }], ['get_devices', {}]]);
    expect(sent).toEqual(['get_history_update {"runId":"","from":0}', 'get_devices {}']);
    expect(await invokeCommand('get_devices')).toBe(2);
    expect(await invokeCommand('get_history_update', { runId: 'r', from: 0 })).toBe(3);
    expect(await invokeCommand('get_history_update', { runId: '', from: 0 })).toBe(1);
    expect(await invokeCommand('get_history_update', { runId: '', from: 0 })).toBe(4);
    expect(sent).toHaveLength(4);
  });

  it('are asked again once they are older than the reuse window', async () => {
    vi.useFakeTimers({ toFake: ['performance'] });
    const sent = fakeWindowBridge();
    issueEarly([['get_devices', {}]]);
    vi.advanceTimersByTime(EARLY_CALL_REUSE_MS + 1);
    expect(await invokeCommand('get_devices')).toBe(2);
    expect(sent).toHaveLength(2);
  });

  it('are not sent outside the window, where the preview answers', async () => {
    issueEarly([['get_devices', {}]]);
    const sent = fakeWindowBridge();
    expect(await invokeCommand('get_devices')).toBe(1);
    expect(sent).toEqual(['get_devices {}']);
  });
});
