import { describe, expect, it, vi } from 'vitest';
import { addTagWithPrompt, clearRunData, clearRunTags, quickTag } from './runActions';
import type { RunActionDeps } from './runActions';
import type { Tag } from './types';

function deps(over: Partial<RunActionDeps> = {}, failing: Record<string, unknown> = {}) {
  const tags: Tag[] = [{ id: '1', name: 'a', timestamp: 1 }, { id: '2', name: 'b', timestamp: 2 }];
  const d: RunActionDeps = {
    invoke: vi.fn(async (command: string) => {
      if (command in failing) throw failing[command];
      return command === 'get_tags' ? [...tags, { id: '3', name: 'c', timestamp: 3 }] : null;
    }) as unknown as RunActionDeps['invoke'],
    askText: vi.fn(async () => '团战'),
    askConfirm: vi.fn(async () => true),
    notify: vi.fn(),
    report: vi.fn(),
    tags: () => tags,
    totalSamples: () => 42,
    setTags: vi.fn(),
    poll: vi.fn(async () => undefined),
    clearLiveRun: vi.fn(),
    ...over,
  };
  return d;
}

describe('run actions', () => {
  it('proposes the next tag name and adds the answer', async () => {
    const d = deps();
    await addTagWithPrompt(d);
    expect(d.askText).toHaveBeenCalledWith('标签名称', '标签 3', '添加');
    expect(d.invoke).toHaveBeenCalledWith('add_tag', { name: '团战' });
    expect(d.setTags).toHaveBeenCalledWith(expect.arrayContaining([expect.objectContaining({ id: '3' })]));
    expect(d.notify).toHaveBeenCalledWith('标签已添加', 'success');
  });

  it('adds nothing for a cancelled or blank prompt', async () => {
    const d = deps({ askText: vi.fn(async () => null) });
    await addTagWithPrompt(d);
    expect(d.invoke).not.toHaveBeenCalled();
  });

  it('shows an F8 failure without logging it', async () => {
    const d = deps({}, { add_tag: '当前没有进行中的测试' });
    await quickTag(d);
    expect(d.notify).toHaveBeenCalledWith('当前没有进行中的测试', 'error');
    expect(d.report).not.toHaveBeenCalled();
    expect(d.poll).not.toHaveBeenCalled();
  });

  it('asks before clearing tags and data, and keeps everything when declined', async () => {
    const d = deps({ askConfirm: vi.fn(async () => false) });
    await clearRunTags(d);
    await clearRunData(d);
    expect(d.askConfirm).toHaveBeenNthCalledWith(1, '清空全部标签？', '将删除当前 2 个标签。此操作不可撤销。', '清空标签', 'danger');
    expect(d.askConfirm).toHaveBeenNthCalledWith(2, '清空采样数据？', '将清空当前 42 个采样点、实时趋势和本次汇总。此操作不可撤销。', '清空数据', 'danger');
    expect(d.invoke).not.toHaveBeenCalled();
  });

  it('clears the run after the core agreed; a refusal keeps it and says why', async () => {
    const ok = deps();
    await clearRunData(ok);
    expect(ok.clearLiveRun).toHaveBeenCalled();
    expect(ok.notify).toHaveBeenCalledWith('数据已清空', 'success');

    const refused = deps({}, { clear_metrics_history: '请先停止采集再清空数据' });
    await clearRunData(refused);
    expect(refused.clearLiveRun).not.toHaveBeenCalled();
    expect(refused.report).toHaveBeenCalledWith('清空历史数据', '请先停止采集再清空数据');
    expect(refused.notify).toHaveBeenCalledWith('清空数据失败: 请先停止采集再清空数据', 'error');
  });
});
