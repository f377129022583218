// The wrapper over the stand-in, as a hosted application's unit test would use them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as wrapper from '../dist/index.js';
import { createStandin } from '../dist/standin.js';

const reason = (promise) => promise.then((v) => assert.fail(`expected a rejection, got ${JSON.stringify(v)}`), (r) => r);
const tick = () => new Promise((r) => setTimeout(r, 5));

function installed(options) {
  const shell = createStandin(options);
  const undo = shell.install();
  test.after?.(undo);
  return { shell, undo };
}

test('outside the shell every call rejects with the absence text; the CommonJS build is the same API', async () => {
  assert.equal(wrapper.available(), false);
  assert.equal(await reason(wrapper.printers.list()), wrapper.absentText);
  const cjs = createRequire(import.meta.url)('../dist/index.cjs');
  assert.deepEqual(Object.keys(cjs).sort(), Object.keys(wrapper).sort());
  const { createStandin: fromCjs } = createRequire(import.meta.url)('../dist/standin.cjs');
  assert.equal(typeof fromCjs, 'function');
});

test('printing: jobs, the printer texts and a printer that runs out of paper', async () => {
  const { shell, undo } = installed();
  try {
    shell.printers.add({ name: 'Receipt', id: 'usb:EPSON/TM-T20/X1', id_kind: 'device', connection: 'usb' });
    const changes = [];
    await wrapper.printers.onChange((list) => changes.push(list.map((p) => p.state)));
    assert.deepEqual(await wrapper.printers.list(), ['Receipt']);
    assert.deepEqual(await wrapper.printers.print({ printer: 'Receipt', kind: 'raw', data: new Uint8Array([0x1b, 0x40, 0, 255]) }), { job: 1 });
    assert.deepEqual([...shell.printers.jobs[0].data], [0x1b, 0x40, 0, 255]);
    assert.deepEqual(await wrapper.printers.print({ printer_id: 'usb:EPSON/TM-T20/X1', kind: 'raw', data: 'AA==' }), { job: 2 });

    shell.printers.set('Receipt', { state: 'error', reasons: ['paper-out'] });
    await tick();
    assert.deepEqual(changes.at(-1), ['error']);
    const [status] = await wrapper.printers.status('Receipt');
    assert.deepEqual([status.state, status.reasons], ['error', ['paper-out']]);

    shell.printers.jobEnd = 'aborted';
    const waited = await wrapper.printers.printAndWait({ printer: 'Receipt', kind: 'raw', data: 'AA==' });
    assert.deepEqual([waited.state, (await wrapper.printers.jobStatus('Receipt', waited.job)).state], ['aborted', 'failed']);

    const cases = [
      [{ printer: ' ', kind: 'raw', data: 'AA==' }, 'No printer selected.'],
      [{ printer: 'Nope', kind: 'raw', data: 'AA==' }, 'Could not open printer "Nope".'],
      [{ printer: 'Receipt', kind: 'raw', data: 'A' }, 'Invalid receipt data.'],
      [{ printer: 'Receipt', kind: 'pdf', data: '!!' }, 'Invalid PDF data.'],
      [{ printer: 'Receipt', kind: 'zpl', data: 'AA==' }, 'invalid args `kind` for command `print_job`: unknown variant `zpl`, expected one of `raw`, `pdf`, `image`, `html`'],
      [{ printer: 'Receipt', kind: 'raw', data: 'AA==', copies: 100 }, 'invalid args `copies` for command `print_job`: invalid value: integer `100`, expected a whole number from 1 to 99'],
      [{ printer: 'Receipt', kind: 'raw', data: 'AA==', fit: 'fit' }, 'invalid args `fit` for command `print_job`: fit applies to kind `pdf` only'],
      [{ printer: 'Receipt', kind: 'raw', data: 'AA==', paper: { width_dots: 576 } }, 'invalid args `paper` for command `print_job`: paper applies to kinds `image` and `html` only'],
      [{ printer: 'Receipt', kind: 'html', html: '<p>1</p>', data: 'AA==' }, 'invalid args `data` for command `print_job`: kind `html` takes its document in `html`, not in `data`'],
      [{ printer: 'Receipt', kind: 'raw', data: 'AA==', wait_seconds: 5 }, 'invalid args `wait_seconds` for command `print_job`: wait_seconds applies with `wait: true` only'],
      [{ printer_id: 'gone', kind: 'raw', data: 'AA==' }, 'No printer has the id "gone".'],
      [{ kind: 'raw', data: 'AA==' }, 'invalid args `printer` for command `print_job`: command print_job missing required key printer'],
    ];
    for (const [args, text] of cases) assert.equal(await reason(wrapper.invoke('print_job', args)), text, JSON.stringify(args));
    assert.equal(await reason(wrapper.printers.status('Nope')), 'Could not find printer "Nope".');
  } finally {
    undo();
  }
});

