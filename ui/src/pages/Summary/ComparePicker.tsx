// The picker of a saved record to compare with. The frame shows it while the comparison store says
// it is open, whichever page opened it.
import { useSyncExternalStore } from 'react';
import { Dialog, Heading, Modal, ModalOverlay } from 'react-aria-components';
import { Button } from '../../components/controls';
import { formatDurationShort, formatRecordTime } from '../../lib/comparison';
import type { CompareStore } from '../../lib/compareStore';
import './summary.css';

export function ComparePicker({ store }: { store: CompareStore }) {
  const v = useSyncExternalStore(store.subscribe, store.get);
  return (
    <ModalOverlay isOpen={v.pickerOpen} isDismissable onOpenChange={(open) => !open && store.closeCompareList()} className="tv-modal-backdrop compare-backdrop">
      <Modal className="tv-modal-container compare-modal">
        <Dialog className="tv-modal-dialog" aria-label="选择要对比的跑次">
          <Heading slot="title" className="tv-modal-heading">加载对比跑次</Heading>
          <p className="muted">选择一个已保存的跑次，叠加到当前图表中。</p>
          {v.pickerError ? <p className="compare-error" role="alert">{v.pickerError}</p> : null}
          {v.sessions.length === 0 ? (
            <p className="muted">暂无已保存的跑次，先点“保存当前跑次”</p>
          ) : (
            <ul className="compare-list">
              {v.sessions.map((s) => (
                <li key={s.file_path || s.id}>
                  <button type="button" className="compare-entry" onClick={() => void store.pickCompareSession(s.file_path)}>
                    <span className="compare-entry-head">
                      <b>{s.name}</b>
                      <span className="tv-chip">{`FPS均 ${typeof s.fps_avg === 'number' ? s.fps_avg.toFixed(1) : '--'}`}</span>
                    </span>
                    <span className="compare-entry-meta">
                      <span>{formatRecordTime(s.created_at)}</span>
                      <span>{`${s.samples} 点`}</span>
                      <span>{formatDurationShort(s.duration_secs)}</span>
                      {s.target_app ? <span>{s.target_app}</span> : null}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="tv-modal-footer">
            <Button onPress={store.closeCompareList}>关闭</Button>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
