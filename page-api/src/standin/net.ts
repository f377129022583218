// Sockets to the shop's network devices (payment terminals, network scales, kitchen displays):
// devices on listed addresses that a test scripts, and the refusal for everything else.
import { type Args, type Json, fail, isObject } from './arguments.js';
import { decodeBase64, encodeBase64 } from './base64.js';
import type { Emit, Family } from './family.js';
import { Handles } from './handles.js';

export const maxSocketsPerDocument = 16;

/** A device on the shop's network that the page may reach. */
export interface FakeNetDevice {
  host: string;
  port: number;
  protocol?: 'tcp' | 'udp';
  /** The address the host name resolves to (default: the host itself). */
  address?: string;
  /** Answers each send; what it returns goes back to the page as "net-data". */
  reply?: (bytes: Uint8Array) => Uint8Array | string | void;
  /** A connection that fails with this text (a terminal that is switched off). */
  refuse?: string;
}

interface Socket {
  device: FakeNetDevice;
  sent: Uint8Array[];
}

const unreachable = (host: string, port: Json) => `The address ${host}:${port} is not a device this till may reach.`;

export class Net {
  private readonly devices: FakeNetDevice[] = [];
  private readonly handles = new Handles<Socket>('net_connect', 'socket');

  constructor(private readonly emit: Emit) {}

  /** Lists a device, as the NetworkDevices policy would, and puts it on the network. */
  add(device: FakeNetDevice): void {
    this.devices.push({ protocol: 'tcp', ...device });
  }

  /** The device sends bytes on every open socket to it. */
  receive(host: string, port: number, bytes: Uint8Array | string): void {
    const data = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes;
    for (const [handle] of this.to(host, port)) this.emit('net-data', { handle, data: encodeBase64(data) });
  }

  /** The device closes or resets its end: the page hears "net-closed" with the reason. */
  hangUp(host: string, port: number, reason = 'closed by the device'): void {
    for (const [handle] of this.to(host, port)) {
      this.handles.remove(handle);
      this.emit('net-closed', { handle, reason });
    }
  }

  /** Everything the page sent to the device, joined. */
  sent(host: string, port: number): Uint8Array {
    const chunks = this.to(host, port).flatMap(([, socket]) => socket.sent);
    const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const chunk of chunks) { out.set(chunk, at); at += chunk.length; }
    return out;
  }

  /** How many sockets the page holds open. */
  get open(): number {
    return this.handles.size;
  }

  documentGone(): void {
    this.handles.documentGone();
  }

  private to(host: string, port: number): [number, Socket][] {
    return this.handles.entries().filter(([, s]) => s.device.host === host && s.device.port === port);
  }

  family(): Family {
    return {
      permission: 'allow-network-devices',
      localPage: false,
      commands: {
        net_connect: (args) => {
          if (!isObject(args)) fail('The arguments of net_connect must be an object.');
          const fields = args;
          const { host, port } = fields;
          if (typeof host !== 'string' || host === '') fail('The argument host must be a host name or an address.');
          if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) {
            fail('The argument port must be a whole number from 1 to 65535.');
          }
          const protocol = fields.protocol ?? 'tcp';
          if (protocol !== 'tcp' && protocol !== 'udp') fail('The argument protocol must be "tcp" or "udp".');
          const timeout = fields.timeout_ms ?? 5000;
          if (typeof timeout !== 'number' || !Number.isInteger(timeout) || timeout < 1 || timeout > 30000) {
            fail('The argument timeout_ms must be a whole number of milliseconds from 1 to 30000.');
          }
          const device = this.devices.find((d) => d.host === host && d.port === port && d.protocol === protocol);
          if (!device) fail(unreachable(host, port));
          if (this.handles.size >= maxSocketsPerDocument) {
            fail(`A page may have at most ${maxSocketsPerDocument} network sockets open; close one first.`);
          }
          if (device.refuse) fail(device.refuse);
          const handle = this.handles.add({ device, sent: [] });
          return { handle, remote_address: device.address ?? host, remote_port: port };
        },
        net_send: (args) => {
          const { handle, device: socket } = this.handles.take(args);
          const data = isObject(args) ? args.data : undefined;
          const bytes = typeof data === 'string' ? decodeBase64(data) : undefined;
          if (!bytes) fail('The argument data must be Base64.');
          socket.sent.push(bytes);
          const answer = socket.device.reply?.(bytes);
          if (answer !== undefined) {
            const out = typeof answer === 'string' ? new TextEncoder().encode(answer) : answer;
            // The answer arrives after the send's own reply, as it would over a wire.
            queueMicrotask(() => this.emit('net-data', { handle, data: encodeBase64(out) }));
          }
          return null;
        },
        net_ack: (args) => {
          this.handles.take(args);
          const bytes = isObject(args) ? args.bytes : undefined;
          if (typeof bytes !== 'number' || !Number.isInteger(bytes) || bytes < 0) {
            fail('The argument bytes must be the number of bytes the page has read.');
          }
          return null;
        },
        net_close: (args) => {
          const { handle } = this.handles.take(args);
          this.handles.remove(handle);
          return null;
        },
      },
    };
  }
}
