// The comparison line above the charts and summary pages: the current run's conditions and, with a
// comparison record, the two alignment points.
import { useSyncExternalStore } from 'react';
import { Select } from '../../components/controls';
import { ALIGN_START, compareContextLine, ownContextLine } from '../../lib/comparison';
import type { CompareStore } from '../../lib/compareStore';
import type { RunContext, Tag } from '../../lib/types';
import './summary.css';

export function ComparisonControls({ store, context, tags }: { store: CompareStore; context: RunContext | null; tags: Tag[] }) {
  const v = useSyncExternalStore(store.subscribe, store.get);
  const other = v.compareRun;
  if (!context && !other) return null;
  const otherTags = other && Array.isArray(other.tags) ? other.tags : [];
  // A point whose tag is gone (tags cleared) counts from the start, and says so.
  const shown = (point: string, list: Tag[]) => (list.some((t) => t.id === point) ? point : ALIGN_START);
  return (
    <section className="compare-controls" aria-label="对比设置">
      {context ? <p className="compare-own">{ownContextLine(context)}</p> : null}
      {other ? (
        <>
          <div className="compare-selects">
            <Select
              label="本轮对齐点"
              value={shown(v.ownPoint, tags)}
              onChange={store.setOwnPoint}
              options={[{ value: ALIGN_START, label: '本轮：开始采集' }, ...tags.map((t) => ({ value: t.id, label: `本轮：${t.name}` }))]}
            />
            <Select
              label="对比跑次对齐点"
              value={shown(v.comparePoint, otherTags)}
              onChange={store.setComparePoint}
              options={[{ value: ALIGN_START, label: '对比：开始采集' }, ...otherTags.map((t) => ({ value: t.id, label: `对比：${t.name}` }))]}
            />
          </div>
          <p className="muted">选择两轮相同场景的标签作为零点。差值仅统计两轮共同覆盖的时间区间。</p>
          <p className="muted">{compareContextLine(other.context)}</p>
        </>
      ) : null}
    </section>
  );
}