test('the journal keeps records per origin and stream until acknowledged', async () => {
  const { shell, undo } = installed({ now: () => Date.UTC(2027, 0, 3, 6, 0, 0) });
  try {
    assert.deepEqual(await wrapper.journal.append('sales', { total: 12.5 }), { seq: 1 });
    assert.deepEqual(await wrapper.journal.append('sales', { total: 3 }), { seq: 2 });
    assert.deepEqual((await wrapper.journal.pending('sales')).map((e) => [e.seq, e.record, e.appended_at]),
      [[1, { total: 12.5 }, '2027-01-03T06:00:00Z'], [2, { total: 3 }, '2027-01-03T06:00:00Z']]);
    assert.deepEqual(await wrapper.journal.ack('sales', 1), { removed: 1 });
    assert.deepEqual(await wrapper.journal.append('sales', {}), { seq: 3 });
    assert.equal(await reason(wrapper.journal.append('Sales!', {})), 'The stream name must be 1 to 64 characters of a-z, 0-9, _ and -.');
    assert.equal(await reason(wrapper.journal.pending('sales', { limit: 0 })), 'The limit must be a whole number from 1 to 1000.');
    assert.match(await reason(wrapper.journal.append('big', 'x'.repeat(1048577))), /^The record is too large for the journal \(1048579 bytes/);
    shell.journal.capacity = 10;
    assert.equal(await reason(wrapper.journal.append('sales', 'more than ten bytes')), 'The journal is full: 2 records are waiting to be sent.');

    shell.origin = 'https://evil.test';
    assert.equal(await reason(wrapper.journal.stats()), 'Command journal_stats not allowed by ACL');
    shell.origin = 'local';
    assert.equal(await reason(wrapper.journal.stats()), 'Command journal_stats not allowed by ACL');
    assert.deepEqual(await wrapper.app.name(), 'quorvane');
  } finally {
    undo();
  }
});

test('a serial port through the Web Serial shape: bytes both ways, settings, unplugging and a reload', async () => {
  const { shell, undo } = installed();
  try {
    shell.serial.add({ id: 'usb-0403-6001-A1', usb: { vendor_id: 0x0403, product_id: 0x6001, serial: 'A1', manufacturer: null, product: null } });
    shell.serial.add({ id: 'ttyS0', allowed: false });
    const port = await wrapper.serial.requestPort({ filters: [{ usbVendorId: 0x0403 }] });
    await port.open({ baudRate: 9600, parity: 'even' });
    assert.deepEqual(shell.serial.settings('usb-0403-6001-A1'), { baud_rate: 9600, data_bits: 8, stop_bits: 1, parity: 'even', flow_control: 'none', buffer_size: 255 });
    const writer = port.writable.getWriter();
    await writer.write(new Uint8Array([0, 0x80, 0xff]));
    assert.deepEqual([...shell.serial.written('usb-0403-6001-A1')], [0, 0x80, 0xff]);
    const reader = port.readable.getReader();
    shell.serial.receive('usb-0403-6001-A1', new Uint8Array([1, 2, 254]));
    assert.deepEqual([...(await reader.read()).value], [1, 2, 254]);
    shell.serial.unplug('usb-0403-6001-A1');
    assert.equal(await reader.read().then(() => 'read', (e) => e.name), 'NetworkError');

    const texts = [
      [{ id: 'ttyS0', baud_rate: 9600 }, 'The serial port "ttyS0" is not allowed on this till.'],
      [{ id: 'nope', baud_rate: 9600 }, 'There is no serial port "nope".'],
      [{ id: 'usb-0403-6001-A1', baud_rate: 9600 }, 'The serial port "usb-0403-6001-A1" is not connected.'],
      [{ id: 'ttyS0' }, 'The serial setting baud_rate is required.'],
      [{ id: 'ttyS0', baud_rate: 9600, parity: 'mark' }, 'The serial setting parity must be "none", "even" or "odd".'],
    ];
    for (const [args, text] of texts) assert.equal(await reason(wrapper.invoke('serial_open', args)), text);
    shell.serial.choose = () => undefined;
    assert.equal(await reason(wrapper.invoke('serial_request', {})), 'No serial port was chosen.');
    shell.serial.managed = true;
    assert.equal(await reason(wrapper.invoke('serial_request', { filters: [{ usb_vendor_id: 1 }] })),
      'No serial port allowed on this till matches the filters.');
    assert.deepEqual((await wrapper.invoke('serial_ports')).map((p) => p.id), ['usb-0403-6001-A1']);

    shell.serial.add({ id: 'usb-0403-6001-A1', scale: { weight: 1.25, unit: 'kg', stable: true, zero: false, over_capacity: false, under_zero: false } });
    const { handle } = await wrapper.invoke('serial_open', { id: 'usb-0403-6001-A1', baud_rate: 9600 });
    assert.equal((await wrapper.invoke('scale_read', { handle, protocol: 'nci' })).weight, 1.25);
    shell.reload();
    assert.equal(await reason(shell.api.invoke('serial_write', { handle, data: 'AA==' })),
      `The device handle ${handle} belonged to a document that was replaced or reloaded; open the device again.`);
    assert.equal(await reason(shell.api.invoke('serial_write', { handle: 99, data: 'AA==' })), 'There is no open device handle 99.');
  } finally {
    undo();
  }
});

test('sockets reach only listed devices, at most 16 per page, and answer through net-data', async () => {
  const shell = createStandin();
  const q = shell.api;
  shell.net.add({ host: '10.0.0.7', port: 4100, reply: (bytes) => new Uint8Array([0x06, ...bytes]) });
  const data = [];
  await q.event.listen('net-data', (e) => data.push(e.payload));
  const closed = [];
  await q.event.listen('net-closed', (e) => closed.push(e.payload));
  const socket = await q.invoke('net_connect', { host: '10.0.0.7', port: 4100, protocol: 'tcp' });
  assert.deepEqual(socket, { handle: 1, remote_address: '10.0.0.7', remote_port: 4100 });
  await q.invoke('net_send', { handle: 1, data: 'AQI=' });
  await tick();
  assert.deepEqual(data, [{ handle: 1, data: 'BgEC' }]);
  shell.net.hangUp('10.0.0.7', 4100, 'reset by the device');
  await tick();
  assert.deepEqual(closed, [{ handle: 1, reason: 'reset by the device' }]);

  assert.equal(await reason(q.invoke('net_connect', { host: '8.8.8.8', port: 53 })), 'The address 8.8.8.8:53 is not a device this till may reach.');
  for (let i = 0; i < 16; ++i) await q.invoke('net_connect', { host: '10.0.0.7', port: 4100 });
  assert.match(await reason(q.invoke('net_connect', { host: '10.0.0.7', port: 4100 })), /at most 16 network sockets open/);
  shell.origin = 'local';
  assert.equal(await reason(q.invoke('net_connect', { host: '10.0.0.7', port: 4100 })), 'Command net_connect not allowed by ACL');
});

test('the update lease and the refusals of the update member', async () => {
  let now = Date.UTC(2027, 0, 3, 6, 0, 0);
  const { shell, undo } = installed({ now: () => now });
  try {
    const ready = [];
    await wrapper.events.listen('update-ready', (e) => ready.push(e.payload.version));
    assert.equal(await reason(wrapper.updater.installNow()), 'No update is ready to install.');
    shell.updater.offer('0.2.0');
    await tick();
    assert.deepEqual(ready, ['0.2.0']);
    assert.deepEqual(await wrapper.updater.hold('sale 17', 60), { until: '2027-01-03T06:01:00Z' });
    assert.equal((await wrapper.updater.status()).held, true);
    now += 61_000;
    assert.equal((await wrapper.updater.status()).held, false);
    for (const [args, text] of [[['x', 0], 'The hold must last from 1 to 600 seconds.'],
                                [['x'.repeat(201), 10], "The hold's reason is longer than 200 characters."],
                                [[7, 10], 'The hold needs "reason", a text of at most 200 characters.']]) {
      assert.equal(await reason(wrapper.updater.hold(...args)), text);
    }
    assert.equal(await reason(shell.api.updater.check()), 'Command plugin:updater|check not allowed by ACL');
    shell.deny('plugin:updater|status');
    assert.equal(await reason(wrapper.updater.status()), 'Command plugin:updater|status not allowed by ACL');
  } finally {
    undo();
  }
});
