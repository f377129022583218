// The global page API as a page meets it, over a fake transport that records what is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const dump = process.env.QUORVANE_PAGE_API_DUMP;
const scriptFor = (transportExpression) => execFileSync(dump, [transportExpression], { encoding: 'utf8' });
const script = scriptFor('globalThis.__transport');

class FakeTransport {
  constructor() { this.sent = []; }
  send(text) { this.sent.push(JSON.parse(text)); }
  reply(id, fields) { this.receive(JSON.stringify({ id, ...fields })); }
  last() { return this.sent[this.sent.length - 1]; }
}

// Values made in the page's realm compare by content only.
const plain = (value) => JSON.parse(JSON.stringify(value));

function page(transport, text = script, timers = setTimeout) {
  const context = vm.createContext({ __transport: transport, setTimeout: timers, console });
  vm.runInContext('globalThis.window = globalThis;', context);
  vm.runInContext(text, context);
  return context;
}

const reason = (promise) => promise.then(() => assert.fail('expected a rejection'), (r) => r);

test('invoke resolves with the reply value and rejects with the error text', async () => {
  const t = new FakeTransport();
  const w = page(t);
  const listed = w.quorvane.invoke('list_printers');
  assert.deepEqual(t.last(), { id: 1, cmd: 'list_printers', args: {} });
  t.reply(1, { ok: true, value: ['Receipt', 'globalThis.pwned = 1'] });
  assert.deepEqual(plain(await listed), ['Receipt', 'globalThis.pwned = 1']);
  assert.equal(w.pwned, undefined);

  const printed = w.quorvane.invoke('print_raw', { printer: 'Receipt', data: 'x' });
  assert.deepEqual(t.last(), { id: 2, cmd: 'print_raw', args: { printer: 'Receipt', data: 'x' } });
  t.reply(2, { ok: true, value: null });
  assert.equal(await printed, null);

  const refused = w.quorvane.invoke('print_pdf', { printer: ' ', base64: '' });
  t.reply(3, { ok: false, error: 'No printer selected.' });
  assert.equal(await reason(refused), 'No printer selected.');
});

test('request ids are unique integers and replies may come in any order', async () => {
  const t = new FakeTransport();
  const w = page(t);
  const calls = Array.from({ length: 50 }, (_, i) => w.quorvane.invoke('plugin:app|version', { i }));
  const ids = t.sent.map((m) => m.id);
  assert.ok(ids.every(Number.isInteger));
  assert.equal(new Set(ids).size, 50);
  for (const m of [...t.sent].reverse()) t.reply(m.id, { ok: true, value: m.args.i });
  assert.deepEqual(plain(await Promise.all(calls)), Array.from({ length: 50 }, (_, i) => i));
});

test('a bytes payload is sent as standard Base64', async () => {
  const t = new FakeTransport();
  const w = page(t);
  for (let n = 0; n <= 7; n++) {
    const bytes = Array.from({ length: n }, (_, i) => (i * 97 + 251) & 255);
    w.quorvane.invoke('print_raw', vm.runInContext(`new Uint8Array(${JSON.stringify(bytes)})`, w));
    assert.deepEqual(t.last(), { id: t.last().id, cmd: 'print_raw', bytes: Buffer.from(bytes).toString('base64') });
  }
  w.quorvane.invoke('x', vm.runInContext('new Uint8Array([9, 250, 251, 252, 9]).subarray(1, 4)', w));
  assert.equal(t.last().bytes, Buffer.from([250, 251, 252]).toString('base64'));
  w.quorvane.invoke('x', vm.runInContext('new Uint8Array([0xfb, 0xff]).buffer', w));
  assert.equal(t.last().bytes, '+/8=');
  w.quorvane.invoke('x', new Uint8Array([0xfb, 0xef]).buffer);  // from another realm, as from a frame
  assert.equal(t.last().bytes, '++8=');
});

test('arguments that cannot be sent are refused without a request', async () => {
  const t = new FakeTransport();
  const w = page(t);
  const cyclic = vm.runInContext('const o = {}; o.self = o; o', w);
  assert.match(await reason(w.quorvane.invoke('print_raw', cyclic)), /^The arguments cannot be sent: /);
  assert.equal(typeof await reason(w.quorvane.invoke(42)), 'string');
  assert.equal(t.sent.length, 0);
});

