// The network member of the page API over a fake transport: the framing helpers as tables, and
// TCPSocket / UDPSocket in the Direct Sockets shape with back-pressure acknowledgements.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const script = execFileSync(process.env.QUORVANE_PAGE_API_DUMP, ['globalThis.__transport'], { encoding: 'utf8' });
const { registered } = JSON.parse(execFileSync(process.env.QUORVANE_COMMAND_LIST, { encoding: 'utf8' }));

function page(answers) {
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
    TransformStream, TextEncoder, DOMException, location: { protocol: 'https:' }, navigator: {},
  });
  vm.runInContext('globalThis.window = globalThis;', context);
  vm.runInContext(script, context);
  const emit = (event, payload) => transport.receive(JSON.stringify({ event, listener: listeners[event], payload }));
  return { w: context, emit, calls: (cmd) => sent.filter((m) => m.cmd === cmd).map((m) => m.args) };
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const framing = page({}).w.quorvane.framing;

// Feeds `chunks` through `transform` and collects its frames as plain arrays (or the error).
async function run(transform, chunks) {
  const writer = transform.writable.getWriter();
  const frames = [];
  const reading = (async () => {
    const reader = transform.readable.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      frames.push([...value]);
    }
  })();
  reading.catch(() => {});
  try {
    for (const c of chunks) await writer.write(new Uint8Array(c));
    await writer.close();
    await reading;
  } catch (error) {
    return { frames, error: error.message };
  }
  return { frames };
}

test('lines split on their delimiter across chunks and refuse an overlong line', async () => {
  const cases = [
    [{}, [[0x61, 0x0a, 0x62], [0x63, 0x0a]], { frames: [[0x61], [0x62, 0x63]] }],
    [{ delimiter: '\r\n' }, [[0x61, 0x0d], [0x0a, 0x0d, 0x0a]], { frames: [[0x61], []] }],
    [{ delimiter: 0x03 }, [[1, 2, 3, 4]], { frames: [[1, 2]] }],
    [{ maxLength: 2 }, [[1, 2, 3, 4, 5]], { frames: [], error: 'A line is longer than 2 bytes.' }],
  ];
  for (const [options, chunks, expected] of cases) {
    assert.deepEqual(await run(framing.lines(options), chunks), expected, JSON.stringify(options));
  }
  assert.deepEqual([...framing.encodeLine(new Uint8Array([7]), { delimiter: '\r\n' })], [7, 13, 10]);
});

test('STX/ETX frames come out with their LRC checked; bytes outside frames and bad frames go aside', async () => {
  const good = [...framing.encodeStxEtx(new Uint8Array([0x41, 0x42]), { lrc: true })];
  assert.deepEqual(good, [2, 0x41, 0x42, 3, 0x41 ^ 0x42 ^ 3]);
  const outside = [];
  const invalid = [];
  const options = { lrc: true, outside: (b) => outside.push(b), invalid: (f) => invalid.push([...f]) };
  const cases = [
    [{}, [[2, 0x31, 0x32], [3, 9, 2, 3]], { frames: [[0x31, 0x32], []] }],
    [{ lrc: true }, [good.slice(0, 2), good.slice(2)], { frames: [[0x41, 0x42]] }],
    [options, [[6, ...good.slice(0, 4), 0x7f], [0x15, ...good]], { frames: [[0x41, 0x42]] }],
    [{ lrc: true }, [[2, 3, 3]], { frames: [[]] }],  // an empty payload's LRC is the ETX itself
    [{ maxLength: 1 }, [[2, 0x31, 0x32, 3]], { frames: [], error: 'A frame is longer than 1 bytes.' }],
  ];
  for (const [opts, chunks, expected] of cases) assert.deepEqual(await run(framing.stxEtx(opts), chunks), expected);
  assert.deepEqual(outside, [6, 0x15]);
  assert.deepEqual(invalid, [[0x41, 0x42]]);
});

test('length-prefixed frames in 1, 2 and 4 bytes, either endian', async () => {
  const payload = [9, 8, 7];
  const cases = [
    [{ size: 1 }, [3, 9, 8, 7]],
    [{ size: 2 }, [0, 3, 9, 8, 7]],
    [{ size: 2, endian: 'little' }, [3, 0, 9, 8, 7]],
    [{ size: 4 }, [0, 0, 0, 3, 9, 8, 7]],
    [{ size: 4, endian: 'little' }, [3, 0, 0, 0, 9, 8, 7]],
    [{ size: 2, includesHeader: true }, [0, 5, 9, 8, 7]],
  ];
  for (const [options, wire] of cases) {
    assert.deepEqual([...framing.encodeLengthPrefixed(new Uint8Array(payload), options)], wire, JSON.stringify(options));
    // Split anywhere, and twice in a row, the frames come back whole.
    const doubled = [...wire, ...wire];
    for (let cut = 0; cut <= doubled.length; ++cut) {
      assert.deepEqual(await run(framing.lengthPrefixed(options), [doubled.slice(0, cut), doubled.slice(cut)]),
                       { frames: [payload, payload] }, JSON.stringify(options) + ' cut at ' + cut);
    }
  }
  assert.deepEqual(await run(framing.lengthPrefixed({ size: 4, maxLength: 10 }), [[0, 0, 1, 0]]),
                   { frames: [], error: 'A frame is longer than 10 bytes.' });
  assert.throws(() => framing.encodeLengthPrefixed(new Uint8Array(256), { size: 1 }), (e) => e.name === 'RangeError');
  assert.throws(() => framing.lengthPrefixed({ size: 3 }), (e) => e.name === 'RangeError');
});

