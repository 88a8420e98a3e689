// The records page: the library of saved test records, loaded on first use.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Dialog, Form, Heading, Input, Label, Modal, ModalOverlay, TextArea, TextField } from 'react-aria-components';
import { Button, EmptyState, SearchField, Select } from '../../components/controls';
import { Icon } from '../../components/Icon';
import { invokeCommand } from '../../lib/bridge';
import { notify as frameNotify, feedback } from '../../lib/feedback';
import type { ToastKind, ToastOptions } from '../../lib/feedback';
import { fixedDecimal } from '../../lib/decimal';
import { localDateText, localDateTimeText, localTimeText } from '../../lib/localTime';
import { clockText, errorText, isFiniteNumber } from '../../lib/metrics';
import {
  appChoices, deviceChoices, EMPTY_FILTERS, filterRecords, RECORD_NAME_MAX_CHARS, RECORD_NOTE_MAX_CHARS, recordsPage,
} from '../../lib/recordFilters';
import type { DeletedSession, RecordFilters, SessionMeta } from '../../lib/recordFilters';
import { browserStorage, loadUndoReceipt, STORAGE_KEYS, storeJson } from '../../lib/storage';
import type { UndoReceipt } from '../../lib/storage';
import { emptyRangeNote, toCommandWindow } from '../../lib/comparison';
import type { TestSession as ComparedSession, TimeRange } from '../../lib/comparison';
import type { PerfSummary } from '../../lib/report';
import { SummaryReport } from '../Summary/SummaryReport';
import { DateRangeFilter } from './DateRangeFilter';
import { RecordCharts } from './RecordCharts';
import '../Data/data.css';
import './records.css';

export const UNDO_TOAST_MS = 8000;
const SAVED_TOAST_MS = 3000;

/** A loaded record, as the comparison takes it, with the fields this page shows. */
export interface TestSession extends ComparedSession {
  created_at: number;
  device_model: string;
  device_brand: string;
  target_app: string;
  duration_secs: number;
  summary: Record<string, unknown>;
}

export interface Notifications {
  add: (title: string, kind: ToastKind, options?: ToastOptions) => number;
  close: (key: number) => void;
}

export interface RecordsPageProps {
  notifications?: Notifications;
  onStart: () => void;
  onCompare: (session: ComparedSession) => void;
  onEditingChange: (editing: boolean) => void;
  hasCurrentTest: boolean;
  onDeleted: (meta: SessionMeta, clearedCurrent: boolean) => void;
}

const FRAME_NOTIFICATIONS: Notifications = {
  add: (title, kind, options) => frameNotify(title, kind, options),
  close: (key) => feedback.close(key),
};

function writeReceipt(receipt: UndoReceipt | null): void {
  const store = browserStorage();
  if (receipt) {
    storeJson(store, STORAGE_KEYS.lastDeletedSession, receipt);
    return;
  }
  try {
    store?.removeItem(STORAGE_KEYS.lastDeletedSession);
  } catch {
    /* storage refused: the banner goes with this page */
  }
}

