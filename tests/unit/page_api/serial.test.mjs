// The serial member of the page API (navigator.serial) over a fake transport: what it sends for
// Web Serial's calls, and how device bytes reach a reader with back-pressure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const script = execFileSync(process.env.QUORVANE_PAGE_API_DUMP, ['globalThis.__transport'], { encoding: 'utf8' });
const { registered } = JSON.parse(execFileSync(process.env.QUORVANE_COMMAND_LIST, { encoding: 'utf8' }));

// A page whose host answers every call with `answers[cmd]` (a function of the args) and records it.
function page(answers, protocol = 'https:') {
  const sent = [];
  const listeners = {};
  const transport = {
    send(text) {
      const m = JSON.parse(text);
      sent.push(m);
      if (m.cmd === 'plugin:event|listen') listeners[m.args.event] = m.args.listener;
      const answer = m.cmd in answers ? answers[m.cmd](m.args) : null;
      queueMicrotask(() => transport.receive(JSON.stringify(
        answer instanceof Error ? { id: m.id, ok: false, error: answer.message } : { id: m.id, ok: true, value: answer })));
    },
  };
  const context = vm.createContext({
    __transport: transport, setTimeout, queueMicrotask, console, EventTarget, Event, ReadableStream, WritableStream,
    DOMException, location: { protocol }, navigator: {},
  });
  vm.runInContext('globalThis.window = globalThis;', context);
  vm.runInContext(script, context);
  const emit = (event, payload) => transport.receive(JSON.stringify({ event, listener: listeners[event], payload }));
  return { w: context, sent, emit, calls: (cmd) => sent.filter((m) => m.cmd === cmd).map((m) => m.args) };
}

const record = { id: 'usb-0403-6001-A9XK3', path: '/dev/ttyUSB0', connected: true,
                 usb: { vendor_id: 0x0403, product_id: 0x6001, serial: 'A9XK3', manufacturer: 'FTDI', product: 'FT232R' } };
const tick = () => new Promise((r) => setTimeout(r, 0));

test('navigator.serial is the page API serial object on https pages only', () => {
  const https = page({});
  assert.equal(https.w.navigator.serial, https.w.quorvane.serial);
  assert.equal(page({}, 'http:').w.navigator.serial, undefined);
});

test('open sends the settings by their command names, and every command sent is registered', async () => {
  const p = page({ serial_ports: () => [record], serial_open: () => ({ handle: 7 }) });
  const [port] = await p.w.navigator.serial.getPorts();
  assert.deepEqual({ ...port.getInfo() }, { usbVendorId: 0x0403, usbProductId: 0x6001 });
  assert.equal((await p.w.navigator.serial.getPorts())[0], port);
  await port.open({ baudRate: 19200, dataBits: 8, stopBits: 2, parity: 'none', flowControl: 'hardware', bufferSize: 4096 });
  assert.deepEqual(p.calls('serial_open'), [{ baud_rate: 19200, data_bits: 8, stop_bits: 2, parity: 'none',
                                              flow_control: 'hardware', buffer_size: 4096, id: record.id }]);
  await assert.rejects(port.open({ baudRate: 9600 }), (e) => e.name === 'InvalidStateError');
  const writer = port.writable.getWriter();
  await writer.write(new Uint8Array([0, 255, 10]));
  assert.deepEqual(p.calls('serial_write'), [{ handle: 7, data: 'AP8K' }]);
  await port.setSignals({ dataTerminalReady: true });
  writer.releaseLock();
  await port.close();
  assert.deepEqual(p.calls('serial_close'), [{ handle: 7 }]);
  for (const m of p.sent) assert.ok(m.cmd in registered || m.cmd.startsWith('plugin:event|'), m.cmd + ' is not registered');
});

test('bytes reach the reader in order and each read is acknowledged only once it is taken', async () => {
  const p = page({ serial_ports: () => [record], serial_open: () => ({ handle: 3 }) });
  const [port] = await p.w.navigator.serial.getPorts();
  await port.open({ baudRate: 9600 });
  p.emit('serial-data', { handle: 3, data: 'AAEC' });
  p.emit('serial-data', { handle: 3, data: '/w==' });
  p.emit('serial-data', { handle: 99, data: 'AAAA' });  // another port's
  await tick();
  assert.deepEqual(p.calls('serial_ack'), [], 'nothing is acknowledged before the page reads');
  const reader = port.readable.getReader();
  assert.deepEqual([...(await reader.read()).value], [0, 1, 2]);
  assert.deepEqual(p.calls('serial_ack'), [{ handle: 3, bytes: 3 }]);
  assert.deepEqual([...(await reader.read()).value], [255]);
  const pending = reader.read();
  p.emit('serial-data', { handle: 3, data: 'Kg==' });
  assert.deepEqual([...(await pending).value], [42]);
  assert.deepEqual(p.calls('serial_ack').map((a) => a.bytes), [3, 1, 1]);

  const next = reader.read();
  p.emit('serial-closed', { handle: 3, reason: 'disconnected' });
  await assert.rejects(next, (e) => e.name === 'NetworkError');
  assert.equal(port.readable, null);
});

test('connect and disconnect reach the port and navigator.serial; refusals come through as texts', async () => {
  const p = page({ serial_ports: () => [record], serial_request: (args) => (args.filters[0].usb_vendor_id === 1 ? new Error('No serial port allowed on this till matches the filters.') : record),
                   serial_open: () => new Error('The serial port "x" is already open.') });
  const [port] = await p.w.navigator.serial.getPorts();
  const seen = [];
  p.w.navigator.serial.addEventListener('disconnect', (e) => seen.push('serial ' + e.type + ' ' + (e.target === port)));
  port.ondisconnect = (e) => seen.push('port ' + e.type);
  p.emit('serial-disconnected', { id: record.id });
  assert.deepEqual(seen, ['port disconnect', 'serial disconnect true']);
  assert.equal(port.connected, false);
  assert.equal(await p.w.navigator.serial.requestPort({ filters: [{ usbVendorId: 0x0403 }] }), port);
  assert.deepEqual(p.calls('serial_request')[0], { filters: [{ usb_vendor_id: 0x0403 }] });
  await assert.rejects(p.w.navigator.serial.requestPort({ filters: [{ usbVendorId: 1 }] }), (e) => e.name === 'NotFoundError');
  await assert.rejects(port.open({ baudRate: 9600 }), (e) => e.message === 'The serial port "x" is already open.');
});
