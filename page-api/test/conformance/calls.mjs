// One script of page calls, run against the real program (in its web view) and against the
// stand-in (in Node); the two lists of outcomes must be equal. Values that differ by nature (job
// numbers from the spooler, times, ids made from a device) are reduced to what both must agree on.

const printer = 'quorvane-receipt';

// [name, call, reduce]: reduce turns a resolved value into what is compared.
const script = (q) => [
  ['app name', () => q.app.name()],
  ['app version', () => q.app.version()],
  ['app identifier', () => q.app.identifier()],
  ['window title', () => q.window.title()],
  ['printers', () => q.invoke('list_printers'), (names) => [...names].sort()],
  ['print a receipt', () => q.invoke('print_job', { printer, kind: 'raw', data: 'G0AKSGVsbG8K' }), (v) => Object.keys(v).map((k) => [k, typeof v[k]])],
  ['print_raw', () => q.invoke('print_raw', { printer, data: 'text' })],
  ['print to a blank name', () => q.invoke('print_job', { printer: '  ', kind: 'raw', data: 'AA==' })],
  ['print to an unknown printer', () => q.invoke('print_job', { printer: 'no-such-queue', kind: 'raw', data: 'AA==' })],
  ['print bad Base64', () => q.invoke('print_job', { printer, kind: 'raw', data: 'A' })],
  ['print a bad PDF', () => q.invoke('print_job', { printer, kind: 'pdf', data: '%%%' })],
  ['print an unknown kind', () => q.invoke('print_job', { printer, kind: 'zpl', data: 'AA==' })],
  ['print without data', () => q.invoke('print_job', { printer, kind: 'raw' })],
  ['print 100 copies', () => q.invoke('print_job', { printer, kind: 'raw', data: 'AA==', copies: 100 })],
  ['print 1.5 copies', () => q.invoke('print_job', { printer, kind: 'raw', data: 'AA==', copies: 1.5 })],
  ['fit on a raw job', () => q.invoke('print_job', { printer, kind: 'raw', data: 'AA==', fit: 'fit' })],
  ['wait_seconds without wait', () => q.invoke('print_job', { printer, kind: 'raw', data: 'AA==', wait_seconds: 3 })],
  ['paper on a raw job', () => q.invoke('print_job', { printer, kind: 'raw', data: 'AA==', paper: { width_dots: 576 } })],
  ['printer and printer_id', () => q.invoke('print_job', { printer, printer_id: 'x', kind: 'raw', data: 'AA==' })],
  ['an unknown printer id', () => q.invoke('print_job', { printer_id: 'no-such-id', kind: 'raw', data: 'AA==' })],
  ['print_pdf bad Base64', () => q.invoke('print_pdf', { printer, base64: '!' })],
  ['status of an unknown printer', () => q.invoke('printer_status', { printer: 'no-such-queue' })],
  ['status of a blank name', () => q.invoke('printer_status', { printer: ' ' })],
  ['status of the receipt printer', () => q.invoke('printer_status', { printer }),
    (list) => list.map((p) => [p.name, p.accepting_jobs, p.default])],
  ['job 0', () => q.invoke('job_status', { printer, job: 0 })],
  ['device_status without a protocol', () => q.invoke('device_status', { printer })],

  ['journal append', () => q.journal.append('sales', { total: 12.5, lines: ['tea'] })],
  ['journal append again', () => q.journal.append('sales', { total: 3 })],
  ['journal pending', () => q.journal.pending('sales'), (list) => list.map((e) => [e.seq, e.record, typeof e.appended_at])],
  ['journal pending after 1', () => q.journal.pending('sales', { afterSeq: 1, limit: 1 }), (list) => list.map((e) => e.seq)],
  ['journal ack', () => q.journal.ack('sales', 1)],
  ['journal ack again', () => q.journal.ack('sales', 1)],
  ['journal stats', () => q.journal.stats(), (s) => [s.streams.map((x) => [x.stream, x.pending, x.bytes]), s.bytes, s.capacity]],
  ['journal bad stream', () => q.journal.append('Sales', {})],
  ['journal stream as a number', () => q.invoke('journal_append', { stream: 7, record: {} })],
  ['journal without a record', () => q.invoke('journal_append', { stream: 'sales' })],
  ['journal limit 0', () => q.journal.pending('sales', { limit: 0 })],
  ['journal ack -1', () => q.journal.ack('sales', -1)],
  ['journal record over 1 MiB', () => q.journal.append('big', 'x'.repeat(1048576))],

  ['serial ports', () => q.invoke('serial_ports')],
  ['serial open without a baud rate', () => q.invoke('serial_open', { id: 'no-such-port' })],
  ['serial open an unknown port', () => q.invoke('serial_open', { id: 'no-such-port', baud_rate: 9600 })],
  ['serial open with a bad parity', () => q.invoke('serial_open', { id: 'no-such-port', baud_rate: 9600, parity: 'mark' })],
  ['serial open without an id', () => q.invoke('serial_open', { baud_rate: 9600 })],
  ['serial write to no handle', () => q.invoke('serial_write', { handle: 77, data: 'AA==' })],
  ['serial write to a text handle', () => q.invoke('serial_write', { handle: 'one', data: 'AA==' })],
  ['serial request', () => q.invoke('serial_request', { filters: [] })],

  ['update status', () => q.updater.status(), (s) => [s.state, s.version, s.held]],
  ['update hold 0 seconds', () => q.updater.hold('sale 1', 0)],
  ['update hold 601 seconds', () => q.updater.hold('sale 1', 601)],
  ['update hold a long reason', () => q.updater.hold('x'.repeat(201), 10)],
  ['update hold without a reason', () => q.invoke('plugin:updater|hold', { seconds: 10 })],
  ['update hold', () => q.updater.hold('sale 1', 30), (v) => typeof v.until],
  ['update status while held', () => q.updater.status(), (s) => [s.state, s.held]],
  ['update release', () => q.updater.release()],
  ['update install now', () => q.updater.installNow()],
  ['update check', () => q.updater.check()],

  ['event with a bad name', () => q.event.emit('no spaces', 1)],
  ['emit_to without a target', () => q.invoke('plugin:event|emit_to', { event: 'x' })],
  ['emit', () => q.event.emit('conformance', { n: 1 })],
  ['an unknown command', () => q.invoke('no_such_command')],
  ['the inspector', () => q.invoke('plugin:webview|internal_toggle_devtools')],
];

export async function runCalls(q) {
  const out = [];
  for (const [name, call, reduce = (v) => v] of script(q)) {
    try {
      out.push({ name, ok: true, value: reduce(await call()) });
    } catch (error) {
      out.push({ name, ok: false, error: typeof error === 'string' ? error : `not a text: ${String(error)}` });
    }
  }
  return JSON.parse(JSON.stringify(out));
}

/** The stand-in set up as the program's test machine is: the private CUPS server's queues. */
export function likeTheTestMachine(standin, queues) {
  for (const name of queues) standin.printers.add({ name });
}
