// Type declarations for window.quorvane, the page API that the quorvane desktop shell puts on
// every page of its main window before the page's own scripts run. Outside the shell it is absent.
//
// Every call returns a Promise. It resolves with the command's JSON result and rejects with one
// error text (a string, never an Error object). A call that the shell's access rules refuse
// rejects with "Command <name> not allowed by ACL".

export {};

/** The one error text with which a failed call rejects. */
export type QuorvaneErrorText = string;

export interface QuorvaneEvent<T = unknown> {
  /** The event name. */
  event: string;
  /** The emitted JSON value (null when none was given). */
  payload: T;
  /** The listener id, as returned by listen. */
  id: number;
}

export type UnlistenFn = () => Promise<void>;

export interface QuorvanePhysicalSize {
  width: number;
  height: number;
}

export interface QuorvanePhysicalPosition {
  x: number;
  y: number;
}

/** The reasons a printer or job gives for its state. */
export type QuorvanePrinterReason =
  | 'paper-out'
  | 'paper-jam'
  | 'door-open'
  | 'offline'
  | 'paused'
  | 'toner-low'
  | 'paper-low'
  | 'output-full'
  | 'other';

/** One printer as printer_status reports it. */
export interface QuorvanePrinterStatus {
  name: string;
  /** True for the system's default printer. */
  default: boolean;
  state: 'idle' | 'printing' | 'paused' | 'offline' | 'error' | 'unknown';
  reasons: QuorvanePrinterReason[];
  accepting_jobs: boolean;
  queued_jobs: number;
  location: string | null;
  model: string | null;
  /**
   * Stays the same when the queue is renamed or made again for the same device: bind a role
   * ("receipt") to it rather than to the name. Opaque text.
   */
  id: string;
  /** "device": made from the device (serial, else make, model and address); "queue": from the queue's name. */
  id_kind: 'device' | 'queue';
  connection: 'usb' | 'network' | 'serial' | 'file' | 'virtual' | 'other';
  /** From the IEEE 1284 device id and the device URI or port; `address` is "host:port" of a network device. */
  device: { make: string | null; model: string | null; serial: string | null; address: string | null };
}

/** A printer as a call names it: its queue name, or in its place its stable id. */
export type QuorvanePrinterTarget = { printer: string; printer_id?: never } | { printer_id: string; printer?: never };

/** The device's own answer to its ESC/POS real-time status requests (DLE EOT 1 to 4). */
export interface QuorvaneDeviceStatus {
  online: boolean;
  paper: 'ok' | 'near_end' | 'out';
  cover_open: boolean;
  /** Pin 3 of the drawer kick-out connector reads high, which the usual drawers mean as open. */
  drawer_open: boolean;
  error: boolean;
  /** An error is present and the printer can recover from it (a cutter error, an automatically recoverable one). */
  recoverable: boolean;
}

/**
 * print_job with `wait: true`: the job's end, and the device's status after it when `protocol` was given.
 * "timed_out": still in the queue when the wait ran out. "unknown": the spooler let go of the job
 * without saying how it ended, or could not be asked when the wait ran out; it may or may not have printed.
 */
export interface QuorvanePrintJobResult {
  job: number;
  state: 'completed' | 'aborted' | 'canceled' | 'timed_out' | 'unknown';
  reasons: QuorvanePrinterReason[];
  device: QuorvaneDeviceStatus | null;
}

/** The payload of the "printers-changed" event. */
export interface QuorvanePrintersChanged {
  printers: QuorvanePrinterStatus[];
}

/** A job as job_status reports it; "unknown" once the spooler no longer knows the job. */
export interface QuorvaneJobStatus {
  state: 'pending' | 'held' | 'printing' | 'completed' | 'failed' | 'cancelled' | 'unknown';
  reasons: QuorvanePrinterReason[];
}

