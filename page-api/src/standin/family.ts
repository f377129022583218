// What every command family of the stand-in gives the shell: its commands by full name, each
// answering a JSON value or throwing a CallError with the program's text.
import type { Args, Json } from './arguments.js';

export interface CallContext {
  /** The calling page's origin, "scheme://host[:port]" or "local". */
  origin: string;
}

export type Handler = (args: Args, context: CallContext) => Json | Promise<Json>;

export interface Family {
  /** The rule-record permission that admits the family's commands. */
  permission: string;
  /** Whether the shell's own local page may use them, as the program's capabilities say. */
  localPage: boolean;
  commands: Record<string, Handler>;
}

/** Sends an event to the page's listeners of that event. */
export type Emit = (event: string, payload: Json) => void;