export default function RecordsPage(props: RecordsPageProps) {
  const { onStart, onCompare, onEditingChange, hasCurrentTest, onDeleted } = props;
  const notes = props.notifications ?? FRAME_NOTIFICATIONS;
  const [list, setList] = useState<SessionMeta[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [filters, setFilters] = useState<RecordFilters>(EMPTY_FILTERS);
  const [pickerKey, setPickerKey] = useState(0);
  const [pageIndex, setPageIndex] = useState(0);
  const [detail, setDetail] = useState<{ meta: SessionMeta; session: TestSession } | null>(null);
  const [opening, setOpening] = useState('');
  const [editor, setEditor] = useState({ open: false, name: '', note: '', saving: false });
  const [range, setRange] = useState<TimeRange | null>(null);
  const [summary, setSummary] = useState<Record<string, unknown> | null>(null);
  const [rangeError, setRangeError] = useState('');
  const [confirming, setConfirming] = useState<SessionMeta | null>(null);
  const [busy, setBusy] = useState(false);
  const [receipt, setReceipt] = useState<UndoReceipt | null>(() => loadUndoReceipt(browserStorage()));
  const listReq = useRef(0);
  const openReq = useRef(0);
  const busyRef = useRef(false);
  const savingRef = useRef(false);
  const undoToast = useRef<number | null>(null);
  const detailRef = useRef(detail);
  detailRef.current = detail;

  const loadList = useCallback(async () => {
    const req = ++listReq.current;
    setLoading(true);
    setError('');
    try {
      const reply = await invokeCommand<SessionMeta[]>('list_sessions');
      if (req === listReq.current) setList(Array.isArray(reply) ? reply : []);
    } catch (e) {
      if (req === listReq.current) setError(`读取测试记录失败：${errorText(e)}`);
    } finally {
      if (req === listReq.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadList();
    return () => {
      listReq.current++;
      openReq.current++;
      if (undoToast.current !== null) notes.close(undoToast.current);
      onEditingChange(false);
    };
    // Mount and leave only.
  }, []);

  useEffect(() => onEditingChange(editor.open || editor.saving), [editor.open, editor.saving, onEditingChange]);

  const { shown, alert } = useMemo(() => filterRecords(list, filters), [list, filters]);
  const devices = useMemo(() => deviceChoices(list), [list]);
  const apps = useMemo(() => appChoices(list), [list]);
  const slice = recordsPage(shown, pageIndex);
  const setFilter = useCallback((patch: Partial<RecordFilters>) => {
    setFilters((f) => ({ ...f, ...patch }));
    setPageIndex(0);
  }, []);
  const resetFilters = useCallback(() => {
    setFilters(EMPTY_FILTERS);
    setPageIndex(0);
    setPickerKey((k) => k + 1);
  }, []);

  const openRecord = async (meta: SessionMeta) => {
    const req = ++openReq.current;
    setOpening(meta.file_path);
    setError('');
    try {
      const session = await invokeCommand<TestSession>('load_session', { filePath: meta.file_path });
      if (req !== openReq.current) return;
      setDetail({ meta, session });
      setRange(null);
      setEditor({ open: false, name: '', note: '', saving: false });
    } catch (e) {
      if (req === openReq.current) setError(`打开记录失败：${errorText(e)}`);
    } finally {
      if (req === openReq.current) setOpening('');
    }
  };

  const session = detail?.session ?? null;
  const origin = session && session.metrics.length > 0 ? session.metrics[0].timestamp : 0;
  const filePath = detail?.meta.file_path ?? '';
  useEffect(() => {
    setRangeError('');
    if (!session) {
      setSummary(null);
      return undefined;
    }
    if (!range) {
      setSummary(session.summary ?? null);
      return undefined;
    }
    setSummary(null);
    if (filePath === '') {
      setRangeError('区间统计失败：跑次文件路径缺失');
      return undefined;
    }
    let current = true;
    const { start, end } = toCommandWindow(origin, range);
    invokeCommand<Record<string, unknown>>('summarize_session_file', { filePath, start, end }).then(
      (s) => current && setSummary(s),
      (e) => current && setRangeError(`区间统计失败：${errorText(e)}`),
    );
    return () => {
      current = false;
    };
  }, [session, range, filePath, origin]);

  const saveNotes = async () => {
    if (!detail || savingRef.current) return;
    savingRef.current = true;
    setEditor((ed) => ({ ...ed, saving: true }));
    setError('');
    const path = detail.meta.file_path;
    try {
      const reply = await invokeCommand<{ name: string; note: string }>('update_session_notes', { filePath: path, name: editor.name, note: editor.note });
      const merge = (m: SessionMeta): SessionMeta => ({ ...m, name: reply.name, note: reply.note, note_error: undefined });
      setList((l) => l.map((m) => (m.file_path === path ? merge(m) : m)));
      setDetail((d) => (d ? { meta: merge(d.meta), session: { ...d.session, name: reply.name } } : d));
      setEditor({ open: false, name: '', note: '', saving: false });
      notes.add('名称与备注已保存', 'success', { timeoutMs: SAVED_TOAST_MS });
    } catch (e) {
      setError(`保存失败：${errorText(e)}`);
      setEditor((ed) => ({ ...ed, saving: false }));
    } finally {
      savingRef.current = false;
    }
  };

  const restoreRecord = async (r: UndoReceipt | null = receipt) => {
    if (!r || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await invokeCommand('restore_session', { token: r.token });
      if (undoToast.current !== null) notes.close(undoToast.current);
      undoToast.current = null;
      writeReceipt(null);
      setReceipt(null);
      void loadList();
      notes.add('测试记录已恢复', 'success', { timeoutMs: SAVED_TOAST_MS });
    } catch (e) {
      setError(`撤销失败：${errorText(e)}`);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const deleteRecord = async () => {
    const meta = confirming;
    if (!meta || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    listReq.current++;
    openReq.current++;
    setLoading(false);
    setOpening('');
    try {
      const reply = await invokeCommand<DeletedSession>('delete_session', { filePath: meta.file_path });
      setList((l) => l.filter((m) => m.file_path !== meta.file_path));
      if (detailRef.current?.meta.file_path === meta.file_path) {
        setDetail(null);
        setRange(null);
      }
      const next: UndoReceipt = { ...reply, name: meta.name };
      writeReceipt(next);
      setReceipt(next);
      if (undoToast.current !== null) notes.close(undoToast.current);
      undoToast.current = notes.add('测试记录已删除', 'success', {
        description: meta.name,
        action: { label: '撤销', onPress: () => void restoreRecord(next) },
        timeoutMs: UNDO_TOAST_MS,
      });
      setConfirming(null);
      onDeleted(meta, reply.cleared_current === true);
    } catch (e) {
      setError(`删除失败：${errorText(e)}`);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const editing = editor.open || editor.saving;
  const heading = detail ? detail.session.name : '测试记录';
  return (
    <div className="records-page">
      <header className="records-heading">
        <div>
          <h2>{heading}</h2>
          <p className="muted">{detail ? '历史测试详情 · 查看不会影响当前采集' : '回顾每一次测试，查找场景并选为对比基线。'}</p>
        </div>
        {detail ? (
          <Button isDisabled={editing || busy} onPress={() => { setDetail(null); setRange(null); setError(''); }}>返回记录列表</Button>
        ) : (
          <Button isPending={loading} isDisabled={loading || busy} onPress={() => void loadList()}><Icon name="refresh" size={14} />刷新记录</Button>
        )}
      </header>
      {error !== '' ? <p className="records-error" role="alert">{error}</p> : null}
      {receipt ? (
        <div className="records-undo" role="status">
          <span>{`已删除“${receipt.name}”，文件保留在本机回收目录。`}</span>
          <Button isDisabled={busy || confirming !== null} onPress={() => void restoreRecord()}>撤销删除</Button>
        </div>
      ) : null}
      {detail ? (
        <RecordDetailView
          detail={detail}
          editor={editor}
          setEditor={setEditor}
          busy={busy}
          hasCurrentTest={hasCurrentTest}
          onSave={() => void saveNotes()}
          onCancelEdit={() => { setEditor({ open: false, name: '', note: '', saving: false }); setError(''); }}
          onCompare={() => onCompare(detail.session)}
          onDelete={() => setConfirming(detail.meta)}
          range={range}
          setRange={setRange}
          summary={summary}
          rangeError={rangeError}
          origin={origin}
        />
      ) : (
        <>
          <FilterBar filters={filters} devices={devices} apps={apps} pickerKey={pickerKey} setFilter={setFilter} reset={resetFilters} />
          {alert !== '' ? <p className="records-error" role="alert">{alert}</p> : null}
          <p className="muted" aria-live="polite" data-testid="records-count">{`共 ${list.length} 条记录，当前显示 ${shown.length} 条`}</p>
          {loading ? (
            <div className="records-skeleton" aria-label="正在读取测试记录" role="status">
              <span className="visually-hidden">正在读取测试记录…</span>
              {[0, 1, 2, 3, 4].map((i) => <div key={i} className="records-skeleton-row" />)}
            </div>
          ) : shown.length === 0 ? (
            error !== '' ? (
              <EmptyState title="记录读取失败" description="请刷新重试，测试文件仍保留在本机。" icon="file" actionLabel="重新读取" onAction={() => void loadList()} />
            ) : list.length > 0 ? (
              <EmptyState title="没有匹配的测试" description="调整设备、应用或时间范围，再试一次。" icon="search" actionLabel="清除筛选" onAction={resetFilters} />
            ) : (
              <EmptyState title="记录你的第一次测试" description="完成采集后自动归档，方便回顾场景、添加备注和对比结果。" icon="file" actionLabel="前往实时监控" onAction={onStart} />
            )
          ) : (
            <>
              <div className="tv-table-frame records-table-frame" role="region" aria-label="测试记录表格，可横向滚动">
                {/* A plain table: the list re-renders on every key typed in the filter. */}
                <table aria-label="测试记录" className="tv-table records-table">
                  <thead>
                    <tr>
                      <th scope="col">测试名称 / 应用</th>
                      <th scope="col">设备</th>
                      <th scope="col">测试时间</th>
                      <th scope="col">时长</th>
                      <th scope="col">平均 FPS</th>
                      <th scope="col">操作</th>
                    </tr>
                  </thead>
                  <tbody>
                    {slice.rows.map((r) => (
                      <tr key={r.file_path}>
                        <th scope="row">
                          <div className="records-name">
                            <b>{r.name}</b>
                            <span className="muted" title={r.target_app || '自动跟随前台'}>{r.target_app || '自动跟随前台'}</span>
                            {r.note_error ? <small className="records-note-error">备注读取失败，测试数据仍可查看</small> : r.note ? <small>{r.note}</small> : null}
                          </div>
                        </th>
                        <td>{r.device_model || '未知设备'}</td>
                        <td><div className="records-when"><span>{localDateText(r.created_at)}</span><small className="muted">{localTimeText(r.created_at)}</small></div></td>
                        <td>{clockText(r.duration_secs)}</td>
                        <td>{fixedDecimal(r.fps_avg, 1) || '--'}</td>
                        <td>
                          <div className="records-row-actions">
                            <Button isPending={opening === r.file_path} isDisabled={opening !== '' || busy} onPress={() => void openRecord(r)}>打开详情</Button>
                            <Button tone="danger" aria-label={`删除记录：${r.name}`} isDisabled={opening !== '' || busy} onPress={() => setConfirming(r)}>删除</Button>
                          </div>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
              <div className="tv-pager" role="group" aria-label="分页">
                <Button isDisabled={slice.page === 0} onPress={() => setPageIndex(slice.page - 1)}>上一页</Button>
                <span className="tv-pager-text" data-testid="records-pager">{`${slice.page + 1} / ${slice.pages}`}</span>
                <Button isDisabled={slice.page >= slice.pages - 1} onPress={() => setPageIndex(slice.page + 1)}>下一页</Button>
              </div>
            </>
          )}
        </>
      )}
      <ModalOverlay
        isOpen={confirming !== null}
        isDismissable={!busy}
        onOpenChange={(open) => { if (!open && !busyRef.current) setConfirming(null); }}
        className="tv-alert-dialog-backdrop"
      >
        <Modal className="tv-alert-dialog-container">
          <Dialog role="alertdialog" className="tv-alert-dialog" aria-label="删除测试记录？">
            <div className="tv-alert-dialog-header">
              <span className="tv-alert-dialog-icon tone-danger"><Icon name="alert" size={18} /></span>
              <Heading slot="title" className="tv-alert-dialog-heading">删除测试记录？</Heading>
            </div>
            <div className="tv-alert-dialog-body">
              <p><b>{confirming?.name}</b></p>
              <p className="muted">{`${localDateTimeText(confirming?.created_at)} · ${confirming?.device_model || '未知设备'}`}</p>
              <p>记录和备注将移入本机回收目录，可以撤销。若这是当前已停止的测试，也会清空工作区中这次测试的数据。</p>
              {error !== '' ? <p className="records-error" role="alert">{error}</p> : null}
            </div>
            <div className="tv-alert-dialog-footer">
              <Button isDisabled={busy} onPress={() => setConfirming(null)}>取消</Button>
              <Button tone="danger" isPending={busy} onPress={() => void deleteRecord()}>确认删除</Button>
            </div>
          </Dialog>
        </Modal>
      </ModalOverlay>
    </div>
  );
}

// Memoised: while the tester types, only the search field and the list change, and the date picker
// and the selects are costly to render.
const DeviceSelect = memo(function DeviceSelect({ label, options, value, field, setFilter }: {
  label: string; options: { value: string; label: string }[]; value: string; field: 'device' | 'app';
  setFilter: (patch: Partial<RecordFilters>) => void;
}) {
  return <Select label={label} options={options} value={value} onChange={(v) => setFilter({ [field]: v })} />;
});

const Dates = memo(function Dates({ from, to, setFilter }: { from: string; to: string; setFilter: (patch: Partial<RecordFilters>) => void }) {
  return <DateRangeFilter from={from} to={to} onChange={(f, t) => setFilter({ from: f, to: t })} />;
});

function FilterBar({ filters, devices, apps, pickerKey, setFilter, reset }: {
  filters: RecordFilters; devices: { value: string; label: string }[]; apps: { value: string; label: string }[]; pickerKey: number;
  setFilter: (patch: Partial<RecordFilters>) => void; reset: () => void;
}) {
  return (
    <div className="records-filters">
      <SearchField label="搜索测试记录" placeholder="搜索名称、应用或备注" value={filters.text} onChange={(v) => setFilter({ text: v })} />
      <DeviceSelect label="筛选设备" options={devices} value={filters.device} field="device" setFilter={setFilter} />
      <DeviceSelect label="筛选应用" options={apps} value={filters.app} field="app" setFilter={setFilter} />
      <Dates key={pickerKey} from={filters.from} to={filters.to} setFilter={setFilter} />
      <Button onPress={reset}>重置筛选</Button>
    </div>
  );
}

interface EditorState {
  open: boolean;
  name: string;
  note: string;
  saving: boolean;
}

function RecordDetailView({
  detail, editor, setEditor, busy, hasCurrentTest, onSave, onCancelEdit, onCompare, onDelete, range, setRange, summary, rangeError,
  origin,
}: {
  detail: { meta: SessionMeta; session: TestSession };
  editor: EditorState;
  setEditor: (e: EditorState | ((e: EditorState) => EditorState)) => void;
  busy: boolean;
  hasCurrentTest: boolean;
  onSave: () => void;
  onCancelEdit: () => void;
  onCompare: () => void;
  onDelete: () => void;
  range: TimeRange | null;
  setRange: (r: TimeRange | null) => void;
  summary: Record<string, unknown> | null;
  rangeError: string;
  origin: number;
}) {
  const { meta, session } = detail;
  const editing = editor.open || editor.saving;
  const c = session.context as Record<string, unknown> | null | undefined;
  const samples = session.metrics;
  const count = isFiniteNumber(summary?.samples) ? (summary?.samples as number) : null;
  return (
    <div className="records-detail">
      <p className="records-facts">
        <span>{`${session.device_brand} ${session.device_model}`}</span>
        <span>{session.target_app || '自动跟随前台'}</span>
        <span>{localDateTimeText(session.created_at)}</span>
        <span>{`${clockText(session.duration_secs)} · ${samples.length} 个采样点`}</span>
      </p>
      {meta.note_error ? <p className="records-error" role="alert">备注读取失败，原文件已保留。测试数据仍可查看；保存新备注会替换原备注。</p> : null}
      <div className="records-detail-actions">
        <Button isDisabled={editing || busy} onPress={() => setEditor({ open: true, name: meta.name, note: meta.note ?? '', saving: false })}>编辑名称与备注</Button>
        <Button tone="primary" isDisabled={editing || !hasCurrentTest || samples.length === 0} onPress={onCompare}>与当前测试对比</Button>
        <Button tone="danger" isDisabled={editing || busy} onPress={onDelete}>删除此记录</Button>
        {!hasCurrentTest ? <span className="muted">完成一次当前测试后，可选择此记录进行对比。</span> : null}
      </div>
      {editor.open ? (
        <Form className="records-editor" onSubmit={(e) => { e.preventDefault(); if (editor.name.trim() !== '') onSave(); }}>
          <TextField
            className="tv-textfield records-field"
            value={editor.name}
            maxLength={RECORD_NAME_MAX_CHARS}
            onChange={(v) => setEditor((ed) => ({ ...ed, name: v.slice(0, RECORD_NAME_MAX_CHARS) }))}
            isDisabled={editor.saving}
            autoFocus
          >
            <Label>记录名称</Label>
            <Input className="tv-input" />
            <small className="muted">{`${editor.name.length} / ${RECORD_NAME_MAX_CHARS}`}</small>
          </TextField>
          <TextField
            className="tv-textfield records-field"
            value={editor.note}
            maxLength={RECORD_NOTE_MAX_CHARS}
            onChange={(v) => setEditor((ed) => ({ ...ed, note: v.slice(0, RECORD_NOTE_MAX_CHARS) }))}
            isDisabled={editor.saving}
          >
            <Label>测试备注</Label>
            <TextArea className="tv-input" rows={4} placeholder="例如画质、测试场景、室温、系统性能模式" />
            <small className="muted">{`${editor.note.length} / ${RECORD_NOTE_MAX_CHARS}`}</small>
          </TextField>
          <div className="records-editor-actions">
            <Button tone="primary" type="submit" isDisabled={editor.saving || editor.name.trim() === ''} isPending={editor.saving}>保存修改</Button>
            <Button isDisabled={editor.saving} onPress={onCancelEdit}>取消</Button>
          </div>
        </Form>
      ) : (
        <p className="records-note">{meta.note ? meta.note : '暂无备注，可记录画质、场景和测试环境，方便下次复测。'}</p>
      )}
      <p className="records-conditions">
        {c
          ? `应用版本：${typeof c.app_version === 'string' && c.app_version !== '' ? c.app_version : '未记录'} · 采样间隔：${String(c.interval_secs)}s · 刷新率：${String(c.refresh_rate)}Hz · 亮度：${String(c.brightness)}/${String(c.brightness_max)} · ${c.plugged === true ? '插电' : '未插电'}`
          : '这是一条旧版记录，未保存完整测试条件。'}
      </p>
      <section className="records-section">
        <div className="records-section-head">
          <h3>{range ? '所选区间汇总' : '整场测试汇总'}</h3>
          {range ? <Button onPress={() => setRange(null)}>查看整场</Button> : null}
        </div>
        {range ? <p className="muted">{`${clockText(range.start)}–${clockText(range.end)} · ${count === null ? '…' : count} 个采样点`}</p> : null}
        {rangeError !== '' ? <p className="records-error" role="alert">{rangeError}</p> : null}
        {summary && isFiniteNumber(summary.samples) && summary.samples > 0
          ? <SummaryReport summary={summary as PerfSummary}/>
          : summary
            ? <p className="muted">{emptyRangeNote(samples, origin, range)}</p>
            : rangeError === '' ? <p className="muted">正在统计…</p> : null}
      </section>
      <section className="records-section">
        <h3>指标曲线</h3>
        <p className="muted">拖选任意曲线区间查看对应汇总；统计使用原始采样数据。</p>
        <RecordCharts key={meta.file_path} samples={samples} tags={session.tags} range={range} setRange={setRange} />
      </section>
      {session.tags.length > 0 ? (
        <section className="records-section">
          <h3>测试标签</h3>
          <ul className="records-tags">
            {session.tags.map((t) => <li key={t.id}>{`${clockText((t.timestamp - origin) / 1000)} · ${t.name}`}</li>)}
          </ul>
        </section>
      ) : null}
    </div>
  );
}