export type QuorvanePrintJobArgs = QuorvanePrinterTarget & {
  /** The job's bytes in standard Base64 (any byte value 0x00 to 0xFF); every kind but "html". */
  data?: string;
  /**
   * "raw": the bytes go to the printer unchanged; "pdf": a PDF document; "image": a PNG or JPEG
   * that the shell prints on a thermal receipt printer as ESC/POS raster (one raw job); "html": a
   * document the shell draws at the paper's width and prints as "image" does.
   */
  kind: 'raw' | 'pdf' | 'image' | 'html';
  /**
   * Kind "html" only: a complete HTML document, at most 2 MiB, carrying its images and fonts as
   * data: URLs. No scripts run in it and nothing outside it loads.
   */
  html?: string;
  /** A whole number from 1 to 99 (default 1). */
  copies?: number | null;
  /** PDF jobs only (default "noscale"). */
  fit?: 'noscale' | 'shrink' | 'fit' | null;
  /** The job's name in the queue (default "quorvane receipt" or "quorvane label"). */
  title?: string | null;
  /** Answer once the job has ended (or wait_seconds passed) instead of when it is spooled. */
  wait?: boolean | null;
  /** With wait: a whole number from 1 to 120 (default 30). */
  wait_seconds?: number | null;
  /** With wait: the device speaks ESC/POS; its status after the job comes back as `device`. */
  protocol?: 'escpos' | null;
  /** Kinds "image" and "html" only: the paper (default 576 dots at 203 dpi). */
  paper?: { width_dots?: 384 | 512 | 576 | 640 | 832 | null; dpi?: 203 | 180 | 300 | null } | null;
  /** Kinds "image" and "html" only: how the picture becomes dots and which command carries them. */
  raster?: QuorvaneRaster | null;
  /** Kinds "image" and "html" only: cut the paper after the picture. */
  cut?: 'full' | 'partial' | null;
  /** Kinds "image" and "html" only: pulse the drawer kick-out on pin 2 or 5 after the cut. */
  drawer?: 2 | 5 | null;
  /** Kinds "image" and "html" only: lines fed after the picture, 0 to 20. */
  feed_lines?: number | null;
  /** Kinds "image" and "html" only: print nothing; answer the bytes and a picture of the dots (QuorvanePrintPreview). */
  preview?: boolean | null;
};

export interface QuorvaneRaster {
  /** "gs_v_0" (GS v 0, default), "esc_star" (ESC * 24-dot, older printers), "gs_8_l" (GS 8 L graphics). */
  command?: 'gs_v_0' | 'esc_star' | 'gs_8_l' | null;
  /** Rows per band, 1 to 256 (default 128; ESC * prints bands of 24 only). */
  band_rows?: number | null;
  /** A grey below it burns, 0 to 255 (default 128). */
  threshold?: number | null;
  /** Default "floyd_steinberg" for kind "image" (a photograph), "none" for kind "html" (text). */
  dither?: 'none' | 'floyd_steinberg' | 'atkinson' | null;
  /** Must stay null: this version prints at the printer's own density. */
  density?: null;
}

/** print_job with kind "image" or "html" and preview: true. */
export interface QuorvanePrintPreview {
  /** The raw job's bytes in Base64, exactly as print_job would send them. */
  data: string;
  /** A 1-bit PNG of the dots, in Base64: what the printer will print. */
  png: string;
  width_dots: number;
  height_dots: number;
}

/** The updater's state, as status() reports it. */
export interface QuorvaneUpdateStatus {
  state: 'idle' | 'checking' | 'downloading' | 'ready' | 'installing';
  version: string | null;
  notes: string | null;
  /** RFC 3339 (UTC): when a ready update installs at the latest, whatever holds it. */
  deadline: string | null;
  held: boolean;
  /** True when an administrator's policy decides this till's updates. */
  managed: boolean;
}

/** The payload of the "update-ready" event. */
export interface QuorvaneUpdateReady {
  version: string;
  notes: string | null;
  deadline: string;
}

/** The payload of the "update-deadline" event, sent ten minutes before the deadline. */
export interface QuorvaneUpdateDeadline {
  version: string;
  deadline: string;
}

