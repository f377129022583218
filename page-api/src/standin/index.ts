// An in-memory stand-in of the quorvane shell for tests that run outside it. The page sees the
// program's own page-API script (the same window.quorvane); behind it each command family is a
// scriptable fake that answers with the program's results and error texts.
import type { QuorvaneApi } from '../quorvane.js';
import { type Args, CallError, type Json } from './arguments.js';
import { appFamily, type AppFacts, defaultFacts, webviewFamily, windowFamily } from './app.js';
import { decodeBase64 } from './base64.js';
import { Events } from './events.js';
import type { Family, Handler } from './family.js';
import { Journal } from './journal.js';
import { Net } from './net.js';
import { pageScript } from './page_script.js';
import { Printers } from './printers.js';
import { Serial } from './serial.js';
import { Updater } from './updater.js';

export type { FakePrinter, FakeJob } from './printers.js';
export type { FakeSerialPort } from './serial.js';
export type { FakeNetDevice } from './net.js';
export type { AppFacts } from './app.js';
export { Printers, Journal, Serial, Net, Updater, Events };

export interface StandinOptions {
  /**
   * The calling page's origin, as the shell's access rules see it (default: the hosted
   * application's, "https://pos.quorvane.app"); "local" is the shell's own local page.
   */
  origin?: string;
  /** The application host and the vendor domain of the build (default pos.quorvane.app, quorvane.app). */
  appHost?: string;
  vendorDomain?: string;
  /** Milliseconds since 1970, for the journal's times and the update lease (default Date.now). */
  now?: () => number;
  app?: Partial<AppFacts>;
}

/** One call as the shell received it. */
export interface StandinCall {
  command: string;
  args: Json | Uint8Array;
  ok: boolean;
  answer: Json | string;
}

export const refusalText = (command: string) => `Command ${command} not allowed by ACL`;

export class Standin {
  readonly events: Events;
  readonly printers: Printers;
  readonly journal: Journal;
  readonly serial: Serial;
  readonly net: Net;
  readonly updater: Updater;
  /** Every call the page made, in order, with its answer. */
  readonly calls: StandinCall[] = [];
  origin: string;
  private readonly appHost: string;
  private readonly vendorDomain: string;
  private readonly families: Family[];
  private readonly denied = new Set<string>();
  private receive: ((text: string) => void) | undefined;
  private page!: QuorvaneApi;

  constructor(options: StandinOptions = {}) {
    const now = options.now ?? Date.now;
    this.origin = options.origin ?? 'https://pos.quorvane.app';
    this.appHost = options.appHost ?? 'pos.quorvane.app';
    this.vendorDomain = options.vendorDomain ?? 'quorvane.app';
    const emit = (event: string, payload: Json) => this.events.emit(event, payload);
    this.events = new Events((event, listener, payload) => this.receive?.(JSON.stringify({ event, listener, payload })));
    this.printers = new Printers(emit);
    this.journal = new Journal(now);
    this.serial = new Serial(emit);
    this.net = new Net(emit);
    this.updater = new Updater(emit, now);
    const facts = { ...defaultFacts, ...options.app };
    this.families = [this.events.family(), appFamily(facts), windowFamily(facts), webviewFamily(), this.printers.family(),
                     this.journal.family(), this.serial.family(), this.net.family(), this.updater.family()];
    this.load();
  }

  /** window.quorvane as the page sees it. */
  get api(): QuorvaneApi {
    return this.page;
  }

  /** Makes every call of `command` fail with the ACL's refusal, as for a page the rules leave out. */
  deny(command: string): void {
    this.denied.add(command);
  }

  /** Every command the stand-in answers, sorted. */
  commands(): string[] {
    return this.families.flatMap((f) => Object.keys(f.commands)).sort();
  }

  /**
   * The page's document is replaced (a reload or a navigation): its device handles close and are
   * refused from now on, its update hold ends, its listeners go, and `api` is a new page's.
   */
  reload(): QuorvaneApi {
    this.serial.documentGone();
    this.net.documentGone();
    this.updater.documentGone();
    this.load();
    return this.page;
  }

  /** Puts `api` on globalThis (and window, where there is one) as window.quorvane; returns the undo. */
  install(target: object = globalThis): () => void {
    const holders = [target, (target as { window?: object }).window].filter((t): t is object => !!t && typeof t === 'object');
    for (const holder of new Set(holders)) {
      Object.defineProperty(holder, 'quorvane', { value: this.page, configurable: true, enumerable: true, writable: false });
    }
    return () => {
      for (const holder of new Set(holders)) delete (holder as { quorvane?: unknown }).quorvane;
    };
  }

  private hostedOrigin(origin: string): boolean {
    if (origin === `https://${this.appHost}`) return true;
    const match = /^https:\/\/([^/:]+)$/.exec(origin);
    return !!match && match[1].endsWith(`.${this.vendorDomain}`);
  }

  private handlerFor(command: string): Handler | undefined {
    if (this.denied.has(command)) return undefined;
    for (const family of this.families) {
      const handler = family.commands[command];
      if (!handler) continue;
      if (this.hostedOrigin(this.origin) || (this.origin === 'local' && family.localPage)) return handler;
    }
    return undefined;
  }

  private load(): void {
    const transport = {
      send: (text: string) => this.dispatch(text),
      receive: undefined as ((text: string) => void) | undefined,
    };
    const page: { quorvane?: QuorvaneApi } = {};
    // The program's script, run as the shell runs it: a window of its own, no https location.
    new Function('window', 'transport', 'location', 'navigator', pageScript)(page, transport, undefined, undefined);
    this.page = page.quorvane as QuorvaneApi;
    this.receive = (text) => transport.receive?.(text);
  }

  private dispatch(text: string): void {
    const message = JSON.parse(text) as { id: number; cmd: string; args?: Json; bytes?: string };
    const args: Args = message.bytes !== undefined ? (decodeBase64(message.bytes) ?? new Uint8Array())
      : (message.args as Args) ?? {};
    const reply = (ok: boolean, answer: Json | string) => {
      this.calls.push({ command: message.cmd, args, ok, answer });
      const receive = this.receive;
      // Answers come later than the call, as they do from the program.
      setTimeout(() => receive?.(JSON.stringify(ok ? { id: message.id, ok, value: answer } : { id: message.id, ok, error: answer })), 0);
    };
    const handler = this.handlerFor(message.cmd);
    if (!handler) return reply(false, refusalText(message.cmd));
    Promise.resolve()
      .then(() => handler(args, { origin: this.origin }))
      .then((value) => reply(true, value === undefined ? null : value),
            (error) => reply(false, error instanceof CallError ? error.text : `Command ${message.cmd} failed: ${String(error)}`));
  }
}

/** A stand-in shell; `install()` it to give code under test window.quorvane. */
export function createStandin(options?: StandinOptions): Standin {
  return new Standin(options);
}