test('garbled and unknown texts are ignored and later calls still work', async () => {
  const t = new FakeTransport();
  const w = page(t);
  const first = w.quorvane.invoke('plugin:app|name');
  for (const junk of ['not json', '', 'null', '[1]', '42', '"text"', '{"id": 99, "ok": true, "value": 1}',
                      '{"id": "1", "ok": true, "value": "wrong"}', '{"id": 1}', '{"id": 1, "ok": false}',
                      '{"event": "e", "payload": 1, "listener": 77}', '{"id": 1, "ok": false, "error": 5}']) {
    t.receive(junk);
  }
  t.receive(undefined);
  t.receive({ id: 1, ok: true, value: 'object, not text' });
  t.reply(1, { ok: true, value: 'quorvane' });
  t.reply(1, { ok: true, value: 'a second answer' });
  assert.equal(await first, 'quorvane');
  const second = w.quorvane.invoke('plugin:app|version');
  t.reply(2, { ok: true, value: '0.1.1' });
  assert.equal(await second, '0.1.1');
});

test('listeners receive their events until they unlisten', async () => {
  const t = new FakeTransport();
  const reported = [];
  const w = page(t, script, (fn) => { try { fn(); } catch (error) { reported.push(error.message); } });
  const seen = [];
  const listening = w.quorvane.event.listen('sale', (e) => seen.push(e));
  const request = t.last();
  assert.equal(request.cmd, 'plugin:event|listen');
  assert.equal(request.args.event, 'sale');
  assert.ok(Number.isInteger(request.args.listener));
  t.reply(request.id, { ok: true, value: request.args.listener });
  const unlisten = await listening;

  const other = w.quorvane.event.listen('sale', () => { throw new Error('a listener that fails'); });
  t.reply(t.last().id, { ok: true, value: t.last().args.listener });
  await other;
  const otherId = t.last().args.listener;
  assert.notEqual(otherId, request.args.listener);

  t.receive(JSON.stringify({ event: 'sale', payload: { total: 5 }, listener: otherId }));
  t.receive(JSON.stringify({ event: 'sale', payload: { total: 7 }, listener: request.args.listener }));
  assert.deepEqual(plain(seen), [{ event: 'sale', payload: { total: 7 }, id: request.args.listener }]);
  assert.deepEqual(reported, ['a listener that fails']);

  unlisten();
  assert.deepEqual(t.last().args, { event: 'sale', listener: request.args.listener });
  assert.equal(t.last().cmd, 'plugin:event|unlisten');
  t.receive(JSON.stringify({ event: 'sale', payload: 1, listener: request.args.listener }));
  assert.equal(seen.length, 1);
});

test('a refused listen rejects and its listener gets nothing', async () => {
  const t = new FakeTransport();
  const w = page(t);
  let called = false;
  const listening = w.quorvane.event.listen('sale', () => { called = true; });
  const { id, args } = t.last();
  t.reply(id, { ok: false, error: 'Command plugin:event|listen not allowed by ACL' });
  assert.equal(await reason(listening), 'Command plugin:event|listen not allowed by ACL');
  t.receive(JSON.stringify({ event: 'sale', payload: 1, listener: args.listener }));
  assert.equal(called, false);
});

test('members call their full command names', () => {
  const t = new FakeTransport();
  const w = page(t);
  const q = w.quorvane;
  const calls = [
    [() => q.app.shellVersion(), 'plugin:app|shell_version', {}],
    [() => q.app.identifier(), 'plugin:app|identifier', {}],
    [() => q.window.title(), 'plugin:window|title', {}],
    [() => q.window.isMaximized(), 'plugin:window|is_maximized', {}],
    [() => q.window.innerSize(), 'plugin:window|inner_size', {}],
    [() => q.window.toggleMaximize(), 'plugin:window|internal_toggle_maximize', {}],
    [() => q.app.bundleType(), 'plugin:app|bundle_type', {}],
    [() => q.event.emit('sale'), 'plugin:event|emit', { event: 'sale', payload: null }],
    [() => q.event.emitTo('main', 'sale', [1]), 'plugin:event|emit_to', { target: 'main', event: 'sale', payload: [1] }],
    [() => q.updater.check(), 'plugin:updater|check', {}],
    [() => q.updater.hold('sale open', 120), 'plugin:updater|hold', { reason: 'sale open', seconds: 120 }],
    [() => q.updater.release(), 'plugin:updater|release', {}],
    [() => q.updater.status(), 'plugin:updater|status', {}],
    [() => q.updater.installNow(), 'plugin:updater|install_now', {}],
    [() => q.journal.append('sales', { total: 4.5 }), 'journal_append', { stream: 'sales', record: { total: 4.5 } }],
    [() => q.journal.append('sales', null), 'journal_append', { stream: 'sales', record: null }],
    [() => q.journal.pending('sales'), 'journal_pending', { stream: 'sales', after_seq: null, limit: null }],
    [() => q.journal.pending('sales', { afterSeq: 7, limit: 50 }), 'journal_pending', { stream: 'sales', after_seq: 7, limit: 50 }],
    [() => q.journal.ack('sales', 7), 'journal_ack', { stream: 'sales', through_seq: 7 }],
    [() => q.journal.stats(), 'journal_stats', {}],
  ];
  for (const [call, cmd, args] of calls) {
    call();
    assert.equal(t.last().cmd, cmd);
    assert.deepEqual(t.last().args, args);
  }
  assert.equal(typeof q.window.setTitle, 'undefined');
  assert.equal(typeof q.window.close, 'undefined');
});

