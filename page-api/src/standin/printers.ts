// Printers, their states and the jobs sent to them, as the printing commands see them.
import type {
  QuorvaneDeviceStatus, QuorvaneJobStatus, QuorvanePrinterReason, QuorvanePrinterStatus,
} from '../quorvane.js';
import {
  type Args, type Json, argumentError, fail, find, isObject, takeBoolean, takeString, takeWholeNumber, takeWord,
} from './arguments.js';
import { decodeBase64 } from './base64.js';
import type { Emit, Family } from './family.js';

/** A printer of the stand-in; what is left out takes the value an idle local queue has. */
export type FakePrinter = Partial<QuorvanePrinterStatus> & {
  name: string;
  /** What device_status answers: a status, or "no-answer" for a device that stays silent. */
  deviceStatus?: QuorvaneDeviceStatus | 'no-answer';
};

/** A job as the stand-in's spooler holds it. */
export interface FakeJob {
  job: number;
  printer: string;
  kind: 'raw' | 'pdf' | 'image' | 'html';
  /** The bytes as the page sent them (for print_raw, the text's UTF-8 bytes). */
  data: Uint8Array;
  copies: number;
  title: string;
  state: QuorvaneJobStatus['state'];
  reasons: QuorvanePrinterReason[];
}

const readyDevice: QuorvaneDeviceStatus = {
  online: true, paper: 'ok', cover_open: false, drawer_open: false, error: false, recoverable: false,
};

const blank = (name: string) => name.trim() === '';

export class Printers {
  private readonly printers = new Map<string, QuorvanePrinterStatus & { deviceStatus?: FakePrinter['deviceStatus'] }>();
  /** Every job sent, in order. */
  readonly jobs: FakeJob[] = [];
  /** How a job that a call waits for ends; "completed" unless a test says otherwise. */
  jobEnd: 'completed' | 'aborted' | 'canceled' | 'timed_out' | 'unknown' = 'completed';
  private nextJob = 1;

  constructor(private readonly emit: Emit) {}

  /** Adds a printer, or replaces one of that name; the page hears "printers-changed". */
  add(printer: FakePrinter): void {
    const { deviceStatus, ...status } = printer;
    this.printers.set(printer.name, {
      default: false, state: 'idle', reasons: [], accepting_jobs: true, queued_jobs: 0, location: null, model: null,
      id: `queue:${printer.name}`, id_kind: 'queue', connection: 'network',
      device: { make: null, model: null, serial: null, address: null },
      ...status,
      deviceStatus,
    });
    this.changed();
  }

  /** Changes a printer's state ("paper-out" and the like); the page hears "printers-changed". */
  set(name: string, changes: Partial<FakePrinter>): void {
    const printer = this.printers.get(name);
    if (!printer) throw new Error(`the stand-in has no printer "${name}"`);
    Object.assign(printer, changes);
    this.changed();
  }

  remove(name: string): void {
    this.printers.delete(name);
    this.changed();
  }

  /** Ends a job the way the spooler would. */
  finish(job: number, state: FakeJob['state'] = 'completed', reasons: QuorvanePrinterReason[] = []): void {
    const found = this.jobs.find((j) => j.job === job);
    if (!found) throw new Error(`the stand-in has no job ${job}`);
    found.state = state;
    found.reasons = reasons;
  }

  private changed(): void {
    this.emit('printers-changed', { printers: this.statusList() as unknown as Json });
  }

  private statusList(): QuorvanePrinterStatus[] {
    return [...this.printers.values()].map(({ deviceStatus: _, ...status }) => structuredClone(status));
  }

  // A printer named by queue name or stable id; "" when blank (the caller answers that).
  private target(command: string, args: Args): { name: string; byId: boolean } {
    const hasId = !(args instanceof Uint8Array) && Object.prototype.hasOwnProperty.call(args, 'printer_id');
    const id = hasId ? takeString(command, args, 'printer_id', true) : undefined;
    if (id !== undefined) {
      if (!(args instanceof Uint8Array) && args.printer !== undefined && args.printer !== null) {
        argumentError(command, 'printer_id', 'give `printer` or `printer_id`, not both');
      }
      return { name: id, byId: true };
    }
    return { name: takeString(command, args, 'printer') as string, byId: false };
  }

  private resolve(target: { name: string; byId: boolean }): string {
    if (!target.byId) return target.name;
    for (const printer of this.printers.values()) if (printer.id === target.name) return printer.name;
    fail(`No printer has the id "${target.name}".`);
  }

  private send(printer: string, job: Omit<FakeJob, 'job' | 'printer' | 'state' | 'reasons'>): FakeJob {
    if (!this.printers.has(printer)) fail(`Could not open printer "${printer}".`);
    const sent: FakeJob = { job: this.nextJob++, printer, state: 'pending', reasons: [], ...job };
    this.jobs.push(sent);
    return sent;
  }

