// Carries out a start, stop or tag request from the phone overlay and always answers it.
import { errorText } from './metrics';
import type { MobileCommand } from './types';

export interface MobileDeps {
  selectedSerial: () => string;
  controllerBusy: () => boolean;
  collecting: () => boolean;
  startRun: () => Promise<void>;
  stopRun: () => Promise<void>;
  startCancelled: () => boolean;
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  poll: () => Promise<void>;
}

class Refusal extends Error {}

async function carryOut(cmd: MobileCommand, d: MobileDeps): Promise<string> {
  if (typeof cmd.serial === 'string' && cmd.serial !== '' && cmd.serial !== d.selectedSerial()) {
    throw new Refusal('当前选择的设备已变化，请重新连接悬浮窗');
  }
  switch (cmd.action) {
    case 'start': {
      if (d.selectedSerial() === '' || d.controllerBusy() || d.collecting()) {
        throw new Refusal('请先在电脑选择设备，且不要重复开始');
      }
      await d.startRun();
      if (d.startCancelled()) throw new Refusal('采集准备已取消');
      if (!(await d.invoke<boolean>('is_monitoring'))) throw new Refusal('未能开始采集，请查看电脑端提示');
      return '测试已开始';
    }
    case 'stop': {
      await d.stopRun();
      if (await d.invoke<boolean>('is_monitoring')) throw new Refusal('停止失败，请查看电脑端');
      return '测试已停止';
    }
    case 'tag': {
      if (!d.collecting()) throw new Refusal('请先开始测试');
      await d.invoke('add_tag', { name: '手机快速标记' });
      await d.poll();
      return '已添加场景标记';
    }
    default:
      throw new Refusal(`未知的手机指令：${String(cmd.action)}`);
  }
}

export async function handleMobileCommand(cmd: MobileCommand, d: MobileDeps): Promise<void> {
  let message: string;
  try {
    message = await carryOut(cmd, d);
  } catch (e) {
    await d.invoke('mobile_reply', { id: cmd.id, success: false, message: errorText(e) }).catch(() => undefined);
    return;
  }
  try {
    await d.invoke('mobile_reply', { id: cmd.id, success: true, message });
  } catch (e) {
    // The phone must not wait forever: answer with the failure of the success answer.
    await d.invoke('mobile_reply', { id: cmd.id, success: false, message: errorText(e) }).catch(() => undefined);
  }
}
