// Device handles, as the program's stream piece gives them: numbered from 1, owned by the page's
// document, refused once that document has been replaced.
import { type Args, fail } from './arguments.js';

export class Handles<T> {
  private readonly open = new Map<number, T>();
  private readonly earlier = new Set<number>();
  private next = 1;

  add(device: T): number {
    const handle = this.next++;
    this.open.set(handle, device);
    return handle;
  }

  constructor(
    private readonly opener = 'serial_open',
    private readonly kind = 'device',
  ) {}

  take(args: Args): { handle: number; device: T } {
    const value = args instanceof Uint8Array ? undefined : args.handle;
    if (typeof value !== 'number' || !Number.isInteger(value) || value <= 0) {
      fail(`The argument handle must be a ${this.kind} handle that ${this.opener} answered.`);
    }
    const device = this.open.get(value);
    if (device !== undefined) return { handle: value, device };
    if (this.earlier.has(value)) {
      fail(`The device handle ${value} belonged to a document that was replaced or reloaded; open the device again.`);
    }
    fail(`There is no open device handle ${value}.`);
  }

  remove(handle: number): T | undefined {
    const device = this.open.get(handle);
    this.open.delete(handle);
    return device;
  }

  /** The page's document went: its handles close and are refused from now on. */
  documentGone(): T[] {
    const gone = [...this.open.entries()];
    for (const [handle] of gone) this.earlier.add(handle);
    this.open.clear();
    return gone.map(([, device]) => device);
  }

  entries(): [number, T][] {
    return [...this.open.entries()];
  }

  get size(): number {
    return this.open.size;
  }
}
