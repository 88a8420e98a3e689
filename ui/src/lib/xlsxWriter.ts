// A small workbook writer: sheets of text and number cells, no styles, zipped synchronously by
// fflate (its asynchronous zipping needs blob workers, which the window's policy forbids).
// The archive's times are fixed, so the same rows always give the same bytes.
import { zipSync } from 'fflate';
import type { Zippable } from 'fflate';
import type { Row } from './exportFormat';

export interface Sheet {
  name: string;
  rows: readonly Row[];
}

const ZIP_TIME = new Date(Date.UTC(1980, 0, 1, 0, 0, 0));
// Rows are encoded in batches, so a long sheet never becomes one giant string.
const ROWS_PER_CHUNK = 2000;
const DEFLATE_LEVEL = 6;

// Characters XML 1.0 cannot hold (controls other than tab, LF and CR; lone surrogates; U+FFFE/F)
// are dropped: a workbook holding one would not open at all.
const XML_INVALID = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function xmlText(text: string): string {
  return text
    .replace(XML_INVALID, '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function cellXml(cell: unknown): string {
  if (typeof cell === 'number' && Number.isFinite(cell)) return `<c><v>${cell}</v></c>`;
  const text = typeof cell === 'string' ? cell : '';
  return `<c t="inlineStr"><is><t xml:space="preserve">${xmlText(text)}</t></is></c>`;
}

function sheetXml(rows: readonly Row[], encoder: TextEncoder): Uint8Array {
  const parts: Uint8Array[] = [
    encoder.encode(
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
      + '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>',
    ),
  ];
  for (let start = 0; start < rows.length; start += ROWS_PER_CHUNK) {
    let chunk = '';
    const end = Math.min(rows.length, start + ROWS_PER_CHUNK);
    for (let r = start; r < end; r++) {
      chunk += `<row r="${r + 1}">`;
      for (const cell of rows[r]) chunk += cellXml(cell);
      chunk += '</row>';
    }
    parts.push(encoder.encode(chunk));
  }
  parts.push(encoder.encode('</sheetData></worksheet>'));
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const REL_NS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const DOC_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

/** The workbook's bytes (xlsx). Sheet names must be unique and at most 31 characters. */
export function writeWorkbook(sheets: readonly Sheet[]): Uint8Array {
  const encoder = new TextEncoder();
  const files: Zippable = {};
  const put = (path: string, text: string) => {
    files[path] = encoder.encode(text);
  };
  put('[Content_Types].xml', `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">`
    + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + '<Default Extension="xml" ContentType="application/xml"/>'
    + '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    + sheets.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`).join('')
    + '</Types>');
  put('_rels/.rels', `${XML_HEAD}<Relationships xmlns="${REL_NS}">`
    + `<Relationship Id="rId1" Type="${DOC_REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`);
  put('xl/workbook.xml', `${XML_HEAD}<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="${DOC_REL}"><sheets>`
    + sheets.map((s, i) => `<sheet name="${xmlText(s.name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')
    + '</sheets></workbook>');
  put('xl/_rels/workbook.xml.rels', `${XML_HEAD}<Relationships xmlns="${REL_NS}">`
    + sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${DOC_REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('')
    + '</Relationships>');
  sheets.forEach((s, i) => {
    files[`xl/worksheets/sheet${i + 1}.xml`] = sheetXml(s.rows, encoder);
  });
  return zipSync(files, { level: DEFLATE_LEVEL, mtime: ZIP_TIME });
}
