// The serial member of the global page API, shaped like Web Serial so that libraries written for
// navigator.serial work unchanged; installed as navigator.serial for https pages, where the
// engine's own cannot reach the till's ports.
if (typeof api === 'object' && api !== null && typeof EventTarget === 'function' && typeof ReadableStream === 'function') {
  const serialEvents = ['serial-data', 'serial-closed', 'serial-connected', 'serial-disconnected'];
  const ports = new Map();  // id -> SerialPort
  const byHandle = new Map();  // open handle -> its port's state
  let listening = null;

  function lost() {
    return new DOMException('The device has been lost.', 'NetworkError');
  }

  function ensureListening() {
    if (!listening) {
      listening = PromiseCtor.all(serialEvents.map((name) => listen(name, (event) => received(name, event.payload))));
    }
    return listening;
  }

  function fire(target, type, port) {
    const event = new Event(type);
    defineProperty(event, 'target', { value: port });
    target.dispatchEvent(event);
    const handler = target['on' + type];
    if (typeof handler === 'function') handler.call(target, event);
  }

  function received(name, payload) {
    if (!payload || typeof payload !== 'object') return;
    if (name === 'serial-data') {
      const state = byHandle.get(payload.handle);
      if (state) state.arrived(unbase64(String(payload.data)));
    } else if (name === 'serial-closed') {
      const state = byHandle.get(payload.handle);
      if (state) state.ended(payload.reason);
    } else {
      const port = ports.get(payload.id);
      if (!port) return;
      port._connected = name === 'serial-connected';
      const type = port._connected ? 'connect' : 'disconnect';
      fire(port, type, port);
      fire(serial, type, port);
    }
  }

  function settingsOf(options) {
    if (!options || typeof options !== 'object') throw new TypeError('open() needs an options object with baudRate.');
    const out = { baud_rate: options.baudRate };
    if (options.dataBits !== undefined) out.data_bits = options.dataBits;
    if (options.stopBits !== undefined) out.stop_bits = options.stopBits;
    if (options.parity !== undefined) out.parity = options.parity;
    if (options.flowControl !== undefined) out.flow_control = options.flowControl;
    if (options.bufferSize !== undefined) out.buffer_size = options.bufferSize;
    return out;
  }

  // What one open of a port holds: its handle and its two streams. Bytes the page has not read yet
  // wait here; the host sends more only as the reader takes them.
  function openState(port, handle) {
    const inbox = [];
    let waiting = null;
    let controller = null;
    let done = false;
    const state = { handle };
    state.readable = new ReadableStream({
      start(c) { controller = c; },
      pull() {
        if (inbox.length) return deliver();
        if (done) return undefined;
        return new PromiseCtor((resolve) => { waiting = resolve; }).then(() => (inbox.length ? deliver() : undefined));
      },
      cancel() { inbox.length = 0; },
    }, { highWaterMark: 0 });
    function deliver() {
      const chunk = inbox.shift();
      controller.enqueue(chunk);
      invoke('serial_ack', { handle, bytes: chunk.length }).catch(() => {});
    }
    state.writable = new WritableStream({
      write(chunk) {
        const bytes = asBytes(chunk);
        if (!bytes) return PromiseCtor.reject(new TypeError('A serial port takes ArrayBuffer or typed-array chunks.'));
        return invoke('serial_write', { handle, data: base64(bytes) }).catch((error) => { throw new DOMException(String(error), 'NetworkError'); });
      },
    });
    state.arrived = (bytes) => {
      inbox.push(bytes);
      if (waiting) { const w = waiting; waiting = null; w(); }
    };
    state.ended = (reason) => {
      done = true;
      byHandle.delete(handle);
      try { controller.error(lost()); } catch (e) { /* already closed */ }
      try { state.writable.abort(lost()).catch(() => {}); } catch (e) { /* locked */ }
      if (waiting) { const w = waiting; waiting = null; w(); }
      if (port._state === state) port._state = null;
    };
    state.close = () => {
      done = true;
      byHandle.delete(handle);
      try { controller.close(); } catch (e) { /* already closed */ }
      if (waiting) { const w = waiting; waiting = null; w(); }
    };
    return state;
  }

  class SerialPort extends EventTarget {
    constructor(record) {
      super();
      this._record = record;
      this._connected = record.connected !== false;
      this._state = null;
      this.onconnect = null;
      this.ondisconnect = null;
    }
    get connected() { return this._connected; }
    get readable() { return this._state ? this._state.readable : null; }
    get writable() { return this._state ? this._state.writable : null; }
    getInfo() {
      const usb = this._record.usb;
      return usb ? { usbVendorId: usb.vendor_id, usbProductId: usb.product_id } : {};
    }
    async open(options) {
      if (this._state) throw new DOMException('The port is already open.', 'InvalidStateError');
      await ensureListening();
      const args = settingsOf(options);
      args.id = this._record.id;
      let answer;
      try {
        answer = await invoke('serial_open', args);
      } catch (error) {
        throw new DOMException(String(error), 'NetworkError');
      }
      this._state = openState(this, answer.handle);
      byHandle.set(answer.handle, this._state);
    }
    async setSignals(signals) {
      if (!this._state) throw new DOMException('The port is not open.', 'InvalidStateError');
      const s = signals || {};
      await invoke('serial_signals', { handle: this._state.handle, data_terminal_ready: s.dataTerminalReady,
                                       request_to_send: s.requestToSend, break: s.break });
    }
    async getSignals() {
      if (!this._state) throw new DOMException('The port is not open.', 'InvalidStateError');
      const s = await invoke('serial_get_signals', { handle: this._state.handle });
      return { dataCarrierDetect: s.data_carrier_detect, clearToSend: s.clear_to_send,
               ringIndicator: s.ring_indicator, dataSetReady: s.data_set_ready };
    }
    // The quorvane extra: one reading of a scale on this port ("toledo-8217" or "nci").
    async readScale(protocol, options) {
      if (!this._state) throw new DOMException('The port is not open.', 'InvalidStateError');
      const o = options || {};
      return invoke('scale_read', { handle: this._state.handle, protocol, unit: o.unit, decimals: o.decimals });
    }
    async close() {
      const state = this._state;
      if (!state) throw new DOMException('The port is not open.', 'InvalidStateError');
      this._state = null;
      state.close();
      await invoke('serial_close', { handle: state.handle }).catch(() => {});
    }
    async forget() {
      if (this._state) await this.close();
      ports.delete(this._record.id);
      await invoke('serial_forget', { id: this._record.id }).catch(() => {});
    }
  }

  function portFor(record) {
    let port = ports.get(record.id);
    if (!port) {
      port = new SerialPort(record);
      ports.set(record.id, port);
    } else {
      port._record = record;
      port._connected = record.connected !== false;
    }
    return port;
  }

  class Serial extends EventTarget {
    constructor() {
      super();
      this.onconnect = null;
      this.ondisconnect = null;
    }
    async getPorts() {
      const records = await invoke('serial_ports', {});
      await ensureListening();
      return records.map(portFor);
    }
    async requestPort(options) {
      await ensureListening();
      const filters = (options && Array.isArray(options.filters) ? options.filters : []).map((f) => ({
        usb_vendor_id: f.usbVendorId, usb_product_id: f.usbProductId }));
      let record;
      try {
        record = await invoke('serial_request', { filters });
      } catch (error) {
        throw new DOMException(String(error), 'NotFoundError');
      }
      return portFor(record);
    }
  }

  const serial = new Serial();
  // Not an area of plain functions like the others: an event target with Web Serial's members.
  defineProperty(api, 'serial', { value: serial, enumerable: false });
  if (typeof location === 'object' && location.protocol === 'https:' && typeof navigator === 'object') {
    try {
      defineProperty(navigator, 'serial', { value: serial, configurable: true, enumerable: true });
    } catch (error) {
      // An engine that will not let its own be shadowed keeps it.
    }
  }
}