test('a TCPSocket opens, sends, reads with acknowledgements and ends with the peer', async () => {
  const p = page({ net_connect: () => ({ handle: 4, remote_address: '10.0.0.9', remote_port: 20007,
                                          local_address: '10.0.0.2', local_port: 50000 }) });
  const socket = new p.w.quorvane.net.TCPSocket('terminal.lan', 20007, { timeout: 2000, noDelay: true });
  const opened = await socket.opened;
  assert.deepEqual(p.calls('net_connect'), [{ host: 'terminal.lan', port: 20007, protocol: 'tcp', timeout_ms: 2000 }]);
  assert.deepEqual({ ...opened, readable: !!opened.readable, writable: !!opened.writable },
                   { readable: true, writable: true, remoteAddress: '10.0.0.9', remotePort: 20007, localAddress: '10.0.0.2',
                     localPort: 50000 });
  const writer = opened.writable.getWriter();
  await writer.write(new Uint8Array([0, 255]));
  assert.deepEqual(p.calls('net_send'), [{ handle: 4, data: 'AP8=' }]);

  const reader = opened.readable.getReader();
  p.emit('net-data', { handle: 4, data: b64([1, 2, 3]) });
  p.emit('net-data', { handle: 5, data: b64([9]) });  // another socket's
  assert.deepEqual([...(await reader.read()).value], [1, 2, 3]);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(p.calls('net_ack'), [{ handle: 4, bytes: 3 }]);
  p.emit('net-data', { handle: 4, data: b64([4]) });
  p.emit('net-closed', { handle: 4, reason: 'closed by the peer' });
  assert.deepEqual([...(await reader.read()).value], [4]);
  assert.equal((await reader.read()).done, true);
  await socket.closed;
  for (const cmd of ['net_connect', 'net_send', 'net_ack']) assert.ok(cmd in registered, cmd);
});

test('a reset fails the reads and closed with its reason; a refusal fails opened', async () => {
  const p = page({ net_connect: (args) => (args.port === 1 ? new Error('The address 10.0.0.9:1 is not a device this till may reach.')
                                                          : { handle: 6, remote_address: '10.0.0.9', remote_port: 2 }) });
  const refused = new p.w.quorvane.net.TCPSocket('10.0.0.9', 1);
  await assert.rejects(refused.opened, (e) => e.name === 'NetworkError' && e.message.includes('not a device this till may reach'));
  await assert.rejects(refused.closed);

  const socket = new p.w.quorvane.net.TCPSocket('10.0.0.9', 2);
  const { readable } = await socket.opened;
  const reader = readable.getReader();
  p.emit('net-closed', { handle: 6, reason: 'reset by the peer' });
  await assert.rejects(reader.read(), (e) => e.message === 'The connection ended: reset by the peer.');
  await assert.rejects(socket.closed, (e) => e.name === 'NetworkError');

  const closing = new p.w.quorvane.net.TCPSocket('10.0.0.9', 2);
  await closing.opened;
  await closing.close();
  await closing.closed;
  assert.deepEqual(p.calls('net_close'), [{ handle: 6 }]);
  assert.ok('net_close' in registered);
});

test('a UDPSocket reads whole datagrams with their sender and writes { data }', async () => {
  const p = page({ net_connect: () => ({ handle: 8, remote_address: '10.0.0.7', remote_port: 5000 }) });
  const socket = new p.w.quorvane.net.UDPSocket({ remoteAddress: 'scale.lan', remotePort: 5000 });
  const { readable, writable } = await socket.opened;
  assert.equal(p.calls('net_connect')[0].protocol, 'udp');
  const writer = writable.getWriter();
  await writer.write({ data: new Uint8Array([0x57]) });
  assert.deepEqual(p.calls('net_send'), [{ handle: 8, data: 'Vw==' }]);
  const reader = readable.getReader();
  // Two datagrams, the second split across events.
  p.emit('net-data', { handle: 8, data: b64([0, 2, 0x61, 0x62, 0, 3, 0x63]) });
  p.emit('net-data', { handle: 8, data: b64([0x64, 0x65]) });
  const first = (await reader.read()).value;
  assert.deepEqual([[...first.data], first.remoteAddress, first.remotePort], [[0x61, 0x62], '10.0.0.7', 5000]);
  assert.deepEqual([...(await reader.read()).value.data], [0x63, 0x64, 0x65]);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(p.calls('net_ack'), [{ handle: 8, bytes: 4 }, { handle: 8, bytes: 5 }]);
});
