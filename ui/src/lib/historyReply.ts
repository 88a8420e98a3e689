// Reads a large history reply part by part as the window hands the parts over: its samples are
// parsed while the later parts are still on the way, and a long run's reply never has to fit in one
// string (the engine's strings end at about 512 M characters, some 50 hours of realistic samples).
// The value is the reply's own (what one JSON.parse of the whole text gives); any text of another
// shape is read whole at the end.

/** What the window's bridge hands a large reply to, part by part (see the bridge's `readLargeReplies`). */
export interface LargeReplyReader {
  push(text: string): void;
  end(): unknown;
}

const METRICS_OPEN = '"metrics":[';
const HEAD_START = '{"context":';
const SAMPLE_JOIN = '},{';

export class HistoryReplyReader implements LargeReplyReader {
  /** The text so far while the head (everything before the samples) is not read yet. */
  private headText: string | null = '';
  private head: Record<string, unknown> | null = null;
  /** The parts of a text read whole at the end. */
  private whole: string[] | null = null;
  /** Samples not parsed yet: the text after the last sample taken. */
  private carry = '';
  private readonly metrics: unknown[] = [];
  /** After a cut that did not parse (the join was inside a string), the next try waits for more text. */
  private retryAtLength = 0;

  push(text: string): void {
    if (this.whole) {
      this.whole.push(text);
      return;
    }
    if (this.headText !== null) {
      this.readHead(this.headText + text);
      return;
    }
    this.carry += text;
    this.takeSamples();
  }

  end(): unknown {
    if (this.whole) return JSON.parse(this.whole.join(''));
    if (this.headText !== null || !this.head) return JSON.parse(this.headText ?? '');
    // The rest: the last samples, the array's end and the members after it (no "]" among them in
    // this reply's form; anything else fails to parse below).
    const close = this.carry.lastIndexOf(']');
    if (close < 0) return JSON.parse(this.carry);  // throws: the samples never ended
    this.appendSamples(this.carry.slice(0, close));
    const after = this.carry.slice(close + 1).trimStart();
    this.carry = '';
    const tail = JSON.parse(`{${after.startsWith(',') ? after.slice(1) : after}`) as Record<string, unknown>;
    const reply = this.head;
    reply.metrics = this.metrics;
    for (const key of Object.keys(tail)) reply[key] = tail[key];
    return reply;
  }

  private readHead(sofar: string): void {
    const known = sofar.length < HEAD_START.length ? HEAD_START.startsWith(sofar) : sofar.startsWith(HEAD_START);
    if (!known) {
      this.readWhole(sofar);
      return;
    }
    const at = sofar.indexOf(METRICS_OPEN);
    if (at < 0) {
      this.headText = sofar;
      return;
    }
    let head: unknown;
    try {
      head = JSON.parse(`${sofar.slice(0, at)}"metrics":[]}`);
    } catch {
      head = null;
    }
    if (!head || typeof head !== 'object' || Array.isArray(head)) {
      this.readWhole(sofar);
      return;
    }
    this.head = head as Record<string, unknown>;
    this.headText = null;
    this.carry = sofar.slice(at + METRICS_OPEN.length);
    this.takeSamples();
  }

  private readWhole(sofar: string): void {
    this.headText = null;
    this.whole = [sofar];
  }

  /** Parses the samples up to the last join in the text so far; the last one waits for the next part. */
  private takeSamples(): void {
    if (this.carry.length < this.retryAtLength) return;
    const join = this.carry.lastIndexOf(SAMPLE_JOIN);
    if (join < 0) return;
    try {
      this.appendSamples(this.carry.slice(0, join + 1));
    } catch {
      this.retryAtLength = this.carry.length * 2;
      return;
    }
    this.retryAtLength = 0;
    this.carry = this.carry.slice(join + 2);
  }

  private appendSamples(list: string): void {
    if (list === '') return;
    const samples = JSON.parse(`[${list}]`) as unknown[];
    for (let i = 0; i < samples.length; i++) this.metrics.push(samples[i]);
  }
}

/** The reader for a command's large reply, or null for one read whole. */
export function largeReplyReader(command: string): LargeReplyReader | null {
  return command === 'get_history_update' ? new HistoryReplyReader() : null;
}
