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
}

/** A job as job_status reports it; "unknown" once the spooler no longer knows the job. */
export interface QuorvaneJobStatus {
  state: 'pending' | 'held' | 'printing' | 'completed' | 'failed' | 'cancelled' | 'unknown';
  reasons: QuorvanePrinterReason[];
}

export interface QuorvanePrintJobArgs {
  printer: string;
  /** The job's bytes in standard Base64 (any byte value 0x00 to 0xFF). */
  data: string;
  /** "raw": the bytes go to the printer unchanged; "pdf": a PDF document. */
  kind: 'raw' | 'pdf';
  /** A whole number from 1 to 99 (default 1). */
  copies?: number | null;
  /** PDF jobs only (default "noscale"). */
  fit?: 'noscale' | 'shrink' | 'fit' | null;
  /** The job's name in the queue (default "quorvane receipt" or "quorvane label"). */
  title?: string | null;
}

/** The updater's state, as status() reports it. */
export interface QuorvaneUpdateStatus {
  state: 'idle' | 'checking' | 'downloading' | 'ready' | 'installing';
  version: string | null;
  notes: string | null;
  /** RFC 3339 (UTC): when a ready update installs at the latest, whatever holds it. */
  deadline: string | null;
  held: boolean;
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

export interface QuorvaneApi {
  /** Lists the names of the installed printers. */
  invoke(command: 'list_printers', args?: Record<string, unknown>): Promise<string[]>;
  /** Sends `data` to the printer as one raw job (a receipt). */
  invoke(command: 'print_raw', args: { printer: string; data: string }): Promise<null>;
  /** Prints a PDF label given as standard Base64. */
  invoke(command: 'print_pdf', args: { printer: string; base64: string }): Promise<null>;
  /** Prints exact bytes (raw) or a PDF; resolves with the spooler's job id, or null where there is none. */
  invoke(command: 'print_job', args: QuorvanePrintJobArgs): Promise<{ job: number | null }>;
  /** The state of every printer, or of the one named. */
  invoke(command: 'printer_status', args?: { printer?: string | null }): Promise<QuorvanePrinterStatus[]>;
  /** The state of a job that print_job started. */
  invoke(command: 'job_status', args: { printer: string; job: number }): Promise<QuorvaneJobStatus>;
  invoke(command: 'plugin:updater|hold', args: { reason: string; seconds: number }): Promise<{ until: string }>;
  invoke(command: 'plugin:updater|release', args?: Record<string, unknown>): Promise<null>;
  invoke(command: 'plugin:updater|status', args?: Record<string, unknown>): Promise<QuorvaneUpdateStatus>;
  invoke(command: 'plugin:updater|install_now', args?: Record<string, unknown>): Promise<null>;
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
}

declare global {
  interface Window {
    readonly quorvane?: QuorvaneApi;
  }
  // eslint-disable-next-line no-var
  var quorvane: QuorvaneApi | undefined;
}
