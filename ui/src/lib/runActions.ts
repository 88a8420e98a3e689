// The tag and clearing actions of run control, written against small dependencies so they can be
// driven from the toolbar, the F8 key, the data page and tests alike.
import { errorText } from './metrics';
import type { Tag } from './types';

export interface RunActionDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  askText: (title: string, initial: string, confirmLabel: string) => Promise<string | null>;
  askConfirm: (title: string, message: string, confirmLabel: string, tone: 'danger' | 'warning') => Promise<boolean>;
  notify: (title: string, kind?: 'info' | 'success' | 'error') => void;
  report: (action: string, error: unknown) => void;
  tags: () => Tag[];
  totalSamples: () => number;
  setTags: (tags: Tag[]) => void;
  poll: () => Promise<void>;
  /** Empties the front end's picture of the run after the core emptied it. */
  clearLiveRun: () => void;
}

export async function addTagWithPrompt(d: RunActionDeps): Promise<void> {
  const name = await d.askText('标签名称', `标签 ${d.tags().length + 1}`, '添加');
  if (name === null) return;
  try {
    await d.invoke('add_tag', { name });
    d.setTags(await d.invoke<Tag[]>('get_tags'));
    d.notify('标签已添加', 'success');
  } catch (e) {
    d.report('添加标签', e);
    d.notify(`添加标签失败: ${errorText(e)}`, 'error');
  }
}

/** F8: a quick scene tag; a failure is shown, not logged. */
export async function quickTag(d: RunActionDeps): Promise<void> {
  try {
    await d.invoke('add_tag', { name: '快捷场景标记' });
    await d.poll();
  } catch (e) {
    d.notify(errorText(e), 'error');
  }
}

export async function clearRunTags(d: RunActionDeps): Promise<void> {
  const n = d.tags().length;
  const ok = await d.askConfirm('清空全部标签？', n > 0 ? `将删除当前 ${n} 个标签。此操作不可撤销。` : '当前没有标签可清空。', '清空标签', 'danger');
  if (!ok) return;
  try {
    await d.invoke('clear_tags');
    d.setTags([]);
    d.notify('标签已清空', 'success');
  } catch (e) {
    d.report('清空标签', e);
    d.notify(`清空标签失败: ${errorText(e)}`, 'error');
  }
}

export async function clearRunData(d: RunActionDeps): Promise<void> {
  const n = d.totalSamples();
  const ok = await d.askConfirm(
    '清空采样数据？',
    n > 0 ? `将清空当前 ${n} 个采样点、实时趋势和本次汇总。此操作不可撤销。` : '当前没有采样数据可清空。',
    '清空数据',
    'danger',
  );
  if (!ok) return;
  try {
    await d.invoke('clear_metrics_history');
    d.clearLiveRun();
    d.notify('数据已清空', 'success');
  } catch (e) {
    d.report('清空历史数据', e);
    d.notify(`清空数据失败: ${errorText(e)}`, 'error');
  }
}
