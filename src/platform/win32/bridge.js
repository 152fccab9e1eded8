// The page's bridge to the native side in WebView2, injected before the page's own script runs:
//   zelk.invoke(command, args) -> Promise of the command's result (the parsed JSON value);
//                                 rejects with an Error whose message is the error text.
//   zelk.listen(event, handler) -> a function that stops listening; handler(payload) gets the
//                                  parsed payload of every such event.
// Calls go out as web messages {id, command, args} and come back as {id, ok, result | error};
// events arrive as {event, payload}.
(() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const listeners = new Map();
  const waiting = new Map(); // id -> { resolve, reject } of each call not answered yet
  let nextId = 0;

  function invoke(command, args) {
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
    } catch (err) {
      return Promise.reject(new Error(`arguments of ${command} are not JSON: ${err.message}`));
    }
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      try {
        channel.postMessage({ id, command: String(command), args: argsJson });
      } catch (err) {
        waiting.delete(id);
        reject(new Error(err instanceof Error ? err.message : String(err)));
      }
    });
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    // Wrapped, so the same handler may listen twice and each stop ends only its own listening.
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => {
      listeners.get(name)?.delete(entry);
    };
  }

  function deliver(event, payload) {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  // Replies may come in any order: each settles the call with its id, once.
  function settle(reply) {
    const call = waiting.get(reply.id);
    if (!call) return;
    waiting.delete(reply.id);
    if (reply.ok === true) {
      call.resolve(reply.result);
    } else {
      call.reject(new Error(typeof reply.error === 'string' ? reply.error : 'the command failed'));
    }
  }

  channel.addEventListener('message', (event) => {
    const message = event.data;
    if (message === null || typeof message !== 'object') return;
    if (typeof message.event === 'string') {
      deliver(message.event, message.payload);
    } else if (Number.isSafeInteger(message.id)) {
      settle(message);
    }
  });

  Object.defineProperty(window, 'zelk', {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
})();
