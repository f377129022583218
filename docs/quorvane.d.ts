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

export interface QuorvaneApi {
  /** Lists the names of the installed printers. */
  invoke(command: 'list_printers', args?: Record<string, unknown>): Promise<string[]>;
  /** Sends `data` to the printer as one raw job (a receipt). */
  invoke(command: 'print_raw', args: { printer: string; data: string }): Promise<null>;
  /** Prints a PDF label given as standard Base64. */
  invoke(command: 'print_pdf', args: { printer: string; base64: string }): Promise<null>;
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
  };
}

declare global {
  interface Window {
    readonly quorvane?: QuorvaneApi;
  }
  // eslint-disable-next-line no-var
  var quorvane: QuorvaneApi | undefined;
}
