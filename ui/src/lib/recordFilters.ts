// The records page's list: filters, choices and pages, as pure functions of the listing.
import { localDateText } from './localTime';

export interface SessionMeta {
  id: string;
  name: string;
  note: string;
  note_error?: string | null;
  created_at: number;
  device_model: string;
  device_brand: string;
  target_app: string;
  duration_secs: number;
  samples: number;
  fps_avg: number;
  file_path: string;
}

export interface DeletedSession {
  token: string;
  file_name: string;
  cleared_current: boolean;
}

export const ALL = '__all__';
export const UNKNOWN_DEVICE = '__unknown__';
export const FOREGROUND_APP = '__foreground__';
export const RECORDS_PAGE_ROWS = 20;
export const RECORD_NAME_MAX_CHARS = 120;
export const RECORD_NOTE_MAX_CHARS = 4000;
export const DATE_ORDER_ALERT = '开始日期不能晚于结束日期。';

export interface RecordFilters {
  text: string;
  device: string;
  app: string;
  /** Local calendar days written YYYY-MM-DD, "" when unset. */
  from: string;
  to: string;
}

export const EMPTY_FILTERS: RecordFilters = { text: '', device: ALL, app: ALL, from: '', to: '' };

export interface FilterResult {
  shown: SessionMeta[];
  alert: string;
}

export function filterRecords(list: readonly SessionMeta[], f: RecordFilters): FilterResult {
  if (f.from !== '' && f.to !== '' && f.from > f.to) return { shown: [], alert: DATE_ORDER_ALERT };
  const needle = f.text.trim().toLocaleLowerCase();
  const shown = list.filter((r) => {
    if (needle !== '') {
      const hay = [r.name, r.note, r.device_model, r.device_brand, r.target_app].join(' ').toLocaleLowerCase();
      if (!hay.includes(needle)) return false;
    }
    if (f.device !== ALL && (r.device_model || UNKNOWN_DEVICE) !== f.device) return false;
    if (f.app !== ALL && (r.target_app || FOREGROUND_APP) !== f.app) return false;
    if (f.from !== '' || f.to !== '') {
      const day = localDateText(r.created_at);
      if (f.from !== '' && day < f.from) return false;
      if (f.to !== '' && day > f.to) return false;
    }
    return true;
  });
  return { shown, alert: '' };
}

export interface Choice {
  value: string;
  label: string;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function deviceChoices(list: readonly SessionMeta[]): Choice[] {
  const models = Array.from(new Set(list.map((r) => r.device_model ?? ''))).sort(byCodeUnits);
  return [{ value: ALL, label: '全部设备' }, ...models.map((m) => (m === '' ? { value: UNKNOWN_DEVICE, label: '未知设备' } : { value: m, label: m }))];
}

export function appChoices(list: readonly SessionMeta[]): Choice[] {
  const apps = Array.from(new Set(list.map((r) => r.target_app ?? ''))).sort(byCodeUnits);
  return [{ value: ALL, label: '全部应用' }, ...apps.map((a) => (a === '' ? { value: FOREGROUND_APP, label: '自动跟随前台' } : { value: a, label: a }))];
}

export interface RecordsPageSlice {
  page: number;
  pages: number;
  rows: SessionMeta[];
}

export function recordsPage(shown: readonly SessionMeta[], index: number): RecordsPageSlice {
  const pages = Math.max(1, Math.ceil(shown.length / RECORDS_PAGE_ROWS));
  const page = Math.min(Math.max(0, index), pages - 1);
  return { page, pages, rows: shown.slice(page * RECORDS_PAGE_ROWS, page * RECORDS_PAGE_ROWS + RECORDS_PAGE_ROWS) };
}
