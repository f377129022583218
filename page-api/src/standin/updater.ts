// The update lease: a page holds a ready update back while a sale is open.
import type { QuorvaneUpdateStatus } from '../quorvane.js';
import { type Json, fail, isObject } from './arguments.js';
import type { Emit, Family } from './family.js';

const rfc3339 = (ms: number) => new Date(Math.floor(ms / 1000) * 1000).toISOString().replace('.000Z', 'Z');

export class Updater {
  private ready: { version: string; notes: string | null; deadline: number } | null = null;
  private lease: { reason: string; until: number } | null = null;
  /** True once the page asked for the ready update to install. */
  installed = false;
  /** What status() answers as "managed": an administrator's policy decides updates. */
  managed = false;

  constructor(private readonly emit: Emit, private readonly now: () => number) {}

  /** An update has been downloaded and verified; the page hears "update-ready". */
  offer(version: string, options: { notes?: string | null; installWithinMinutes?: number } = {}): void {
    const deadline = this.now() + (options.installWithinMinutes ?? 1440) * 60_000;
    this.ready = { version, notes: options.notes ?? null, deadline };
    this.emit('update-ready', { version, notes: this.ready.notes, deadline: rfc3339(deadline) });
  }

  /** The reason of the page's hold while it lasts. */
  get heldBy(): string | null {
    return this.lease && this.lease.until > this.now() ? this.lease.reason : null;
  }

  documentGone(): void {
    this.lease = null;
  }

  status(): QuorvaneUpdateStatus {
    const state = this.installed ? 'installing' : this.ready ? 'ready' : 'idle';
    return {
      state, version: this.ready?.version ?? null, notes: this.ready?.notes ?? null,
      deadline: this.ready ? rfc3339(this.ready.deadline) : null, held: this.heldBy !== null, managed: this.managed,
    };
  }

  family(): Family {
    return {
      permission: 'allow-update-control',
      localPage: false,
      commands: {
        'plugin:updater|hold': (args) => {
          if (!isObject(args)) fail('The hold needs an object with "reason" and "seconds".');
          const { reason, seconds } = args;
          if (typeof reason !== 'string') fail('The hold needs "reason", a text of at most 200 characters.');
          if (typeof seconds !== 'number' || !Number.isInteger(seconds)) fail('The hold must last from 1 to 600 seconds.');
          if (seconds < 1 || seconds > 600) fail('The hold must last from 1 to 600 seconds.');
          if ([...reason].length > 200) fail("The hold's reason is longer than 200 characters.");
          const until = this.now() + seconds * 1000;
          this.lease = { reason, until };
          return { until: rfc3339(until) };
        },
        'plugin:updater|release': () => {
          this.lease = null;
          return null;
        },
        'plugin:updater|status': () => this.status() as unknown as Json,
        'plugin:updater|install_now': () => {
          if (!this.ready) fail('No update is ready to install.');
          this.installed = true;
          return null;
        },
      },
    };
  }
}
