import { describe, expect, it, vi } from 'vitest';
import { RequestGate } from './requestGate';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => { resolve = res; });
  return { promise, resolve };
}

describe('RequestGate', () => {
  it('lets only the newest request apply its answer', async () => {
    const gate = new RequestGate();
    const first = deferred<string>();
    const second = deferred<string>();
    const h1 = { onValue: vi.fn(), onError: vi.fn(), onSettled: vi.fn() };
    const h2 = { onValue: vi.fn(), onError: vi.fn(), onSettled: vi.fn() };
    const r1 = gate.run(() => first.promise, h1);
    const r2 = gate.run(() => second.promise, h2);
    second.resolve('new');
    first.resolve('old');
    await Promise.all([r1, r2]);
    expect(h1.onValue).not.toHaveBeenCalled();
    expect(h1.onSettled).not.toHaveBeenCalled();
    expect(h2.onValue).toHaveBeenCalledWith('new');
    expect(h2.onSettled).toHaveBeenCalledTimes(1);
  });

  it('calls nothing once invalidated or when the request is no longer relevant', async () => {
    const gate = new RequestGate();
    const h = { onValue: vi.fn(), onError: vi.fn(), onSettled: vi.fn() };
    const d = deferred<number>();
    const r = gate.run(() => d.promise, h);
    gate.invalidate();
    d.resolve(1);
    await r;
    await gate.run(() => Promise.resolve(2), { ...h, isRelevant: () => false });
    expect(h.onValue).not.toHaveBeenCalled();
    expect(h.onError).not.toHaveBeenCalled();
    expect(h.onSettled).not.toHaveBeenCalled();
  });

  it('sends a failed request and an answer the value handler refuses to the error handler', async () => {
    const gate = new RequestGate();
    const onError = vi.fn();
    const onSettled = vi.fn();
    await gate.run(() => Promise.reject('超时'), { onValue: vi.fn(), onError, onSettled });
    await gate.run(() => Promise.resolve('bad'), { onValue: () => { throw new Error('格式错误'); }, onError, onSettled });
    expect(onError.mock.calls.map((c) => String(c[0]))).toEqual(['超时', 'Error: 格式错误']);
    expect(onSettled).toHaveBeenCalledTimes(2);
  });
});
