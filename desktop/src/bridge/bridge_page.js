// The page's side of the bridge to the program. Runs before any script of
// the page, in the page's own world, on the program's own pages only. Calls
// go to the bridge's isolated half as DOM events carrying text; the program
// answers calls there and reaches this half through window.__qor_dispatch__.
(() => {
  'use strict';
  if (window.__QOR__) return;
  const label = window.__QOR_WINDOW_LABEL__;
  const pending = new Map();
  let nextCall = 1;

  document.addEventListener('__qor_reply__', (event) => {
    const text = String(event.detail);
    const colon = text.indexOf(':');
    const id = Number(text.slice(0, colon));
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    const ok = text.charAt(colon + 1) === '1';
    let value;
    try {
      value = JSON.parse(text.slice(colon + 2));
    } catch (error) {
      entry.reject(String(error));
      return;
    }
    if (ok) entry.resolve(value);
    else entry.reject(value);
  });

  function send(cmd, argsJson, body, headers) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      const detail = JSON.stringify([id, String(cmd), argsJson, body, headers]);
      document.dispatchEvent(new CustomEvent('__qor_call__', { detail }));
    });
  }

  function invoke(cmd, args) {
    return send(cmd, JSON.stringify(args === undefined ? {} : args), null, null);
  }

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  }

  // Raw-byte call: the body is the whole request, with request headers.
  function invokeRaw(cmd, body, headers) {
    const bytes = body instanceof Uint8Array ? body : new Uint8Array(body);
    const h = {};
    for (const [k, v] of Object.entries(headers || {})) h[String(k)] = String(v);
    return send(cmd, null, toBase64(bytes), h);
  }

  // Channels: the program numbers each channel's messages; early ones wait
  // here until the ones before them are in.
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || null;
      this.onclose = null;
      this._next = 0;
      this._early = new Map();
      channels.set(this.id, this);
    }
    toJSON() {
      return '__QOR_CHANNEL__:' + this.id;
    }
    _take(sequence, item) {
      this._early.set(sequence, item);
      while (this._early.has(this._next)) {
        const next = this._early.get(this._next);
        this._early.delete(this._next);
        this._next++;
        if (next.close) {
          channels.delete(this.id);
          if (this.onclose) this.onclose();
        } else if (this.onmessage) {
          try {
            this.onmessage(next.value);
          } catch (error) {
            console.error('channel handler failed', error);
          }
        }
      }
    }
  }

  // Event listeners by event name. The program is told which names this
  // page listens to, so it can tell a page that handles its window's close
  // request from one that does not.
  const listeners = new Map();
  let nextListener = 1;
  function listen(event, handler) {
    const name = String(event);
    const id = nextListener++;
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Map()));
    set.set(id, handler);
    return invoke('plugin:event|listen', { event: name, id }).then(() => () => unlisten(name, id));
  }
  function unlisten(event, id) {
    const set = listeners.get(String(event));
    if (!set || !set.delete(id)) return Promise.resolve();
    if (set.size === 0) listeners.delete(String(event));
    return invoke('plugin:event|unlisten', { event: String(event), id });
  }
  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const [id, handler] of Array.from(set)) {
      try {
        handler({ event: name, id, payload });
      } catch (error) {
        console.error('event handler failed', error);
      }
    }
  }

  // Channel messages come in batches: [channel, number, length of its bytes
  // or its JSON text] for each message, and the bytes of all of them as one
  // base64 text, decoded once. Each message gets its own copy of its bytes.
  function deliverBatch(messages, base64) {
    const bytes = fromBase64(base64);
    let offset = 0;
    for (const [id, sequence, item] of messages) {
      let value;
      if (typeof item === 'number') {
        value = bytes.slice(offset, offset + item);
        offset += item;
      } else {
        value = JSON.parse(item);
      }
      const channel = channels.get(id);
      if (channel) channel._take(sequence, { value });
    }
  }

  Object.defineProperty(window, '__qor_dispatch__', {
    value: (kind, a, b) => {
      if (kind === 'event') {
        deliver(a, JSON.parse(b));
      } else if (kind === 'batch') {
        deliverBatch(a, b);
      } else if (kind === 'close') {
        const channel = channels.get(a);
        if (channel) channel._take(b, { close: true });
      }
    },
  });

  const bridge = {
    windowLabel: label,
    invoke,
    invokeRaw,
    Channel,
    listen,
    unlisten,
    emit: (event, payload) => invoke('plugin:event|emit', { event: String(event), payload: payload ?? null }),
    emitTo: (target, event, payload) =>
      invoke('plugin:event|emit_to', { target: String(target), event: String(event), payload: payload ?? null }),
    window: {
      label,
      close: () => invoke('plugin:window|close', {}),
      destroy: () => invoke('plugin:window|destroy', {}),
      setTitle: (title) => invoke('plugin:window|set_title', { title: String(title) }),
    },
  };
  Object.freeze(bridge.window);
  Object.defineProperty(window, '__QOR__', { value: Object.freeze(bridge) });
})();
