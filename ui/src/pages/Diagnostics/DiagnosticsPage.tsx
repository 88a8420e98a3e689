// The diagnostics page: the core's "diag" lines and the front end's own failures, newest first.
import { useSyncExternalStore } from 'react';
import { Cell, Column, Row, Table, TableBody, TableHeader } from 'react-aria-components';
import { Button } from '../../components/controls';
import { Icon } from '../../components/Icon';
import { askConfirm } from '../../lib/dialogs';
import { feedback, notify } from '../../lib/feedback';
import { localTimeText } from '../../lib/localTime';
import '../Data/data.css';

export async function clearDiagnostics(): Promise<void> {
  const n = feedback.diag.length;
  const ok = await askConfirm('清空诊断日志？', n > 0 ? `将清空当前 ${n} 条诊断信息。` : '当前没有诊断信息可清空。', '清空诊断', 'warning');
  if (!ok) return;
  feedback.clearDiag();
  notify('诊断日志已清空', 'success');
}

export function DiagnosticsPage() {
  useSyncExternalStore(feedback.subscribe, feedback.getVersion);
  const log = feedback.diag;
  const newestFirst = [...log].reverse();
  return (
    <div className="diag-page">
      <div className="diag-actions">
        <Button isDisabled={log.length === 0} onPress={() => void clearDiagnostics()}><Icon name="trash" size={14} /> 清空</Button>
        <span className="muted">采集链与前端关键失败（回退、Python、adb、导出/悬浮窗）</span>
      </div>
      {log.length === 0 ? (
        <p className="muted">暂无诊断信息。开始一次采集后，这里会显示走 dex 还是回退 shell、以及各种失败原因。</p>
      ) : (
        <div className="tv-table-frame">
          <Table aria-label="诊断信息" className="tv-table diag-table">
            <TableHeader>
              <Column isRowHeader>时间</Column>
              <Column>信息</Column>
            </TableHeader>
            <TableBody>
              {newestFirst.map((e) => (
                <Row key={e.id} id={e.id} textValue={`${localTimeText(e.ts)} ${e.msg}`}>
                  <Cell>{localTimeText(e.ts)}</Cell>
                  <Cell>{e.msg}</Cell>
                </Row>
              ))}
            </TableBody>
          </Table>
        </div>
      )}
    </div>
  );
}
