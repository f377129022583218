// Reading a call's arguments with the program's own rules and texts, so a page's mistakes fail
// in a test exactly as they fail at the till.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = { [key: string]: Json } | Uint8Array;

/** A failed call: the one error text the page's promise rejects with. */
export class CallError {
  constructor(readonly text: string) {}
}

export function fail(text: string): never {
  throw new CallError(text);
}

export function argumentError(command: string, key: string, reason: string): never {
  fail(`invalid args \`${key}\` for command \`${command}\`: ${reason}`);
}

// The short form the program gives a JSON value in an argument text.
export function describe(value: Json): string {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return `boolean \`${value}\``;
  if (typeof value === 'number') {
    if (Number.isInteger(value)) return `integer \`${value}\``;
    return `floating point \`${value}\``;
  }
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
  if (Array.isArray(value)) return 'sequence';
  return 'map';
}

/** The value under `key`; undefined when it is absent (or null and optional). */
export function find(command: string, args: Args, key: string, optional: boolean): Json | undefined {
  if (args instanceof Uint8Array) {
    argumentError(command, key, `command ${command} expected a value for key ${key} but the IPC call used a bytes payload`);
  }
  if (Object.prototype.hasOwnProperty.call(args, key)) {
    const value = args[key] as Json;
    if (!(optional && value === null)) return value;
    return undefined;
  }
  if (optional) return undefined;
  argumentError(command, key, `command ${command} missing required key ${key}`);
}

export function takeString(command: string, args: Args, key: string, optional = false): string | undefined {
  const value = find(command, args, key, optional);
  if (value === undefined) return undefined;
  if (typeof value !== 'string') argumentError(command, key, `invalid type: ${describe(value)}, expected a string`);
  return value;
}

export function takeWholeNumber(command: string, args: Args, key: string, optional: boolean, low: number,
                                high: number, expected: string): number | undefined {
  const value = find(command, args, key, optional);
  if (value === undefined) return undefined;
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    argumentError(command, key, `invalid type: ${describe(value)}, expected ${expected}`);
  }
  if (value < low || value > high) argumentError(command, key, `invalid value: ${describe(value)}, expected ${expected}`);
  return value;
}

// One of a fixed set of words, named in the program's form for an unknown word.
export function takeWord<W extends string>(command: string, args: Args, key: string, optional: boolean,
                                           words: readonly W[]): W | undefined {
  const text = takeString(command, args, key, optional);
  if (text === undefined) return undefined;
  if ((words as readonly string[]).includes(text)) return text as W;
  let expected: string;
  if (words.length === 1) expected = `\`${words[0]}\``;
  else if (words.length === 2) expected = `\`${words[0]}\` or \`${words[1]}\``;
  else expected = 'one of ' + words.map((w) => `\`${w}\``).join(', ');
  argumentError(command, key, `unknown variant \`${text}\`, expected ${expected}`);
}

export function takeBoolean(command: string, args: Args, key: string): boolean | undefined {
  const value = find(command, args, key, true);
  if (value === undefined) return undefined;
  if (typeof value !== 'boolean') argumentError(command, key, `invalid type: ${describe(value)}, expected a boolean`);
  return value;
}

export function isObject(args: Args): args is { [key: string]: Json } {
  return !(args instanceof Uint8Array) && typeof args === 'object' && args !== null && !Array.isArray(args);
}
