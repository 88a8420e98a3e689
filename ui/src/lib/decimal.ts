// Fixed-point text that rounds the number as it is written, not the binary double behind it:
// 1.005 has the shortest text "1.005", so two decimals give "1.01" (toFixed gives "1.00").

/** Digits of |value| with the position of the decimal point among them. */
function decimalDigits(value: number): { digits: string; point: number } {
  const [mantissa, exponent] = String(Math.abs(value)).split('e');
  const [whole, fraction = ''] = mantissa.split('.');
  let digits = whole + fraction;
  let point = whole.length + (exponent === undefined ? 0 : Number(exponent));
  if (point < 0) {
    digits = '0'.repeat(-point) + digits;
    point = 0;
  }
  if (point > digits.length) digits += '0'.repeat(point - digits.length);
  return { digits, point };
}

/** Adds one to the last digit of a digit string, carrying to the left. */
function incrementDigits(digits: string): string {
  const out = digits.split('');
  let i = out.length - 1;
  for (; i >= 0; i--) {
    if (out[i] === '9') {
      out[i] = '0';
    } else {
      out[i] = String.fromCharCode(out[i].charCodeAt(0) + 1);
      break;
    }
  }
  return i < 0 ? `1${out.join('')}` : out.join('');
}

/**
 * The value rounded to `decimals` places (halves away from zero) with exactly that many
 * decimals; "" for a value that is not a finite number.
 */
export function fixedDecimal(value: unknown, decimals: number): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  const { digits, point } = decimalDigits(value);
  const keep = point + decimals;
  let kept = digits.slice(0, keep).padEnd(keep, '0');
  if (keep < digits.length && digits.charCodeAt(keep) >= 53 /* '5' */) kept = incrementDigits(kept);
  const wholeLength = kept.length - decimals;
  const whole = (kept.slice(0, wholeLength).replace(/^0+/, '')) || '0';
  const fraction = kept.slice(wholeLength);
  const text = decimals > 0 ? `${whole}.${fraction}` : whole;
  // A negative value that rounds to zero is written without its sign.
  return value < 0 && /[1-9]/.test(text) ? `-${text}` : text;
}

/** The number `fixedDecimal` writes; null for a value that is not a finite number. */
export function roundDecimal(value: unknown, decimals: number): number | null {
  const text = fixedDecimal(value, decimals);
  return text === '' ? null : Number(text);
}
