// The sales journal: records kept per origin and stream until the page acknowledges them.
import type { QuorvaneJournalEntry, QuorvaneJournalStats } from '../quorvane.js';
import { type Args, type Json, argumentError, describe, fail, find } from './arguments.js';
import type { Family } from './family.js';

const maxRecordBytes = 1048576;
const rfc3339 = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

interface Stream {
  lastSeq: number;
  entries: { seq: number; text: string; at: number }[];
}

function takeStream(command: string, args: Args): string {
  const value = find(command, args, 'stream', false) as Json;
  if (typeof value !== 'string') argumentError(command, 'stream', `invalid type: ${describe(value)}, expected a string`);
  if (!/^[a-z0-9_-]{1,64}$/.test(value)) fail('The stream name must be 1 to 64 characters of a-z, 0-9, _ and -.');
  return value;
}

function takeSeq(command: string, args: Args, key: string, optional: boolean): number | undefined {
  const value = find(command, args, key, optional);
  if (value === undefined) return undefined;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) {
    argumentError(command, key, `invalid value: ${describe(value)}, expected a whole number from 0 up`);
  }
  return value;
}

export class Journal {
  private readonly origins = new Map<string, Map<string, Stream>>();
  /** The room of each origin in bytes of JSON text (256 MiB unless a test says otherwise). */
  capacity = 256 * 1024 * 1024;
  /** When set, every append fails as a full disk would, with this reason. */
  writeFailure: string | null = null;

  constructor(private readonly now: () => number) {}

  /** What `origin` keeps in `stream`, oldest first: for a test to look at without the page. */
  records(origin: string, stream: string): QuorvaneJournalEntry[] {
    return (this.origins.get(origin)?.get(stream)?.entries ?? []).map((e) => ({
      seq: e.seq, record: JSON.parse(e.text), appended_at: rfc3339(e.at),
    }));
  }

  private streams(origin: string): Map<string, Stream> {
    let streams = this.origins.get(origin);
    if (!streams) this.origins.set(origin, (streams = new Map()));
    return streams;
  }

  private bytes(origin: string): number {
    let total = 0;
    for (const s of this.streams(origin).values()) for (const e of s.entries) total += e.text.length;
    return total;
  }

  family(): Family {
    return {
      permission: 'allow-journal',
      localPage: false,
      commands: {
        journal_append: (args, { origin }) => {
          const stream = takeStream('journal_append', args);
          const record = find('journal_append', args, 'record', false) as Json;
          const text = JSON.stringify(record);
          const size = new TextEncoder().encode(text).length;
          if (size > maxRecordBytes) {
            fail(`The record is too large for the journal (${size} bytes as JSON text; at most ${maxRecordBytes}).`);
          }
          if (this.writeFailure !== null) fail(`The journal could not write the record to disk: ${this.writeFailure}`);
          const streams = this.streams(origin);
          if (this.bytes(origin) + size > this.capacity) {
            const waiting = [...streams.values()].reduce((n, s) => n + s.entries.length, 0);
            fail(`The journal is full: ${waiting} records are waiting to be sent.`);
          }
          let s = streams.get(stream);
          if (!s) streams.set(stream, (s = { lastSeq: 0, entries: [] }));
          s.lastSeq += 1;
          s.entries.push({ seq: s.lastSeq, text, at: this.now() });
          return { seq: s.lastSeq };
        },
        journal_pending: (args, { origin }) => {
          const stream = takeStream('journal_pending', args);
          const after = takeSeq('journal_pending', args, 'after_seq', true) ?? 0;
          const limitValue = find('journal_pending', args, 'limit', true);
          let limit = 100;
          if (limitValue !== undefined) {
            if (typeof limitValue !== 'number' || !Number.isInteger(limitValue) || limitValue < 1 || limitValue > 1000) {
              fail('The limit must be a whole number from 1 to 1000.');
            }
            limit = limitValue;
          }
          return this.records(origin, stream).filter((e) => e.seq > after).slice(0, limit) as unknown as Json;
        },
        journal_ack: (args, { origin }) => {
          const stream = takeStream('journal_ack', args);
          const through = takeSeq('journal_ack', args, 'through_seq', false) as number;
          const s = this.streams(origin).get(stream);
          if (!s) return { removed: 0 };
          const before = s.entries.length;
          s.entries = s.entries.filter((e) => e.seq > through);
          return { removed: before - s.entries.length };
        },
        journal_stats: (_args, { origin }) => {
          const streams: QuorvaneJournalStats['streams'] = [];
          for (const [stream, s] of [...this.streams(origin)].sort(([a], [b]) => (a < b ? -1 : 1))) {
            if (s.entries.length === 0) continue;
            streams.push({ stream, pending: s.entries.length, oldest_at: rfc3339(s.entries[0].at),
                           bytes: s.entries.reduce((n, e) => n + e.text.length, 0) });
          }
          return { streams, bytes: this.bytes(origin), capacity: this.capacity } as unknown as Json;
        },
      },
    };
  }
}