test('lone surrogates reach the host as U+FFFD, so every call can be answered', () => {
  const t = new FakeTransport();
  const w = page(t);
  w.quorvane.invoke('print_raw', { printer: 'a\ud800b', data: '\udc00\ud83d\ude00\\ud800', ['k\ud801']: 1 });
  assert.deepEqual(t.last().args, { printer: 'a\ufffdb', data: '\ufffd\ud83d\ude00\\ud800', 'k\ufffd': 1 });
});

test('the update check is refused like any call the rules refuse', async () => {
  const t = new FakeTransport();
  const w = page(t);
  const checking = w.quorvane.updater.check();
  t.reply(t.last().id, { ok: false, error: 'Command plugin:updater|check not allowed by ACL' });
  assert.equal(await reason(checking), 'Command plugin:updater|check not allowed by ACL');
});

test('page code cannot replace or change the API object', () => {
  const t = new FakeTransport();
  const w = page(t);
  const original = w.quorvane;
  vm.runInContext(`
    window.quorvane = { invoke: () => 'forged' };
    quorvane.invoke = () => 'forged';
    quorvane.updater = null;
    quorvane.app.version = null;
    delete window.quorvane;
    delete quorvane.invoke;`, w);
  for (const code of ['"use strict"; window.quorvane = {};',
                      'Object.defineProperty(window, "quorvane", { value: {} });',
                      '"use strict"; quorvane.event.listen = null;',
                      '"use strict"; quorvane.extra = 1;']) {
    assert.throws(() => vm.runInContext(code, w), { name: 'TypeError' }, code);
  }
  assert.equal(w.quorvane, original);
  assert.equal(typeof w.quorvane.invoke, 'function');
  assert.equal(typeof w.quorvane.updater.check, 'function');
  assert.ok(vm.runInContext('[quorvane, quorvane.app, quorvane.window, quorvane.event, quorvane.updater]' +
                            '.every(Object.isFrozen)', w));
  w.quorvane.invoke('plugin:app|name');
  assert.equal(t.last().cmd, 'plugin:app|name');
});

test('without a reachable host every call is refused at once', async () => {
  const unreachable = [
    ['no transport', undefined, script],
    ['a sub-frame', { reachable: false, send: () => assert.fail('must not send') }, script],
    ['no send function', {}, script],
    ['a transport expression that throws', undefined, scriptFor('(() => { throw new Error("no bridge"); })()')],
  ];
  for (const [what, transport, text] of unreachable) {
    const w = page(transport, text);
    assert.equal(typeof w.quorvane.updater.check, 'function', what);
    assert.equal(await reason(w.quorvane.invoke('print_raw', { printer: 'P', data: 'x' })),
                 'Command print_raw not allowed by ACL', what);
    assert.equal(await reason(w.quorvane.event.listen('e', () => {})),
                 'Command plugin:event|listen not allowed by ACL', what);
  }
});

test('a transport that fails to send answers the call once and keeps working', async () => {
  const t = new FakeTransport();
  let broken = true;
  t.send = function (text) {
    if (broken) throw new Error('channel closed');
    this.sent.push(JSON.parse(text));
  };
  const w = page(t);
  assert.equal(await reason(w.quorvane.invoke('list_printers')), 'Command list_printers not allowed by ACL');
  broken = false;
  const later = w.quorvane.invoke('list_printers');
  t.reply(t.last().id, { ok: true, value: [] });
  assert.deepEqual(plain(await later), []);
});
