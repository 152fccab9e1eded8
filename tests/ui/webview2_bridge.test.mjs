// The bridge script of the Windows page host (src/platform/win32/bridge.js) against a stand-in
// for WebView2's chrome.webview: it records what the page posts and delivers host messages.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(
  new URL('../../src/platform/win32/bridge.js', import.meta.url),
  'utf8',
);

function loadBridge({ withWebView = true } = {}) {
  const posted = [];
  const receivers = [];
  const logged = [];
  const webview = {
    // A web message travels as JSON text, so nothing but JSON reaches the host.
    postMessage(value) {
      posted.push(JSON.parse(JSON.stringify(value)));
    },
    addEventListener(type, receiver) {
      if (type === 'message') receivers.push(receiver);
    },
  };
  const context = vm.createContext({
    chrome: withWebView ? { webview } : undefined,
    console: { error: (err) => logged.push(err) },
  });
  context.window = context;
  vm.runInContext(source, context);
  const send = (data) => {
    for (const receiver of receivers) receiver({ data });
  };
  // The script's own Error, not this realm's.
  const PageError = vm.runInContext('Error', context);
  return { context, PageError, zelk: context.zelk, posted, send, logged };
}

const settled = () => new Promise((done) => setImmediate(done));

test('a call goes out with an id, the command and its arguments as JSON text', () => {
  const { zelk, posted } = loadBridge();
  zelk.invoke('set_format', { format: 'rgb' });
  zelk.invoke('get_view');
  zelk.invoke(7, {});
  assert.deepEqual(posted, [
    { id: posted[0].id, command: 'set_format', args: '{"format":"rgb"}' },
    { id: posted[1].id, command: 'get_view', args: '{}' },
    { id: posted[2].id, command: '7', args: '{}' },
  ]);
  assert.equal(new Set(posted.map((m) => m.id)).size, 3);
  for (const { id } of posted) assert.ok(Number.isSafeInteger(id) && id >= 0);
});

test('arguments that are not JSON reject the call without sending it', async () => {
  const { PageError, zelk, posted } = loadBridge();
  await assert.rejects(zelk.invoke('copy_text', { text: 1n }), (err) => {
    assert.ok(err instanceof PageError);
    assert.match(err.message, /^arguments of copy_text are not JSON/);
    return true;
  });
  assert.deepEqual(posted, []);
});

test('a call resolves with the parsed result and rejects with an Error carrying the error text', async () => {
  const { PageError, zelk, posted, send } = loadBridge();
  const view = { format: 'hex', picks: [{ hex: '#112233' }] };
  const answered = zelk.invoke('get_view', {});
  const refused = zelk.invoke('sign_in', {});
  const failed = zelk.invoke('sign_out', {});
  send({ id: posted[0].id, ok: true, result: view });
  send({ id: posted[1].id, ok: false, error: 'already signing in' });
  send({ id: posted[2].id, ok: false });
  assert.deepEqual(await answered, view);
  for (const [call, text] of [
    [refused, 'already signing in'],
    [failed, 'the command failed'],
  ]) {
    await assert.rejects(call, (err) => {
      assert.ok(err instanceof PageError);
      assert.equal(err.message, text);
      return true;
    });
  }
});

test('replies are matched by id in any order, once each', async () => {
  const { zelk, posted, send } = loadBridge();
  const outcomes = [];
  const calls = ['a', 'b', 'c'].map((name) =>
    zelk.invoke(name).then((result) => outcomes.push([name, result])),
  );
  const [a, b, c] = posted.map((m) => m.id);
  send({ id: c, ok: true, result: 'third' });
  send({ id: 999, ok: true, result: 'nobody asked' });
  send({ id: String(a), ok: true, result: 'a string id' });
  send({ id: a, ok: true, result: 'first' });
  send({ id: a, ok: true, result: 'first again' });
  send({ id: b, ok: true, result: null });
  await Promise.all(calls);
  assert.deepEqual(outcomes, [
    ['c', 'third'],
    ['a', 'first'],
    ['b', null],
  ]);
});

test('listeners get the payload of their event until they stop', async () => {
  const { zelk, send, logged } = loadBridge();
  const seen = [];
  const handler = (payload) => seen.push(payload);
  const stopFirst = zelk.listen('state-changed', handler);
  const stopSecond = zelk.listen('state-changed', handler);
  zelk.listen('other', () => seen.push('other'));
  const view = { picks: [] };

  send({ event: 'state-changed', payload: view });
  assert.deepEqual(seen, [view, view]);
  stopFirst();
  send({ event: 'state-changed', payload: 1 });
  assert.deepEqual(seen, [view, view, 1]);
  stopSecond();
  stopSecond();
  send({ event: 'state-changed', payload: 2 });
  assert.deepEqual(seen, [view, view, 1]);

  // Events nobody listens to, and messages that are neither event nor reply, change nothing.
  send({ event: 'unknown', payload: 3 });
  send({ event: 5, payload: 3 });
  send(null);
  send('state-changed');
  send([]);
  await settled();
  assert.deepEqual(seen, [view, view, 1]);
  assert.deepEqual(logged, []);
});

test('a listener that throws does not keep the others from the event', () => {
  const { zelk, send, logged } = loadBridge();
  const seen = [];
  zelk.listen('state-changed', () => {
    throw new Error('broken listener');
  });
  zelk.listen('state-changed', (payload) => seen.push(payload));
  send({ event: 'state-changed', payload: 'v' });
  assert.deepEqual(seen, ['v']);
  assert.deepEqual(
    logged.map((err) => err.message),
    ['broken listener'],
  );
});

test('the bridge cannot be replaced by the page, and without WebView2 there is none', () => {
  const { context, zelk } = loadBridge();
  assert.throws(() => vm.runInContext('"use strict"; window.zelk = {};', context));
  assert.throws(() => vm.runInContext('"use strict"; window.zelk.invoke = null;', context));
  assert.equal(context.zelk, zelk);
  assert.equal(loadBridge({ withWebView: false }).zelk, undefined);
});