/** A record the journal keeps until the page acknowledges it. */
export interface QuorvaneJournalEntry<T = unknown> {
  /** Increases by one per stream and is never given twice: the key for idempotent sends. */
  seq: number;
  record: T;
  /** RFC 3339 (UTC): when the record was kept. */
  appended_at: string;
}

/** journal_stats: what this page's origin keeps, in bytes of JSON text. */
export interface QuorvaneJournalStats {
  streams: { stream: string; pending: number; oldest_at: string; bytes: number }[];
  bytes: number;
  /** The room of this origin (256 MiB unless the JournalCapacityMiB policy says otherwise). */
  capacity: number;
}

/** The payload of the "journal-damaged" event, sent once when a damaged journal was replaced at start-up. */
export interface QuorvaneJournalDamaged {
  /** How many records the new journal took over from the damaged one. */
  recovered: number;
  /** True when part of the damaged journal could not be read, so records may be missing. */
  lost_unknown: boolean;
}

/** A serial port as serial_ports lists it. `id` stays the same in another USB socket or under another tty name / COM number. */
export interface QuorvaneSerialPortRecord {
  id: string;
  path: string;
  usb: { vendor_id: number; product_id: number; serial: string | null; manufacturer: string | null; product: string | null } | null;
  connected: boolean;
}

/** Line settings of serial_open: baud_rate 1 to 4000000, buffer_size 1 to 16777216 (default 255). */
export interface QuorvaneSerialSettings {
  baud_rate: number;
  data_bits?: 7 | 8;
  stop_bits?: 1 | 2;
  parity?: 'none' | 'even' | 'odd';
  flow_control?: 'none' | 'hardware';
  buffer_size?: number;
}

/** One reading of a scale; `weight` is null when the scale answered with its status alone. */
export interface QuorvaneScaleReading {
  weight: number | null;
  unit: 'kg' | 'g' | 'lb' | 'oz';
  stable: boolean;
  zero: boolean;
  over_capacity: boolean;
  under_zero: boolean;
}

/** The serial signals a device sets, as getSignals() reports them. */
export interface QuorvaneSerialInputSignals {
  dataCarrierDetect: boolean;
  clearToSend: boolean;
  ringIndicator: boolean;
  dataSetReady: boolean;
}

/** A port as Web Serial shapes it (navigator.serial's SerialPort), with readScale besides. */
export interface QuorvaneSerialPort extends EventTarget {
  readonly connected: boolean;
  /** Bytes from the device; the device is not read while the page does not read. */
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<BufferSource> | null;
  onconnect: ((this: QuorvaneSerialPort, event: Event) => void) | null;
  ondisconnect: ((this: QuorvaneSerialPort, event: Event) => void) | null;
  getInfo(): { usbVendorId?: number; usbProductId?: number };
  /** Rejects with the setting the device did not take, e.g. "... did not take the setting parity even (it kept none)." */
  open(options: { baudRate: number; dataBits?: 7 | 8; stopBits?: 1 | 2; parity?: 'none' | 'even' | 'odd';
                  bufferSize?: number; flowControl?: 'none' | 'hardware' }): Promise<void>;
  setSignals(signals: { dataTerminalReady?: boolean; requestToSend?: boolean; break?: boolean }): Promise<void>;
  getSignals(): Promise<QuorvaneSerialInputSignals>;
  /** Asks a scale on this open port for its weight; times out after 2 seconds. */
  readScale(protocol: 'toledo-8217' | 'nci', options?: { unit?: 'kg' | 'g' | 'lb' | 'oz'; decimals?: number }): Promise<QuorvaneScaleReading>;
  close(): Promise<void>;
  forget(): Promise<void>;
}

