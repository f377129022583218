// The global page API, window.quorvane. This text runs inside a function of `transport`, before
// any script of the page; the shell adds the update member after it and then publishes the object.
'use strict';

const parseJson = JSON.parse;
const toJson = JSON.stringify;
const PromiseCtor = Promise;
const freeze = Object.freeze;
const defineProperty = Object.defineProperty;

const reachable = !!transport && transport.reachable !== false && typeof transport.send === 'function';
const pending = new Map();      // request id -> { resolve, reject }
const listeners = new Map();    // listener id -> callback
let nextRequestId = 1;
let nextListenerId = 1;

function refusal(command) {
  return 'Command ' + command + ' not allowed by ACL';
}

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Our own encoder, so that a page that replaces btoa cannot change what we send.
function base64(bytes) {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += BASE64[n >> 18] + BASE64[(n >> 12) & 63] + BASE64[(n >> 6) & 63] + BASE64[n & 63];
  }
  if (i + 1 === bytes.length) {
    const n = bytes[i] << 16;
    out += BASE64[n >> 18] + BASE64[(n >> 12) & 63] + '==';
  } else if (i + 2 === bytes.length) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += BASE64[n >> 18] + BASE64[(n >> 12) & 63] + BASE64[(n >> 6) & 63] + '=';
  }
  return out;
}

const BASE64_VALUE = new Map();
for (let i = 0; i < BASE64.length; ++i) BASE64_VALUE.set(BASE64[i], i);

// Our own decoder too, so that a page that replaces atob cannot change what the devices send.
function unbase64(text) {
  const clean = text.replace(/=+$/, '');
  const out = new Uint8Array(Math.floor(clean.length * 3 / 4));
  let bits = 0, value = 0, at = 0;
  for (let i = 0; i < clean.length; ++i) {
    value = ((value << 6) | BASE64_VALUE.get(clean[i])) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (value >> bits) & 0xff;
    }
  }
  return out;
}

// JSON.stringify writes a lone surrogate as a \udXXX escape, which is not UTF-16 the host can
// read; such a message would never be answered. Each becomes U+FFFD, as the host's own text
// conversion does. An escape counts only after an even run of backslashes.
const loneSurrogate = /(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/gi;
function wellFormed(text) {
  return text.replace(loneSurrogate, '$1\\ufffd');
}

function asBytes(args) {
  if (Object.prototype.toString.call(args) === '[object ArrayBuffer]') return new Uint8Array(args);
  if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  return null;
}

function invoke(command, args) {
  return new PromiseCtor((resolve, reject) => {
    if (typeof command !== 'string') {
      reject('The command name must be a string.');
      return;
    }
    if (!reachable) {
      reject(refusal(command));
      return;
    }
    const id = nextRequestId++;
    let text;
    try {
      const bytes = asBytes(args);
      text = wellFormed(bytes
        ? toJson({ id: id, cmd: command, bytes: base64(bytes) })
        : toJson({ id: id, cmd: command, args: args === undefined ? {} : args }));
    } catch (error) {
      reject('The arguments cannot be sent: ' + (error && error.message ? error.message : String(error)));
      return;
    }
    pending.set(id, { resolve: resolve, reject: reject });
    try {
      transport.send(text);
    } catch (error) {
      pending.delete(id);
      reject(refusal(command));
    }
  });
}

function deliverEvent(message) {
  const callback = listeners.get(message.listener);
  if (!callback) return;
  try {
    callback({ event: message.event, payload: message.payload === undefined ? null : message.payload,
               id: message.listener });
  } catch (error) {
    // One failing listener must not stop the delivery of later replies; report it on its own.
    setTimeout(() => { throw error; }, 0);
  }
}

function receive(text) {
  if (typeof text !== 'string') return;
  let message;
  try {
    message = parseJson(text);
  } catch (error) {
    return;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
  if (typeof message.event === 'string' && typeof message.listener === 'number') {
    deliverEvent(message);
    return;
  }
  const call = pending.get(message.id);
  if (!call) return;
  if (message.ok === true) {
    pending.delete(message.id);
    call.resolve(message.value === undefined ? null : message.value);
  } else if (message.ok === false && typeof message.error === 'string') {
    pending.delete(message.id);
    call.reject(message.error);
  }
}

if (reachable) transport.receive = receive;

function command(area, operation) {
  return 'plugin:' + area + '|' + operation;
}

function query(area, operation) {
  return () => invoke(command(area, operation), {});
}

const app = freeze({
  name: query('app', 'name'),
  version: query('app', 'version'),
  identifier: query('app', 'identifier'),
  shellVersion: query('app', 'shell_version'),
  bundleType: query('app', 'bundle_type'),
});

const windowQueries = {
  availableMonitors: 'available_monitors', currentMonitor: 'current_monitor',
  cursorPosition: 'cursor_position', innerPosition: 'inner_position', innerSize: 'inner_size',
  isAlwaysOnTop: 'is_always_on_top', isClosable: 'is_closable', isDecorated: 'is_decorated',
  isEnabled: 'is_enabled', isFocused: 'is_focused', isFullscreen: 'is_fullscreen',
  isMaximizable: 'is_maximizable', isMaximized: 'is_maximized', isMinimizable: 'is_minimizable',
  isMinimized: 'is_minimized', isResizable: 'is_resizable', isVisible: 'is_visible',
  outerPosition: 'outer_position', outerSize: 'outer_size', primaryMonitor: 'primary_monitor',
  scaleFactor: 'scale_factor', theme: 'theme', title: 'title',
  toggleMaximize: 'internal_toggle_maximize',
};
const windowApi = {};
for (const name of Object.keys(windowQueries)) windowApi[name] = query('window', windowQueries[name]);
freeze(windowApi);

function unlisten(event, listenerId) {
  listeners.delete(listenerId);
  return invoke(command('event', 'unlisten'), { event: event, listener: listenerId });
}

function listen(event, callback) {
  if (typeof callback !== 'function') return PromiseCtor.reject('The listener must be a function.');
  const id = nextListenerId++;
  listeners.set(id, callback);
  return invoke(command('event', 'listen'), { event: event, listener: id }).then(
    () => () => unlisten(event, id),
    (error) => {
      listeners.delete(id);
      throw error;
    });
}

const eventApi = freeze({
  listen: listen,
  unlisten: unlisten,
  emit: (event, payload) =>
    invoke(command('event', 'emit'), { event: event, payload: payload === undefined ? null : payload }),
  emitTo: (target, event, payload) =>
    invoke(command('event', 'emit_to'),
           { target: target, event: event, payload: payload === undefined ? null : payload }),
});

// The sales journal: records kept on the till, through power cuts and crashes, until the page has
// sent them to its server.
const journalApi = freeze({
  append: (stream, record) => invoke('journal_append', { stream: stream, record: record }),
  pending: (stream, options) => invoke('journal_pending', {
    stream: stream,
    after_seq: options && options.afterSeq !== undefined ? options.afterSeq : null,
    limit: options && options.limit !== undefined ? options.limit : null,
  }),
  ack: (stream, throughSeq) => invoke('journal_ack', { stream: stream, through_seq: throughSeq }),
  stats: () => invoke('journal_stats', {}),
});

const api = {
  invoke: invoke,
  app: app,
  window: windowApi,
  event: eventApi,
  journal: journalApi,
};

// Called once every member is in place: page code then finds a frozen object that it can
// neither replace nor change.
function publish() {
  if (Object.getOwnPropertyDescriptor(window, 'quorvane')) return;
  defineProperty(window, 'quorvane', { value: freeze(api), writable: false, configurable: false, enumerable: true });
}