  family(): Family {
    return {
      permission: 'allow-printing',
      localPage: true,
      commands: {
        list_printers: () => [...this.printers.keys()],
        print_raw: (args) => {
          const target = this.target('print_raw', args);
          const data = takeString('print_raw', args, 'data') as string;
          if (blank(target.name)) fail('No printer selected.');
          this.send(this.resolve(target), {
            kind: 'raw', data: new TextEncoder().encode(data), copies: 1, title: 'quorvane receipt',
          });
          return null;
        },
        print_pdf: (args) => {
          const target = this.target('print_pdf', args);
          const base64 = takeString('print_pdf', args, 'base64') as string;
          if (blank(target.name)) fail('No printer selected.');
          const document = decodeBase64(base64.trim());
          if (!document) fail('Invalid PDF data.');
          this.send(this.resolve(target), { kind: 'pdf', data: document, copies: 1, title: 'quorvane label' });
          return null;
        },
        print_job: (args) => this.printJob(args),
        printer_status: (args) => {
          const name = takeString('printer_status', args, 'printer', true);
          if (name !== undefined && blank(name)) fail('No printer selected.');
          const list = this.statusList();
          if (name === undefined) return list as unknown as Json;
          const found = list.filter((p) => p.name === name);
          if (found.length === 0) fail(`Could not find printer "${name}".`);
          return found as unknown as Json;
        },
        job_status: (args) => {
          const target = this.target('job_status', args);
          const job = takeWholeNumber('job_status', args, 'job', false, 1, 0x7fffffff, 'a job number') as number;
          if (blank(target.name)) fail('No printer selected.');
          const printer = this.resolve(target);
          if (!this.printers.has(printer)) fail(`Could not find printer "${printer}".`);
          const found = this.jobs.find((j) => j.job === job && j.printer === printer);
          return (found ? { state: found.state, reasons: found.reasons } : { state: 'unknown', reasons: [] }) as Json;
        },
        device_status: (args) => {
          const target = this.target('device_status', args);
          takeWord('device_status', args, 'protocol', false, ['escpos'] as const);
          if (blank(target.name)) fail('No printer selected.');
          const name = this.resolve(target);
          const printer = this.printers.get(name);
          if (!printer) fail(`Could not find printer "${name}".`);
          if (printer.deviceStatus === 'no-answer') fail(`The printer "${name}" did not answer its status request.`);
          return { ...(printer.deviceStatus ?? readyDevice) } as unknown as Json;
        },
      },
    };
  }

  private printJob(args: Args): Json {
    const c = 'print_job';
    const target = this.target(c, args);
    // A document comes in `html`, every other kind in `data`.
    const document = isObject(args) && args.kind === 'html';
    let data = '';
    let html = '';
    if (document) {
      if (isObject(args) && args.data !== undefined && args.data !== null) {
        argumentError(c, 'data', 'kind `html` takes its document in `html`, not in `data`');
      }
      html = takeString(c, args, 'html') as string;
      if (new TextEncoder().encode(html).length > 2 * 1024 * 1024) argumentError(c, 'html', 'the document is larger than 2 MiB');
    } else {
      data = takeString(c, args, 'data') as string;
    }
    const kind = takeWord(c, args, 'kind', false, ['raw', 'pdf', 'image', 'html'] as const) as FakeJob['kind'];
    const drawn = kind === 'image' || kind === 'html';
    const copies = takeWholeNumber(c, args, 'copies', true, 1, 99, 'a whole number from 1 to 99') ?? 1;
    const fit = takeWord(c, args, 'fit', true, ['noscale', 'shrink', 'fit'] as const);
    if (fit !== undefined && kind !== 'pdf') argumentError(c, 'fit', 'fit applies to kind `pdf` only');
    const title = takeString(c, args, 'title', true);
    const wait = takeBoolean(c, args, 'wait') ?? false;
    const seconds = takeWholeNumber(c, args, 'wait_seconds', true, 1, 120, 'a whole number of seconds from 1 to 120');
    if (seconds !== undefined && !wait) argumentError(c, 'wait_seconds', 'wait_seconds applies with `wait: true` only');
    const protocol = takeWord(c, args, 'protocol', true, ['escpos'] as const);
    if (protocol !== undefined && !wait) argumentError(c, 'protocol', 'protocol applies with `wait: true` only');
    let preview = false;
    for (const key of ['paper', 'raster', 'cut', 'drawer', 'feed_lines', 'preview']) {
      if (find(c, args, key, true) !== undefined && !drawn) argumentError(c, key, `${key} applies to kinds \`image\` and \`html\` only`);
    }
    if (drawn) preview = takeBoolean(c, args, 'preview') ?? false;
    if (preview && wait) argumentError(c, 'preview', 'a preview prints nothing to wait for');

    if (blank(target.name)) fail('No printer selected.');
    const bytes = document ? new TextEncoder().encode(html) : decodeBase64(data.trim());
    if (!bytes) fail(kind === 'image' ? 'Invalid image data: it is not Base64.' : kind === 'pdf' ? 'Invalid PDF data.' : 'Invalid receipt data.');
    // Drawing a document and turning a picture into raster dots is the program's work; the stand-in
    // keeps the document or picture as sent.
    if (preview) fail('The stand-in makes no previews of pictures: run the page in the developer build for one.');
    const printer = this.resolve(target);
    const sent = this.send(printer, {
      kind, data: bytes, copies, title: title ?? (kind === 'pdf' ? 'quorvane label' : 'quorvane receipt'),
    });
    if (!wait) return { job: sent.job };
    if (this.jobEnd !== 'timed_out' && this.jobEnd !== 'unknown') this.finish(sent.job, this.jobEnd === 'canceled' ? 'cancelled' : this.jobEnd === 'aborted' ? 'failed' : 'completed');
    const device = protocol && this.jobEnd === 'completed' ? this.printers.get(printer)?.deviceStatus : undefined;
    return {
      job: sent.job, state: this.jobEnd, reasons: [],
      device: device === undefined ? (protocol && this.jobEnd === 'completed' ? { ...readyDevice } : null)
        : device === 'no-answer' ? null : { ...device },
    } as unknown as Json;
  }
}