/** navigator.serial's shape: the ports the till's SerialPorts policy allows, or that were chosen for this origin. */
export interface QuorvaneSerial extends EventTarget {
  onconnect: ((this: QuorvaneSerial, event: Event) => void) | null;
  ondisconnect: ((this: QuorvaneSerial, event: Event) => void) | null;
  getPorts(): Promise<QuorvaneSerialPort[]>;
  /** Managed tills: the first allowed port, in listing order, that matches one of the filters. Otherwise a chooser of the matching ports. */
  requestPort(options?: { filters?: Array<{ usbVendorId?: number; usbProductId?: number }> }): Promise<QuorvaneSerialPort>;
}

/** What net_connect answers; `handle` names the socket in the other net_ commands and events. */
export interface QuorvaneNetConnection {
  handle: number;
  /** The address actually connected to, after name resolution. */
  remote_address: string;
  remote_port: number;
  local_address: string;
  local_port: number;
}

/** What a socket's `opened` resolves with (the Direct Sockets shape). */
export interface QuorvaneSocketOpenInfo<R, W> {
  readable: ReadableStream<R>;
  writable: WritableStream<W>;
  remoteAddress: string;
  remotePort: number;
  localAddress: string;
  localPort: number;
}

export interface QuorvaneSocketOptions {
  /** Milliseconds for name resolution and the connection, 1 to 30000 (default 5000). */
  timeout?: number;
  /** Direct Sockets options a till has no use for; accepted and ignored. */
  noDelay?: boolean;
  keepAliveDelay?: number;
  sendBufferSize?: number;
  receiveBufferSize?: number;
}

/** One datagram of a UDPSocket. */
export interface QuorvaneUDPMessage {
  data: Uint8Array;
  remoteAddress?: string;
  remotePort?: number;
}

/** A TCP socket to a device the till's network device list allows (new TCPSocket(host, port, options)). */
export interface QuorvaneTCPSocket {
  /** Rejects with a NetworkError carrying the refusal text, e.g. "The address 10.0.0.9:80 is not a device this till may reach." */
  readonly opened: Promise<QuorvaneSocketOpenInfo<Uint8Array, BufferSource>>;
  /** Resolves when the socket is closed by the page or the device; rejects on a reset. */
  readonly closed: Promise<void>;
  close(): Promise<void>;
}

/** A connected UDP socket (new UDPSocket({ remoteAddress, remotePort, ...options })). */
export interface QuorvaneUDPSocket {
  readonly opened: Promise<QuorvaneSocketOpenInfo<QuorvaneUDPMessage, QuorvaneUDPMessage | BufferSource>>;
  readonly closed: Promise<void>;
  close(): Promise<void>;
}

/** Frame decoders (TransformStreams of bytes to frame payloads) and their encoders. */
export interface QuorvaneFraming {
  /** One frame per `delimiter` (a text, a byte or bytes; default "\n"), without it; maxLength default 65536. */
  lines(options?: { delimiter?: string | number | BufferSource; maxLength?: number }): TransformStream<BufferSource, Uint8Array>;
  encodeLine(payload: BufferSource | string, options?: { delimiter?: string | number | BufferSource }): Uint8Array;
  /**
   * The payload of each STX ... ETX frame; with `lrc`, a check byte (XOR of payload and ETX) follows
   * ETX and a frame whose check is wrong goes to `invalid` instead. Bytes outside frames (ACK, NAK)
   * go to `outside`.
   */
  stxEtx(options?: { lrc?: boolean; maxLength?: number; outside?: (byte: number) => void;
                     invalid?: (payload: Uint8Array, check: number | null) => void }): TransformStream<BufferSource, Uint8Array>;
  encodeStxEtx(payload: BufferSource | string, options?: { lrc?: boolean }): Uint8Array;
  /** Frames behind a length in 1, 2 or 4 bytes (default 2, big endian), counting the payload or, with includesHeader, the prefix too. */
  lengthPrefixed(options?: { size?: 1 | 2 | 4; endian?: 'big' | 'little'; includesHeader?: boolean; maxLength?: number }): TransformStream<BufferSource, Uint8Array>;
  encodeLengthPrefixed(payload: BufferSource | string, options?: { size?: 1 | 2 | 4; endian?: 'big' | 'little'; includesHeader?: boolean }): Uint8Array;
  /** XOR of every byte. */
  lrc(bytes: BufferSource): number;
}

