// The event area: the page's listeners, and events sent to them from the test.
import { type Args, type Json, fail, isObject } from './arguments.js';
import type { Family } from './family.js';

const badName = 'Invalid event name: it must be a non-empty text of letters, digits, "-", "/", ":" and "_".';

export class Events {
  private readonly listeners = new Map<number, string>();  // listener id -> event
  /** Every event the page emitted (emit and emitTo), in order. */
  readonly emitted: { event: string; payload: Json; target: string | null }[] = [];

  constructor(private readonly deliver: (event: string, listener: number, payload: Json) => void) {}

  /** Sends `event` to every listener of it, in the order they were registered. */
  emit(event: string, payload: Json = null): void {
    for (const [listener, name] of [...this.listeners]) if (name === event) this.deliver(event, listener, payload);
  }

  /** How many listeners the page holds for `event`. */
  listening(event: string): number {
    return [...this.listeners.values()].filter((name) => name === event).length;
  }

  family(): Family {
    const operation = (name: string) => (args: Args): Json => {
      const fields = isObject(args) ? args : {};
      const event = fields.event;
      if (typeof event !== 'string' || !/^[A-Za-z0-9\-/:_]+$/.test(event)) fail(badName);
      if (name === 'listen' || name === 'unlisten') {
        const listener = fields.listener;
        if (typeof listener !== 'number' || !Number.isInteger(listener)) fail('Invalid event listener: it must be an integer.');
        if (name === 'unlisten') {
          this.listeners.delete(listener);
          return null;
        }
        this.listeners.set(listener, event);
        return listener;
      }
      const payload = fields.payload === undefined ? null : fields.payload;
      if (name === 'emit') {
        this.emitted.push({ event, payload, target: null });
        this.emit(event, payload);
        return null;
      }
      let target = fields.target;
      if (isObject(target as Args) && typeof (target as { label?: Json }).label === 'string') {
        target = (target as { label: string }).label;
      }
      if (typeof target !== 'string' || target === '') fail('Invalid event target: it must name a window.');
      this.emitted.push({ event, payload, target });
      if (target === 'main') this.emit(event, payload);
      return null;
    };
    return {
      permission: 'core:event:default',
      localPage: true,
      commands: Object.fromEntries(['listen', 'unlisten', 'emit', 'emit_to'].map((n) => [`plugin:event|${n}`, operation(n)])),
    };
  }
}
