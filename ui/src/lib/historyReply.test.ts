import { describe, expect, it } from 'vitest';
import { HistoryReplyReader, largeReplyReader } from './historyReply';

const sample = (i: number, extra: Record<string, unknown> = {}) => ({
  timestamp: 1714550400000 + i * 1000, fps: 59.9, metric_validity: { fps: i % 2 === 0 }, cpu_freqs: [1, 2, 3],
  frame_time_counts: { 8000: 1, 8211: 2 }, ...extra,
});
const reply = (metrics: unknown[], head: Record<string, unknown> = {}) => ({
  context: { id: 'r', started_at: 1714550400000, device: { serial: 'x' } },
  status: { run_id: 'r', phase: 'running', message: '', last_sample_at: 1 },
  tags: [{ id: 't', name: '进入战斗', timestamp: 2 }],
  ...head, metrics, reset: true, total: metrics.length,
});

/** The text handed over in parts cut at `cuts`. */
function readInParts(text: string, cuts: number[]): unknown {
  const reader = new HistoryReplyReader();
  let at = 0;
  for (const cut of [...cuts, text.length]) {
    reader.push(text.slice(at, cut));
    at = cut;
  }
  return reader.end();
}

describe('HistoryReplyReader', () => {
  const texts: [string, string][] = [
    ['samples', JSON.stringify(reply([sample(0), sample(1), sample(2)]))],
    ['no samples', JSON.stringify(reply([]))],
    ['one sample', JSON.stringify(reply([sample(0)]))],
    ['joins, brackets and the member name inside strings', JSON.stringify(reply([
      sample(0, { monitored_app: '},{"x":[1]}', resolution: ']' }), sample(1, { monitored_app: '"metrics":[' }), sample(2)],
      { tags: [{ id: '"metrics":[', name: '},{', timestamp: 1 }] }))],
    ['maps of other forms (read as written)', JSON.stringify(reply([
      sample(0, { frame_time_counts: { a: { b: 1 } }, metric_updated_at: {} }), sample(1, { frame_time_counts: { '8}0': 1 } }),
      sample(2, { frame_time_counts: 5, metric_updated_at: { fps: 1, cpu_usage: 2 } }), sample(3, { frame_time_counts: null })]))],
    ['numbers where a map was expected', JSON.stringify(reply([sample(0), sample(1, { frame_time_counts: 1, metric_updated_at: 0 }),
      sample(2, { metric_updated_at: { fps: 1 } }), sample(3, { frame_time_counts: 3 }), sample(4)]))],
    ['Chinese text', JSON.stringify(reply([sample(0, { monitored_app: '王者荣耀' }), sample(1, { run_id: '采集},{中断' })]))],
    ['written with spaces (read whole)', JSON.stringify(reply([sample(0), sample(1)]), null, 1)],
    ['another shape (read whole)', JSON.stringify({ id: 'rec', metrics: [sample(0), sample(1)], tags: [[1], [2]] })],
    ['a bare list (read whole)', JSON.stringify([sample(0), sample(1)])],
  ];

  it.each(texts)('gives what one parse of the whole text gives, wherever the parts are cut: %s', (_name, text) => {
    const expected = JSON.parse(text);
    for (let cut = 0; cut <= text.length; cut++) expect(readInParts(text, [cut])).toEqual(expected);
    const small: number[] = [];
    for (let cut = 3; cut < text.length; cut += 3) small.push(cut);
    expect(readInParts(text, small)).toEqual(expected);
    // Member order and values as written.
    expect(JSON.stringify(readInParts(text, small))).toBe(JSON.stringify(expected));
  });

  it('parses the samples of each part as it arrives', () => {
    const text = JSON.stringify(reply([sample(0), sample(1), sample(2), sample(3)]));
    const reader = new HistoryReplyReader();
    const half = text.indexOf('{"timestamp"', text.indexOf('{"timestamp"', text.indexOf('"metrics"')) + 1) + 40;
    reader.push(text.slice(0, half));
    expect((reader as unknown as { metrics: unknown[] }).metrics).toHaveLength(1);
    reader.push(text.slice(half));
    expect((reader as unknown as { metrics: unknown[] }).metrics).toHaveLength(3);
    expect(reader.end()).toEqual(JSON.parse(text));
  });

  it.each([
    ['a broken sample', JSON.stringify(reply([sample(0), sample(1)])).replace('"fps":59.9', '"fps":5.9.9')],
    ['no end', JSON.stringify(reply([sample(0), sample(1)])).slice(0, -20)],
    ['nothing', ''],
    ['a broken head', '{"context":{"id":},"metrics":[{"a":1},{"a":2}],"total":2}'],
  ])('fails as one parse of the whole text fails: %s', (_name, text) => {
    expect(() => JSON.parse(text)).toThrow();
    for (const cuts of [[], [Math.floor(text.length / 2)]]) expect(() => readInParts(text, cuts)).toThrow();
  });

  it('is the reader of history replies only', () => {
    expect(largeReplyReader('get_history_update')).toBeInstanceOf(HistoryReplyReader);
    expect(largeReplyReader('get_metrics_history')).toBeNull();
  });
});