export interface QuorvaneApi {
  /** Lists the names of the installed printers. */
  invoke(command: 'list_printers', args?: Record<string, unknown>): Promise<string[]>;
  /** Sends `data` to the printer as one raw job (a receipt). */
  invoke(command: 'print_raw', args: QuorvanePrinterTarget & { data: string }): Promise<null>;
  /** Prints a PDF label given as standard Base64. */
  invoke(command: 'print_pdf', args: QuorvanePrinterTarget & { base64: string }): Promise<null>;
  /** Prints exact bytes (raw) or a PDF; resolves with the spooler's job id, or null where there is none. */
  /** Kind "image" with preview: the bytes and a picture of them; nothing is printed. */
  invoke(command: 'print_job', args: QuorvanePrintJobArgs & { kind: 'image' | 'html'; preview: true }): Promise<QuorvanePrintPreview>;
  invoke(command: 'print_job', args: QuorvanePrintJobArgs & { wait?: false | null }): Promise<{ job: number | null }>;
  /** Prints and answers when the spooler's job has ended. */
  invoke(command: 'print_job', args: QuorvanePrintJobArgs & { wait: true }): Promise<QuorvanePrintJobResult>;
  /** The state of every printer, or of the one named. */
  invoke(command: 'printer_status', args?: { printer?: string | null }): Promise<QuorvanePrinterStatus[]>;
  /** The state of a job that print_job started. */
  invoke(command: 'job_status', args: QuorvanePrinterTarget & { job: number }): Promise<QuorvaneJobStatus>;
  /**
   * Asks the device itself (not the spooler) for its status. Only a page knows that a printer
   * speaks ESC/POS, so `protocol` is required. Reaches network printers on a raw port (CUPS
   * socket:// queues, Windows Standard TCP/IP ports in RAW mode); waits for a job of the queue
   * that is printing; 500 ms per answer.
   */
  invoke(command: 'device_status', args: QuorvanePrinterTarget & { protocol: 'escpos' }): Promise<QuorvaneDeviceStatus>;
  /** Keeps `record` (any JSON value, at most 1 MiB as JSON text) in `stream` (1 to 64 of a-z 0-9 _ -); resolves once it is on disk. */
  invoke(command: 'journal_append', args: { stream: string; record: unknown }): Promise<{ seq: number }>;
  /** The kept records of `stream` after `after_seq` (default 0), in order, at most `limit` (1 to 1000, default 100). */
  invoke(command: 'journal_pending', args: { stream: string; after_seq?: number | null; limit?: number | null }): Promise<QuorvaneJournalEntry[]>;
  /** Removes the records of `stream` through `through_seq`: the server has them. */
  invoke(command: 'journal_ack', args: { stream: string; through_seq: number }): Promise<{ removed: number }>;
  invoke(command: 'journal_stats', args?: Record<string, unknown>): Promise<QuorvaneJournalStats>;
  /** The serial ports this till allows the page (the SerialPorts policy), with ports seen earlier and gone now. */
  invoke(command: 'serial_ports', args?: Record<string, unknown>): Promise<QuorvaneSerialPortRecord[]>;
  invoke(command: 'serial_request', args: { filters?: Array<{ usb_vendor_id?: number; usb_product_id?: number }> }): Promise<QuorvaneSerialPortRecord>;
  /** Takes back the choice of a port for this origin (no effect on a managed till). */
  invoke(command: 'serial_forget', args: { id: string }): Promise<null>;
  /** Opens a port once per till; every setting is applied and read back. Bytes then come as "serial-data" events. */
  invoke(command: 'serial_open', args: QuorvaneSerialSettings & { id: string }): Promise<{ handle: number }>;
  /** Resolves when the bytes (standard Base64) have left the program. */
  invoke(command: 'serial_write', args: { handle: number; data: string }): Promise<null>;
  /** The page has read `bytes` of what "serial-data" brought: the program sends (and reads) more. */
  invoke(command: 'serial_ack', args: { handle: number; bytes: number }): Promise<null>;
  invoke(command: 'serial_signals', args: { handle: number; data_terminal_ready?: boolean; request_to_send?: boolean; break?: boolean }): Promise<null>;
  invoke(command: 'serial_get_signals', args: { handle: number }): Promise<{ clear_to_send: boolean; data_set_ready: boolean; data_carrier_detect: boolean; ring_indicator: boolean }>;
  invoke(command: 'serial_close', args: { handle: number }): Promise<null>;
  invoke(command: 'scale_read', args: { handle: number; protocol: 'toledo-8217' | 'nci'; unit?: 'kg' | 'g' | 'lb' | 'oz'; decimals?: number }): Promise<QuorvaneScaleReading>;
  /**
   * Connects to a network device the till's list allows (at most 16 sockets per document). Bytes
   * then come as "net-data" events {handle, data (Base64)}, for UDP each datagram behind its length
   * in two bytes (big endian); the device's end as "net-closed" {handle, reason}.
   */
  invoke(command: 'net_connect', args: { host: string; port: number; protocol?: 'tcp' | 'udp'; timeout_ms?: number }): Promise<QuorvaneNetConnection>;
  /** Resolves when the bytes (standard Base64; one datagram for UDP) have left the program. */
  invoke(command: 'net_send', args: { handle: number; data: string }): Promise<null>;
  /** The page has read `bytes` of what "net-data" brought: the program sends (and reads) more. */
  invoke(command: 'net_ack', args: { handle: number; bytes: number }): Promise<null>;
  invoke(command: 'net_close', args: { handle: number }): Promise<null>;
  invoke(command: 'plugin:updater|hold', args: { reason: string; seconds: number }): Promise<{ until: string }>;
  invoke(command: 'plugin:updater|release', args?: Record<string, unknown>): Promise<null>;
  invoke(command: 'plugin:updater|status', args?: Record<string, unknown>): Promise<QuorvaneUpdateStatus>;
  invoke(command: 'plugin:updater|install_now', args?: Record<string, unknown>): Promise<null>;
  /** Opens the inspector (closes it when open); only the developer build has one, others reject with "The inspector is off in this build.". */
  invoke(command: 'plugin:webview|internal_toggle_devtools', args?: Record<string, unknown>): Promise<null>;
  /**
   * Calls a host command by its full name. `args` is a JSON object (default {}), or raw bytes
   * (an ArrayBuffer or a typed array), which are sent as a bytes payload.
   */
  invoke<T = unknown>(command: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<T>;

  readonly app: {
    name(): Promise<string>;
    version(): Promise<string>;
    identifier(): Promise<string>;
    /** The version of the desktop shell itself ("plugin:app|shell_version"). */
    shellVersion(): Promise<string>;
    /** The kind of package the shell was installed from: "nsis" on Windows, "deb" on Linux. */
    bundleType(): Promise<'nsis' | 'deb'>;
  };

  /** Queries of the calling window; only toggleMaximize changes it. */
  readonly window: {
    availableMonitors(): Promise<unknown[]>;
    currentMonitor(): Promise<unknown | null>;
    cursorPosition(): Promise<QuorvanePhysicalPosition>;
    innerPosition(): Promise<QuorvanePhysicalPosition>;
    innerSize(): Promise<QuorvanePhysicalSize>;
    isAlwaysOnTop(): Promise<boolean>;
    isClosable(): Promise<boolean>;
    isDecorated(): Promise<boolean>;
    isEnabled(): Promise<boolean>;
    isFocused(): Promise<boolean>;
    isFullscreen(): Promise<boolean>;
    isMaximizable(): Promise<boolean>;
    isMaximized(): Promise<boolean>;
    isMinimizable(): Promise<boolean>;
    isMinimized(): Promise<boolean>;
    isResizable(): Promise<boolean>;
    isVisible(): Promise<boolean>;
    outerPosition(): Promise<QuorvanePhysicalPosition>;
    outerSize(): Promise<QuorvanePhysicalSize>;
    primaryMonitor(): Promise<unknown | null>;
    scaleFactor(): Promise<number>;
    theme(): Promise<'light' | 'dark' | null>;
    title(): Promise<string>;
    /** Toggles the maximised state ("plugin:window|internal_toggle_maximize"). */
    toggleMaximize(): Promise<null>;
  };

  readonly event: {
    /** Registers `callback` for `event`; resolves with a function that removes it again. */
    listen<T = unknown>(event: string, callback: (event: QuorvaneEvent<T>) => void): Promise<UnlistenFn>;
    unlisten(event: string, listenerId: number): Promise<void>;
    emit(event: string, payload?: unknown): Promise<null>;
    emitTo(target: string, event: string, payload?: unknown): Promise<null>;
  };

  /**
   * The sales journal: records kept on the till's disk until the page has sent them, through a
   * crash, a power cut, an update or the web view's storage being cleared. Only the hosted
   * application's pages may use it; each origin has its own records.
   */
  readonly journal: {
    /** Resolves with the record's seq once the record is on disk for good. */
    append(stream: string, record: unknown): Promise<{ seq: number }>;
    pending<T = unknown>(stream: string, options?: { afterSeq?: number; limit?: number }): Promise<QuorvaneJournalEntry<T>[]>;
    /** The server has every record through `throughSeq`: they are removed for good. */
    ack(stream: string, throughSeq: number): Promise<{ removed: number }>;
    stats(): Promise<QuorvaneJournalStats>;
  };

  readonly updater: {
    /** Always refused for pages: updates run only from the shell itself. */
    check(): Promise<never>;
    /**
     * Holds a ready update back for `seconds` (1 to 600), e.g. while a sale is open; calling it
     * again renews the hold. It ends by itself, on release(), and when the page unloads.
     * `reason` (at most 200 characters) goes to the till's log.
     */
    hold(reason: string, seconds: number): Promise<{ until: string }>;
    /** Ends this page's hold. */
    release(): Promise<null>;
    status(): Promise<QuorvaneUpdateStatus>;
    /** Installs a ready update now: the program ends and the installer runs. Rejects when none is ready. */
    installNow(): Promise<null>;
  };

  /** The till's serial ports, shaped like Web Serial; also navigator.serial on https pages. */
  readonly serial: QuorvaneSerial;

  /** Sockets to the shop's network devices, in the Direct Sockets shape. */
  readonly net: {
    readonly TCPSocket: new (remoteAddress: string, remotePort: number, options?: QuorvaneSocketOptions) => QuorvaneTCPSocket;
    readonly UDPSocket: new (options: QuorvaneSocketOptions & { remoteAddress: string; remotePort: number }) => QuorvaneUDPSocket;
  };
  /** Frame helpers for the protocols of payment terminals, scales and kitchen displays. */
  readonly framing: QuorvaneFraming;
}

/** The payload of the "shell-crashed" event, sent once after a start whose previous run ended by a crash. */
export interface QuorvaneShellCrashed {
  /** When the crash happened, RFC 3339 in UTC ("2027-01-03T05:05:41Z"). */
  at: string;
  /** How the program ended: "signal", "exception", "abort", "terminate", "invalid-parameter" or "pure-call". */
  kind: 'signal' | 'exception' | 'abort' | 'terminate' | 'invalid-parameter' | 'pure-call';
}

declare global {
  interface Window {
    readonly quorvane?: QuorvaneApi;
  }
  interface Navigator {
    readonly serial: QuorvaneSerial;
  }
  // eslint-disable-next-line no-var
  var quorvane: QuorvaneApi | undefined;
}
