// Local date and time texts of millisecond timestamps, in the page's own format.
import { isFiniteNumber } from './metrics';

const two = (n: number) => String(n).padStart(2, '0');

function date(ms: unknown): Date | null {
  if (!isFiniteNumber(ms)) return null;
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** HH:MM:SS of the local clock; "--" for no time. */
export function localTimeText(ms: unknown): string {
  const d = date(ms);
  return d ? `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}` : '--';
}

/** The local calendar day written YYYY-MM-DD; "" for no time. */
export function localDateText(ms: unknown): string {
  const d = date(ms);
  return d ? `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}` : '';
}

export function localDateTimeText(ms: unknown): string {
  const d = date(ms);
  return d ? `${localDateText(ms)} ${localTimeText(ms)}` : '--';
}
