// Serial ports and the scales on them, as scriptable devices.
import type { QuorvaneScaleReading, QuorvaneSerialPortRecord } from '../quorvane.js';
import { type Args, type Json, fail, isObject } from './arguments.js';
import { decodeBase64, encodeBase64 } from './base64.js';
import type { Emit, Family } from './family.js';
import { Handles } from './handles.js';

export interface FakeSerialPort {
  id: string;
  path?: string;
  usb?: QuorvaneSerialPortRecord['usb'];
  /** On a managed till (`managed`), false: the SerialPorts policy leaves the port out. */
  allowed?: boolean;
  /** What the next scale_read answers; a text is the error it fails with. */
  scale?: QuorvaneScaleReading | string;
}

interface OpenPort {
  id: string;
  settings: Record<string, Json>;
  /** Bytes the page wrote, in order. */
  written: Uint8Array[];
  signals: { clear_to_send: boolean; data_set_ready: boolean; data_carrier_detect: boolean; ring_indicator: boolean };
}

const quoted = (id: string) => `"${id}"`;

function rangeText(key: string, range: string): string {
  return `The serial setting ${key} must be ${range}.`;
}

function wholeNumber(value: Json, key: string, low: number, high: number, range: string): number {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < low || value > high) fail(rangeText(key, range));
  return value;
}

function lineSettings(args: Args): Record<string, Json> {
  if (!isObject(args)) fail('The serial settings must be an object.');
  if (args.baud_rate === undefined || args.baud_rate === null) fail('The serial setting baud_rate is required.');
  const out: Record<string, Json> = { baud_rate: wholeNumber(args.baud_rate, 'baud_rate', 1, 4000000, 'a whole number from 1 to 4000000'),
                                      data_bits: 8, stop_bits: 1, parity: 'none', flow_control: 'none', buffer_size: 255 };
  const given = (key: string) => args[key] !== undefined && args[key] !== null;
  if (given('data_bits')) out.data_bits = wholeNumber(args.data_bits, 'data_bits', 7, 8, '7 or 8');
  if (given('stop_bits')) out.stop_bits = wholeNumber(args.stop_bits, 'stop_bits', 1, 2, '1 or 2');
  if (given('parity')) {
    if (!['none', 'even', 'odd'].includes(args.parity as string)) fail(rangeText('parity', '"none", "even" or "odd"'));
    out.parity = args.parity;
  }
  if (given('flow_control')) {
    if (!['none', 'hardware'].includes(args.flow_control as string)) fail(rangeText('flow_control', '"none" or "hardware"'));
    out.flow_control = args.flow_control;
  }
  if (given('buffer_size')) out.buffer_size = wholeNumber(args.buffer_size, 'buffer_size', 1, 16777216, 'a whole number from 1 to 16777216');
  return out;
}

function text(args: Args, key: string): string {
  const value = isObject(args) ? args[key] : undefined;
  if (typeof value !== 'string') fail(`The argument ${key} must be a text.`);
  return value;
}

export class Serial {
  private readonly ports = new Map<string, FakeSerialPort & { connected: boolean }>();
  private readonly handles = new Handles<OpenPort>();
  private readonly chosen = new Set<string>();
  /**
   * True: the till's SerialPorts policy names the ports pages may use (those not `allowed: false`).
   * False (the default, no policy): a page uses the ports the cashier chose for it in serial_request.
   */
  managed = false;
  /** The cashier's choice among the matching ports; undefined: the chooser was closed. */
  choose: (ports: QuorvaneSerialPortRecord[]) => QuorvaneSerialPortRecord | undefined = (ports) => ports[0];

  constructor(private readonly emit: Emit) {}

  /** Plugs a port in (again); the page hears "serial-connected". */
  add(port: FakeSerialPort): void {
    this.ports.set(port.id, { allowed: true, ...port, connected: true });
    this.emit('serial-connected', { id: port.id });
  }

  /** Pulls a port out: its open handle ends with "disconnected". */
  unplug(id: string): void {
    const port = this.ports.get(id);
    if (!port) throw new Error(`the stand-in has no serial port "${id}"`);
    port.connected = false;
    for (const [handle, open] of this.openPorts()) {
      if (open.id !== id) continue;
      this.handles.remove(handle);
      this.emit('serial-closed', { handle, reason: 'disconnected' });
    }
    this.emit('serial-disconnected', { id });
  }

  /** The device sends bytes: they reach the page as "serial-data". */
  receive(id: string, bytes: Uint8Array | string): void {
    const data = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes;
    for (const [handle, open] of this.openPorts()) {
      if (open.id === id) this.emit('serial-data', { handle, data: encodeBase64(data) });
    }
  }

