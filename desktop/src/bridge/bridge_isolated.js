// The isolated half of the bridge: the only script that can reach the
// program's message handler. It runs in a world of its own, in the top frame
// of the program's own pages, so neither page scripts nor frames of other
// origins can post to the program directly.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.qor;
  document.addEventListener('__qor_call__', (event) => {
    let id = 0;
    let message;
    try {
      const [callId, cmd, args, body, headers] = JSON.parse(String(event.detail));
      id = Number(callId);
      message = { c: String(cmd), a: args === null ? null : String(args), b: body === null ? null : String(body), h: {} };
      if (headers) for (const [k, v] of Object.entries(headers)) message.h[String(k)] = String(v);
    } catch (error) {
      return;
    }
    handler.postMessage(message).then(
      (reply) => document.dispatchEvent(new CustomEvent('__qor_reply__', { detail: id + ':' + String(reply) })),
      (error) =>
        document.dispatchEvent(
          new CustomEvent('__qor_reply__', { detail: id + ':0' + JSON.stringify(String(error && error.message)) }),
        ),
    );
  });
})();
