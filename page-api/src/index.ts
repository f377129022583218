// A small typed wrapper of window.quorvane. Each call goes to the page API the shell put on the
// page, looked up at the time of the call, so a test may install the stand-in at any moment.
import type {
  QuorvaneApi, QuorvaneDeviceStatus, QuorvaneEvent, QuorvaneJobStatus, QuorvaneJournalEntry, QuorvaneJournalStats,
  QuorvanePrintJobArgs, QuorvanePrintJobResult, QuorvanePrinterStatus, QuorvanePrinterTarget, QuorvanePrintPreview,
  QuorvaneSerialPort, QuorvaneUpdateStatus, UnlistenFn,
} from './quorvane.js';

export type * from './quorvane.js';

/** The text a call rejects with when the page runs outside the shell and no stand-in is installed. */
export const absentText =
  'window.quorvane is absent: this page does not run inside the quorvane shell (tests install @quorvane/page-api/standin).';

/** True when the page runs inside the shell (or a stand-in is installed). */
export function available(): boolean {
  return typeof (globalThis as { quorvane?: unknown }).quorvane === 'object' && (globalThis as { quorvane?: unknown }).quorvane !== null;
}

function api(): QuorvaneApi {
  const found = (globalThis as { quorvane?: QuorvaneApi }).quorvane;
  // A string, like every rejection of the page API, so one catch handles both.
  if (!found) throw absentText;
  return found;
}

// Runs `call` on the page API, turning its absence into a rejection rather than a throw.
function use<T>(call: (q: QuorvaneApi) => Promise<T>): Promise<T> {
  try {
    return call(api());
  } catch (text) {
    return Promise.reject(text);
  }
}

/** Calls any host command by its full name. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<T> {
  return use((q) => q.invoke<T>(command, args));
}

const target = (printer: string | QuorvanePrinterTarget): QuorvanePrinterTarget =>
  typeof printer === 'string' ? { printer } : printer;

const toBase64 = (bytes: Uint8Array): string => {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
};

export const printers = {
  /** The names of the installed printers. */
  list: (): Promise<string[]> => use((q) => q.invoke('list_printers')),
  /** The state of every printer, or of the one named. */
  status: (printer?: string): Promise<QuorvanePrinterStatus[]> =>
    use((q) => q.invoke('printer_status', printer === undefined ? {} : { printer })),
  /** Prints a job; `data` may be given as bytes, which are sent as Base64. */
  print: (job: Omit<QuorvanePrintJobArgs, 'data'> & { data: string | Uint8Array }): Promise<{ job: number | null }> =>
    use((q) => q.invoke('print_job', { ...job, data: typeof job.data === 'string' ? job.data : toBase64(job.data), wait: false } as QuorvanePrintJobArgs & { wait: false })),
  /** Prints and answers when the job has ended. */
  printAndWait: (job: Omit<QuorvanePrintJobArgs, 'data' | 'wait'> & { data: string | Uint8Array }): Promise<QuorvanePrintJobResult> =>
    use((q) => q.invoke('print_job', { ...job, data: typeof job.data === 'string' ? job.data : toBase64(job.data), wait: true } as QuorvanePrintJobArgs & { wait: true })),
  /** A picture as the receipt printer would print it; nothing is printed. */
  preview: (job: Omit<QuorvanePrintJobArgs, 'kind' | 'preview' | 'wait'>): Promise<QuorvanePrintPreview> =>
    use((q) => q.invoke('print_job', { ...job, kind: 'image', preview: true } as QuorvanePrintJobArgs & { kind: 'image'; preview: true })),
  jobStatus: (printer: string | QuorvanePrinterTarget, job: number): Promise<QuorvaneJobStatus> =>
    use((q) => q.invoke('job_status', { ...target(printer), job })),
  deviceStatus: (printer: string | QuorvanePrinterTarget): Promise<QuorvaneDeviceStatus> =>
    use((q) => q.invoke('device_status', { ...target(printer), protocol: 'escpos' })),
  /** Calls `callback` with every printer's state when one changes. */
  onChange: (callback: (printers: QuorvanePrinterStatus[]) => void): Promise<UnlistenFn> =>
    use((q) => q.event.listen<{ printers: QuorvanePrinterStatus[] }>('printers-changed', (e) => callback(e.payload.printers))),
};

export const journal = {
  append: (stream: string, record: unknown): Promise<{ seq: number }> => use((q) => q.journal.append(stream, record)),
  pending: <T = unknown>(stream: string, options?: { afterSeq?: number; limit?: number }): Promise<QuorvaneJournalEntry<T>[]> =>
    use((q) => q.journal.pending<T>(stream, options)),
  ack: (stream: string, throughSeq: number): Promise<{ removed: number }> => use((q) => q.journal.ack(stream, throughSeq)),
  stats: (): Promise<QuorvaneJournalStats> => use((q) => q.journal.stats()),
};

export const serial = {
  getPorts: (): Promise<QuorvaneSerialPort[]> => use((q) => q.serial.getPorts()),
  requestPort: (options?: { filters?: Array<{ usbVendorId?: number; usbProductId?: number }> }): Promise<QuorvaneSerialPort> =>
    use((q) => q.serial.requestPort(options)),
};

export const updater = {
  hold: (reason: string, seconds: number): Promise<{ until: string }> => use((q) => q.updater.hold(reason, seconds)),
  release: (): Promise<null> => use((q) => q.updater.release()),
  status: (): Promise<QuorvaneUpdateStatus> => use((q) => q.updater.status()),
  installNow: (): Promise<null> => use((q) => q.updater.installNow()),
};

export const events = {
  listen: <T = unknown>(event: string, callback: (event: QuorvaneEvent<T>) => void): Promise<UnlistenFn> =>
    use((q) => q.event.listen<T>(event, callback)),
  emit: (event: string, payload?: unknown): Promise<null> => use((q) => q.event.emit(event, payload)),
};

export const app = {
  name: (): Promise<string> => use((q) => q.app.name()),
  version: (): Promise<string> => use((q) => q.app.version()),
};
