// The page's bridge to the native side, injected before the page's own script runs:
//   zelk.invoke(command, args) -> Promise of the command's result (the parsed JSON value);
//                                 rejects with an Error whose message is the error text.
//   zelk.listen(event, handler) -> a function that stops listening; handler(payload) gets the
//                                  parsed payload of every such event.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.zelk;
  const listeners = new Map();

  function invoke(command, args) {
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
    } catch (err) {
      return Promise.reject(new Error(`arguments of ${command} are not JSON: ${err.message}`));
    }
    return channel.postMessage({ command: String(command), args: argsJson }).then(
      (resultJson) => JSON.parse(resultJson),
      (err) => {
        throw new Error(err instanceof Error ? err.message : String(err));
      },
    );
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

  // The native side calls this with the event's name and its payload as JSON text.
  function deliver(event, payloadJson) {
    const entries = listeners.get(event);
    if (!entries || entries.size === 0) return;
    const payload = JSON.parse(payloadJson);
    for (const entry of [...entries]) {
      try {
        entry(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  Object.defineProperty(window, 'zelk', {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
  Object.defineProperty(window, '__zelkDeliver', { value: deliver });
})();
