import { describe, expect, it } from 'vitest';
import { lazyPage } from './lazyPage';

const Fake = () => null;

describe('a page loaded on demand', () => {
  it('is fetched once however often it is asked for, and again after a failed fetch', async () => {
    const outcomes: (() => Promise<typeof Fake>)[] = [
      () => Promise.reject(new Error('断开')),
      () => Promise.resolve(Fake),
    ];
    let fetches = 0;
    const page = lazyPage('加载页面', '页面加载中...', () => outcomes[fetches++]());
    const first = page.load();
    expect(page.load()).toBe(first);
    await expect(first).rejects.toThrow('断开');
    await expect(Promise.all([page.load(), page.load()])).resolves.toEqual([Fake, Fake]);
    await page.load();
    expect(fetches).toBe(2);
  });
});