  /** What the page wrote to the port since it was opened, joined. */
  written(id: string): Uint8Array {
    const chunks = this.openPorts().filter(([, open]) => open.id === id).flatMap(([, open]) => open.written);
    const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const chunk of chunks) { out.set(chunk, at); at += chunk.length; }
    return out;
  }

  /** The settings the page opened the port with, or undefined while it is closed. */
  settings(id: string): Record<string, Json> | undefined {
    return this.openPorts().find(([, open]) => open.id === id)?.[1].settings;
  }

  /** The page's document went away (a reload): its ports close. */
  documentGone(): void {
    this.handles.documentGone();
  }

  private openPorts(): [number, OpenPort][] {
    return this.handles.entries();
  }

  private record(port: FakeSerialPort & { connected: boolean }): QuorvaneSerialPortRecord {
    return { id: port.id, path: port.path ?? `/dev/${port.id}`, usb: port.usb ?? null, connected: port.connected };
  }

  family(): Family {
    const allowed = () => [...this.ports.values()].filter((p) => (this.managed ? p.allowed !== false : this.chosen.has(p.id)));
    const matches = (filter: Json, p: FakeSerialPort) => {
      if (!isObject(filter as Args)) return false;
      const { usb_vendor_id: vendor, usb_product_id: product } = filter as Record<string, Json>;
      if (vendor === undefined && product === undefined) return true;
      return !!p.usb && (vendor === undefined || vendor === p.usb.vendor_id) && (product === undefined || product === p.usb.product_id);
    };
    const matching = (args: Args, among: (FakeSerialPort & { connected: boolean })[]) => {
      const filters = isObject(args) && Array.isArray(args.filters) ? args.filters : [];
      return among.filter((p) => p.connected && (filters.length === 0 || filters.some((f) => matches(f, p))));
    };
    const withHandle = (args: Args) => this.handles.take(args);
    return {
      permission: 'allow-serial',
      localPage: false,
      commands: {
        serial_ports: () => allowed().map((p) => this.record(p)) as unknown as Json,
        serial_request: (args) => {
          if (this.managed) {
            const found = matching(args, allowed())[0];
            if (!found) fail('No serial port allowed on this till matches the filters.');
            return this.record(found) as unknown as Json;
          }
          const candidates = matching(args, [...this.ports.values()]).map((p) => this.record(p));
          if (candidates.length === 0) fail('No serial port on this till matches the filters.');
          const picked = this.choose(candidates);
          if (!picked || !candidates.some((c) => c.id === picked.id)) fail('No serial port was chosen.');
          this.chosen.add(picked.id);
          return picked as unknown as Json;
        },
        serial_forget: (args) => {
          if (!this.managed) this.chosen.delete(text(args, 'id'));
          else text(args, 'id');
          return null;
        },
        serial_open: (args) => {
          const id = text(args, 'id');
          const settings = lineSettings(args);
          const port = this.ports.get(id);
          if (!port) fail(`There is no serial port ${quoted(id)}.`);
          if (!allowed().includes(port)) fail(`The serial port ${quoted(id)} is not allowed on this till.`);
          if (!port.connected) fail(`The serial port ${quoted(id)} is not connected.`);
          if (this.openPorts().some(([, open]) => open.id === id)) fail(`The serial port ${quoted(id)} is already open.`);
          const open: OpenPort = { id, settings, written: [],
            signals: { clear_to_send: false, data_set_ready: false, data_carrier_detect: false, ring_indicator: false } };
          const handle = this.handles.add(open);
          return { handle };
        },
        serial_write: (args) => {
          const { device } = withHandle(args);
          const bytes = decodeBase64(text(args, 'data'));
          if (!bytes) fail('The argument data must be Base64.');
          device.written.push(bytes);
          return null;
        },
        serial_ack: (args) => {
          withHandle(args);
          const bytes = isObject(args) ? args.bytes : undefined;
          if (typeof bytes !== 'number' || !Number.isInteger(bytes) || bytes < 0) {
            fail('The argument bytes must be the number of bytes the page has read.');
          }
          return null;
        },
        serial_signals: (args) => {
          withHandle(args);
          for (const key of ['data_terminal_ready', 'request_to_send', 'break']) {
            const value = isObject(args) ? args[key] : undefined;
            if (value !== undefined && value !== null && typeof value !== 'boolean') fail(`The signal ${key} must be true or false.`);
          }
          return null;
        },
        serial_get_signals: (args) => ({ ...withHandle(args).device.signals }),
        serial_close: (args) => {
          const { handle } = withHandle(args);
          this.handles.remove(handle);
          return null;
        },
        scale_read: (args) => {
          const { device } = withHandle(args);
          const fields = isObject(args) ? args : {};
          if (fields.protocol !== 'toledo-8217' && fields.protocol !== 'nci') fail('The argument protocol must be "toledo-8217" or "nci".');
          if (fields.unit !== undefined && fields.unit !== null && !['kg', 'g', 'lb', 'oz'].includes(fields.unit as string)) {
            fail('The argument unit must be "kg", "g", "lb" or "oz".');
          }
          if (fields.decimals !== undefined && fields.decimals !== null
              && !(typeof fields.decimals === 'number' && Number.isInteger(fields.decimals) && fields.decimals >= 0 && fields.decimals <= 6)) {
            fail('The argument decimals must be a whole number from 0 to 6.');
          }
          const scale = this.ports.get(device.id)?.scale;
          if (scale === undefined) fail(`The scale on ${quoted(device.id)} did not answer within 2 seconds.`);
          if (typeof scale === 'string') fail(scale);
          return { ...scale } as unknown as Json;
        },
      },
    };
  }
}
