import { describe, expect, it, vi } from 'vitest';
import { handleMobileCommand } from './mobileCommands';
import type { MobileDeps } from './mobileCommands';

function deps(over: Partial<MobileDeps> & { monitoring?: boolean[]; replyFails?: boolean } = {}) {
  const replies: Record<string, unknown>[] = [];
  const monitoring = over.monitoring ?? [true];
  let failOnce = over.replyFails === true;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command === 'mobile_reply') {
      if (failOnce && args?.success === true) {
        failOnce = false;
        throw '悬浮窗连接已断开';
      }
      replies.push(args ?? {});
      return null;
    }
    if (command === 'is_monitoring') return monitoring.shift() ?? false;
    return null;
  });
  const d: MobileDeps = {
    selectedSerial: () => 'SER1',
    controllerBusy: () => false,
    collecting: () => false,
    startRun: vi.fn(async () => undefined),
    stopRun: vi.fn(async () => undefined),
    startCancelled: () => false,
    invoke: invoke as unknown as MobileDeps['invoke'],
    poll: vi.fn(async () => undefined),
    ...over,
  };
  return { d, replies, invoke };
}

describe('phone commands', () => {
  it.each([
    ['another serial', { id: '1', action: 'start', serial: 'OTHER' }, {}, '当前选择的设备已变化，请重新连接悬浮窗'],
    ['start while busy', { id: '2', action: 'start' }, { controllerBusy: () => true }, '请先在电脑选择设备，且不要重复开始'],
    ['start without device', { id: '3', action: 'start' }, { selectedSerial: () => '' }, '请先在电脑选择设备，且不要重复开始'],
    ['start cancelled on the desktop', { id: '4', action: 'start' }, { startCancelled: () => true }, '采集准备已取消'],
    ['start that did not take', { id: '5', action: 'start' }, { monitoring: [false] }, '未能开始采集，请查看电脑端提示'],
    ['stop that did not take', { id: '6', action: 'stop' }, { monitoring: [true] }, '停止失败，请查看电脑端'],
    ['tag without a run', { id: '7', action: 'tag' }, {}, '请先开始测试'],
  ])('%s is refused with its reason', async (_n, cmd, over, message) => {
    const { d, replies } = deps(over as Partial<MobileDeps>);
    await handleMobileCommand(cmd, d);
    expect(replies).toEqual([{ id: cmd.id, success: false, message }]);
  });

  it('starts, stops and tags, answering each', async () => {
    let t = deps({ monitoring: [true] });
    await handleMobileCommand({ id: 's', action: 'start', serial: 'SER1' }, t.d);
    expect(t.d.startRun).toHaveBeenCalled();
    expect(t.replies).toEqual([{ id: 's', success: true, message: '测试已开始' }]);

    t = deps({ monitoring: [false] });
    await handleMobileCommand({ id: 'p', action: 'stop' }, t.d);
    expect(t.replies).toEqual([{ id: 'p', success: true, message: '测试已停止' }]);

    t = deps({ collecting: () => true });
    await handleMobileCommand({ id: 'g', action: 'tag' }, t.d);
    expect(t.invoke).toHaveBeenCalledWith('add_tag', { name: '手机快速标记' });
    expect(t.d.poll).toHaveBeenCalled();
    expect(t.replies).toEqual([{ id: 'g', success: true, message: '已添加场景标记' }]);
  });

  it('answers with the failure of the success answer rather than leaving the phone waiting', async () => {
    const t = deps({ collecting: () => true, replyFails: true });
    await handleMobileCommand({ id: 'g', action: 'tag' }, t.d);
    expect(t.replies).toEqual([{ id: 'g', success: false, message: '悬浮窗连接已断开' }]);
  });

  it('passes the core message of a failed command to the phone', async () => {
    const t = deps({ collecting: () => true });
    t.invoke.mockImplementationOnce(async () => { throw '当前没有进行中的测试'; });
    await handleMobileCommand({ id: 'g', action: 'tag' }, t.d);
    expect(t.replies).toEqual([{ id: 'g', success: false, message: '当前没有进行中的测试' }]);
  });
});
