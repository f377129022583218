// The network devices of the shop's LAN for the page: TCPSocket and UDPSocket in the Direct Sockets
// shape, so code written for it carries over, and small TransformStream helpers for the frames POS
// protocols use (delimited lines, STX...ETX with an optional LRC, length-prefixed frames).
if (typeof api === 'object' && api !== null && typeof ReadableStream === 'function' && typeof TransformStream === 'function') {
  const netEvents = ['net-data', 'net-closed'];
  const byHandle = new Map();  // open handle -> its socket's state
  let netListening = null;

  function bytesOf(chunk, what) {
    if (typeof chunk === 'string') return new TextEncoder().encode(chunk);
    const bytes = asBytes(chunk);
    if (!bytes) throw new TypeError(what + ' takes ArrayBuffer or typed-array chunks.');
    return bytes;
  }

  function concat(a, b) {
    if (!a.length) return b;
    const out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  // ---- Framing -------------------------------------------------------------------------------

  const STX = 0x02, ETX = 0x03;

  // XOR of every byte: the LRC (or BCC) most terminal protocols put after ETX, taken over the
  // payload and the ETX.
  function lrc(bytes) {
    let x = 0;
    for (const b of bytes) x ^= b;
    return x;
  }

  function delimiterOf(options) {
    const d = options && options.delimiter !== undefined ? options.delimiter : '\n';
    const bytes = typeof d === 'string' ? new TextEncoder().encode(d) : typeof d === 'number' ? new Uint8Array([d]) : asBytes(d);
    if (!bytes || !bytes.length) throw new TypeError('A delimiter is a non-empty text, byte or byte array.');
    return bytes;
  }

  function maxOf(options, fallback) {
    const m = options && options.maxLength !== undefined ? options.maxLength : fallback;
    if (!Number.isInteger(m) || m < 1) throw new RangeError('maxLength must be a whole number of bytes, at least 1.');
    return m;
  }

  function indexOf(haystack, needle, from) {
    outer: for (let i = from; i + needle.length <= haystack.length; ++i) {
      for (let j = 0; j < needle.length; ++j) if (haystack[i + j] !== needle[j]) continue outer;
      return i;
    }
    return -1;
  }

  // Bytes in, one frame per delimiter out (without it). A frame longer than maxLength fails the stream.
  function lines(options) {
    const delimiter = delimiterOf(options);
    const max = maxOf(options, 65536);
    let held = new Uint8Array(0);
    return new TransformStream({
      transform(chunk, controller) {
        held = concat(held, bytesOf(chunk, 'A line decoder'));
        let start = 0;
        for (let at = indexOf(held, delimiter, 0); at >= 0; at = indexOf(held, delimiter, start)) {
          if (at - start > max) throw new RangeError('A line is longer than ' + max + ' bytes.');
          controller.enqueue(held.slice(start, at));
          start = at + delimiter.length;
        }
        held = held.slice(start);
        if (held.length > max + delimiter.length) throw new RangeError('A line is longer than ' + max + ' bytes.');
      },
    });
  }

  function encodeLine(payload, options) {
    return concat(bytesOf(payload, 'encodeLine'), delimiterOf(options));
  }

  // Bytes in, the payload of each STX ... ETX [LRC] frame out. Bytes outside frames (ACK, NAK) go
  // to options.outside; a frame whose LRC is wrong goes to options.invalid and is not passed on.
  function stxEtx(options) {
    const checked = !!(options && options.lrc);
    const max = maxOf(options, 65536);
    const outside = options && typeof options.outside === 'function' ? options.outside : null;
    const invalid = options && typeof options.invalid === 'function' ? options.invalid : null;
    let frame = null;  // bytes after STX, or null outside a frame
    let awaitingCheck = false;
    return new TransformStream({
      transform(chunk, controller) {
        for (const b of bytesOf(chunk, 'An STX/ETX decoder')) {
          if (awaitingCheck) {
            awaitingCheck = false;
            const payload = frame.slice(0, frame.length - 1);
            if (lrc(frame) === b) controller.enqueue(payload);
            else if (invalid) invalid(payload, b);
            frame = null;
          } else if (frame === null) {
            if (b === STX) frame = new Uint8Array(0);
            else if (outside) outside(b);
          } else if (b === ETX) {
            if (checked) {
              frame = concat(frame, new Uint8Array([ETX]));
              awaitingCheck = true;
            } else {
              controller.enqueue(frame);
              frame = null;
            }
          } else if (b === STX) {
            if (invalid) invalid(frame, null);  // a new frame began before this one ended
            frame = new Uint8Array(0);
          } else {
            if (frame.length >= max) throw new RangeError('A frame is longer than ' + max + ' bytes.');
            frame = concat(frame, new Uint8Array([b]));
          }
        }
      },
    });
  }

  function encodeStxEtx(payload, options) {
    const body = bytesOf(payload, 'encodeStxEtx');
    const checked = !!(options && options.lrc);
    const out = new Uint8Array(body.length + (checked ? 3 : 2));
    out[0] = STX;
    out.set(body, 1);
    out[body.length + 1] = ETX;
    if (checked) out[body.length + 2] = lrc(out.subarray(1, body.length + 2));
    return out;
  }

  function headerOf(options) {
    const size = options && options.size !== undefined ? options.size : 2;
    if (size !== 1 && size !== 2 && size !== 4) throw new RangeError('A length prefix has 1, 2 or 4 bytes.');
    const endian = options && options.endian !== undefined ? options.endian : 'big';
    if (endian !== 'big' && endian !== 'little') throw new RangeError('endian is "big" or "little".');
    return { size, little: endian === 'little', includesHeader: !!(options && options.includesHeader) };
  }

  // Bytes in, each frame's payload out; the prefix counts the payload (or, with includesHeader,
  // the prefix too).
  function lengthPrefixed(options) {
    const h = headerOf(options);
    const max = maxOf(options, 1 << 20);
    let held = new Uint8Array(0);
    return new TransformStream({
      transform(chunk, controller) {
        held = concat(held, bytesOf(chunk, 'A length-prefix decoder'));
        for (;;) {
          if (held.length < h.size) return;
          const view = new DataView(held.buffer, held.byteOffset, h.size);
          let length = h.size === 1 ? view.getUint8(0) : h.size === 2 ? view.getUint16(0, h.little) : view.getUint32(0, h.little);
          if (h.includesHeader) {
            if (length < h.size) throw new RangeError('A length prefix counts less than itself.');
            length -= h.size;
          }
          if (length > max) throw new RangeError('A frame is longer than ' + max + ' bytes.');
          if (held.length < h.size + length) return;
          controller.enqueue(held.slice(h.size, h.size + length));
          held = held.slice(h.size + length);
        }
      },
    });
  }

  function encodeLengthPrefixed(payload, options) {
    const h = headerOf(options);
    const body = bytesOf(payload, 'encodeLengthPrefixed');
    const length = body.length + (h.includesHeader ? h.size : 0);
    if (length >= 2 ** (8 * h.size)) throw new RangeError('The payload is too long for a ' + h.size + '-byte prefix.');
    const out = new Uint8Array(h.size + body.length);
    const view = new DataView(out.buffer);
    if (h.size === 1) view.setUint8(0, length);
    else if (h.size === 2) view.setUint16(0, length, h.little);
    else view.setUint32(0, length, h.little);
    out.set(body, h.size);
    return out;
  }

  const framing = freeze({ lines, encodeLine, stxEtx, encodeStxEtx, lengthPrefixed, encodeLengthPrefixed, lrc });

  // ---- Sockets -------------------------------------------------------------------------------

  function ensureNetListening() {
    if (!netListening) {
      netListening = PromiseCtor.all(netEvents.map((name) => listen(name, (event) => netReceived(name, event.payload))));
      netListening.catch(() => { netListening = null; });
    }
    return netListening;
  }

  function netReceived(name, payload) {
    if (!payload || typeof payload !== 'object') return;
    const state = byHandle.get(payload.handle);
    if (!state) return;
    if (name === 'net-data') state.arrived(unbase64(String(payload.data)));
    else state.ended(String(payload.reason));
  }

  function netError(text) {
    return new DOMException(String(text), 'NetworkError');
  }

  // What one open socket holds: its handle, its two streams and its end. Bytes the page has not
  // read wait here; the host sends more only as the reader takes them. `datagrams`: the host's
  // bytes are datagrams, each behind its length in two bytes.
  function socketState(handle, datagrams, remote) {
    const inbox = [];  // { item, bytes } in order
    let waiting = null;
    let controller = null;
    let done = false;
    let partial = new Uint8Array(0);
    let settle;
    const state = { handle };
    state.closed = new PromiseCtor((resolve, reject) => { settle = { resolve, reject }; });
    state.closed.catch(() => {});
    const wake = () => { if (waiting) { const w = waiting; waiting = null; w(); } };
    function deliver() {
      const next = inbox.shift();
      controller.enqueue(next.item);
      invoke('net_ack', { handle, bytes: next.bytes }).catch(() => {});
    }
    state.readable = new ReadableStream({
      start(c) { controller = c; },
      pull() {
        if (inbox.length) return deliver();
        if (done) return undefined;
        return new PromiseCtor((resolve) => { waiting = resolve; }).then(() => (inbox.length ? deliver() : undefined));
      },
      cancel() { inbox.length = 0; },
    }, { highWaterMark: 0 });
    state.writable = new WritableStream({
      write(chunk) {
        let bytes;
        try {
          bytes = datagrams ? bytesOf(chunk && chunk.data !== undefined ? chunk.data : chunk, 'A UDP socket')
                            : bytesOf(chunk, 'A TCP socket');
        } catch (error) {
          return PromiseCtor.reject(error);
        }
        return invoke('net_send', { handle, data: base64(bytes) }).catch((error) => { throw netError(error); });
      },
      close() { return state.close(); },
    });
    state.arrived = (bytes) => {
      if (!datagrams) {
        inbox.push({ item: bytes, bytes: bytes.length });
      } else {
        partial = concat(partial, bytes);
        while (partial.length >= 2) {
          const length = (partial[0] << 8) | partial[1];
          if (partial.length < 2 + length) break;
          inbox.push({ item: { data: partial.slice(2, 2 + length), remoteAddress: remote.address, remotePort: remote.port },
                       bytes: 2 + length });
          partial = partial.slice(2 + length);
        }
      }
      wake();
    };
    // The peer's end: a plain close ends the reads once everything before it is read; anything
    // else (a reset) fails them with its reason.
    state.ended = (reason) => {
      done = true;
      byHandle.delete(handle);
      if (reason === 'closed by the peer') {
        const finish = () => {
          if (inbox.length) return setTimeout(finish, 10);
          try { controller.close(); } catch (e) { /* already closed */ }
          settle.resolve();
        };
        finish();
      } else {
        const error = netError('The connection ended: ' + reason + '.');
        try { controller.error(error); } catch (e) { /* already closed */ }
        try { state.writable.abort(error).catch(() => {}); } catch (e) { /* locked */ }
        settle.reject(error);
      }
      wake();
    };
    state.close = () => {
      if (!byHandle.has(handle)) return PromiseCtor.resolve();
      done = true;
      byHandle.delete(handle);
      try { controller.close(); } catch (e) { /* already closed */ }
      wake();
      settle.resolve();
      return invoke('net_close', { handle }).then(() => undefined, () => undefined);
    };
    return state;
  }

  async function openSocket(protocol, host, port, options) {
    // The listeners are asked for first, so a device's first bytes find them; the connect's own
    // answer is the one a refused page hears.
    const listening = ensureNetListening();
    listening.catch(() => {});
    const args = { host: String(host), port, protocol };
    if (options && options.timeout !== undefined) args.timeout_ms = options.timeout;
    let answer;
    try {
      answer = await invoke('net_connect', args);
      await listening;
    } catch (error) {
      throw netError(error && error.message !== undefined ? error.message : error);
    }
    const state = socketState(answer.handle, protocol === 'udp', { address: answer.remote_address, port: answer.remote_port });
    byHandle.set(answer.handle, state);
    return { state, info: { readable: state.readable, writable: state.writable, remoteAddress: answer.remote_address,
                            remotePort: answer.remote_port, localAddress: answer.local_address, localPort: answer.local_port } };
  }

  function socketClass(protocol) {
    return class {
      constructor(first, second, third) {
        // TCPSocket(remoteAddress, remotePort, options); UDPSocket({ remoteAddress, remotePort, ... }).
        const options = protocol === 'tcp' ? third || {} : first || {};
        const host = protocol === 'tcp' ? first : options.remoteAddress;
        const port = protocol === 'tcp' ? second : options.remotePort;
        let state = null;
        let closedSettle;
        const closed = new PromiseCtor((resolve, reject) => { closedSettle = { resolve, reject }; });
        closed.catch(() => {});
        const opened = openSocket(protocol, host, port, options).then(({ state: s, info }) => {
          state = s;
          s.closed.then(closedSettle.resolve, closedSettle.reject);
          return info;
        });
        opened.catch((error) => closedSettle.reject(error));
        defineProperty(this, 'opened', { value: opened, enumerable: true });
        defineProperty(this, 'closed', { value: closed, enumerable: true });
        defineProperty(this, 'close', {
          value: async () => {
            try { await opened; } catch (e) { return; }
            await state.close();
          },
        });
      }
    };
  }

  const net = freeze({ TCPSocket: socketClass('tcp'), UDPSocket: socketClass('udp') });
  // Not areas of plain functions like the others: classes and stream helpers.
  defineProperty(api, 'net', { value: net, enumerable: false });
  defineProperty(api, 'framing', { value: framing, enumerable: false });
}
