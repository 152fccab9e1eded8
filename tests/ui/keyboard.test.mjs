// Working the page from the keyboard alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage } from './harness.mjs';
import { SAMPLE, item, signedIn, view } from './views.mjs';

const open = usePage();

// Names the focused control the way a test reads it.
function focused(put) {
  return put.page.evaluate(() => {
    const el = document.activeElement;
    const li = el.closest('#history > li');
    if (li) {
      const row = [...li.parentNode.children].indexOf(li) + 1;
      return `row${row} ${el.classList.contains('remove') ? 'remove' : el.textContent}`;
    }
    return el.id || el.dataset.format || el.localName;
  });
}

async function tabThrough(put, count) {
  await put.page.evaluate(() => document.activeElement?.blur());
  const seen = [];
  for (let i = 0; i < count; i += 1) {
    await put.page.keyboard.press('Tab');
    seen.push(await focused(put));
  }
  return seen;
}

test('Tab reaches every control once, the format switch as one stop on its choice', async (t) => {
  const two = SAMPLE.slice(0, 2);
  const rows = (format) =>
    two.flatMap((it, i) => {
      const order = [format, ...['hex', 'rgb', 'hsl', 'oklch'].filter((f) => f !== format)];
      return [...order.map((f) => `row${i + 1} ${it[f]}`), `row${i + 1} remove`];
    });
  for (const [name, v, expected] of [
    [
      'signed out, HEX',
      view({ history: two }),
      ['pick', 'hex', 'summary', 'clear', ...rows('hex'), 'sign-in'],
    ],
    [
      'signing in, RGB',
      view({ format: 'rgb', history: two, account: { state: 'signingIn' } }),
      ['pick', 'rgb', 'summary', 'clear', ...rows('rgb'), 'cancel-sign-in'],
    ],
    [
      'signed in, HSL',
      view({ format: 'hsl', history: two, account: signedIn() }),
      ['pick', 'hsl', 'summary', 'clear', ...rows('hsl'), 'dashboard', 'sign-out'],
    ],
    ['empty history', view({ history: [] }), ['pick', 'hex', 'sign-in']],
  ]) {
    await t.test(name, async (st) => {
      const put = await open(st, { view: v });
      assert.deepEqual(await tabThrough(put, expected.length), expected);
      // Shift+Tab walks the same way back.
      const back = [];
      for (let i = 1; i < expected.length; i += 1) {
        await put.page.keyboard.press('Shift+Tab');
        back.push(await focused(put));
      }
      assert.deepEqual(back, expected.slice(0, -1).reverse());
    });
  }
});

test('keyboard focus shows the 2px accent ring, in both themes', async (t) => {
  for (const [colorScheme, accent] of [
    ['light', 'rgb(91, 75, 255)'],
    ['dark', 'rgb(130, 117, 255)'],
  ]) {
    await t.test(colorScheme, async (st) => {
      const put = await open(st, { view: view(), colorScheme });
      const ring = () =>
        put.page.evaluate(() => {
          const s = getComputedStyle(document.activeElement);
          return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
        });
      await put.page.keyboard.press('Tab');
      assert.equal(await focused(put), 'pick');
      assert.equal(await ring(), `solid 2px ${accent} 2px`);
      await tabThrough(put, 2);
      assert.equal(await focused(put), 'summary');
      assert.equal(await ring(), `solid 2px ${accent} 2px`);
      await tabThrough(put, 3);
      assert.equal(await focused(put), `row1 ${SAMPLE[0].rgb}`);
      assert.equal(await ring(), `solid 2px ${accent} 2px`);
    });
  }
});

test('the arrow keys move the format choice like a radio group, one command per key', async (t) => {
  const put = await open(t, { view: view() });
  for (const [format, key, next] of [
    ['hex', 'ArrowRight', 'rgb'],
    ['hex', 'ArrowDown', 'rgb'],
    ['rgb', 'ArrowRight', 'hsl'],
    ['hsl', 'ArrowRight', 'oklch'],
    ['oklch', 'ArrowRight', 'hex'],
    ['oklch', 'ArrowLeft', 'hsl'],
    ['hsl', 'ArrowLeft', 'rgb'],
    ['rgb', 'ArrowUp', 'hex'],
    ['hex', 'ArrowLeft', 'oklch'],
  ]) {
    await t.test(`${key} from ${format}`, async () => {
      await put.deliver(view({ format }));
      await put.page.focus('#pick');
      await put.page.keyboard.press('Tab');
      assert.equal(await focused(put), format);
      await put.takeCalls();
      await put.page.keyboard.press(key);
      assert.equal(await focused(put), next);
      assert.deepEqual(await put.calls(), [{ command: 'set_format', args: { format: next } }]);
      // The choice shown follows the View, not the key.
      assert.deepEqual((await put.snapshot()).checked, [format]);
      await put.answer('set_format');
      await put.deliver(view({ format: next }));
      assert.deepEqual((await put.snapshot()).checked, [next]);
      assert.equal(await focused(put), next);
    });
  }

  await t.test('keys that are not arrows, or arrows with a modifier, choose nothing', async () => {
    await put.deliver(view({ format: 'rgb' }));
    await put.page.focus('[data-format="rgb"]');
    await put.takeCalls();
    for (const key of ['Alt+ArrowRight', 'Control+ArrowLeft', 'a', 'Home']) await put.page.keyboard.press(key);
    assert.deepEqual(await put.calls(), []);
    assert.equal(await focused(put), 'rgb');
  });

  await t.test('a failed set_format leaves focus on the new choice and the old one shown', async () => {
    await put.deliver(view({ format: 'hex' }));
    await put.page.focus('[data-format="hex"]');
    await put.page.keyboard.press('ArrowRight');
    await put.fail('set_format', 'could not write the history file');
    assert.equal(await focused(put), 'rgb');
    assert.deepEqual((await put.snapshot()).checked, ['hex']);
    // The next arrow moves on from where the focus is.
    await put.takeCalls();
    await put.page.keyboard.press('ArrowRight');
    assert.deepEqual(await put.calls(), [{ command: 'set_format', args: { format: 'hsl' } }]);
  });
});

test('Enter and Space on a control send its one command', async (t) => {
  const put = await open(t, { view: view({ account: signedIn() }) });
  for (const [selector, command, args] of [
    ['#pick', 'pick_color', {}],
    ['[data-format="hsl"]', 'set_format', { format: 'hsl' }],
    ['#history > li:nth-child(1) .code.main', 'copy_text', { text: SAMPLE[0].hex }],
    ['#history > li:nth-child(1) .remove', 'remove_entry', { id: SAMPLE[0].id }],
    ['#sign-out', 'sign_out', {}],
  ]) {
    for (const key of ['Enter', ' ']) {
      await t.test(`${JSON.stringify(key)} on ${selector}`, async () => {
        await put.page.focus(selector);
        await put.takeCalls();
        await put.page.keyboard.press(key);
        await put.eval(() => {});
        assert.deepEqual(await put.calls(), [{ command, args }]);
      });
    }
  }
});

test('when the View takes away the focused control, focus goes to its nearest equivalent', async (t) => {
  const put = await open(t, { view: view({ account: signedIn() }) });
  const history = [...SAMPLE];
  const removeFocused = async () => {
    await put.takeCalls();
    await put.page.keyboard.press('Enter');
    const [{ args }] = await put.calls();
    history.splice(history.findIndex((h) => h.id === args.id), 1);
    await put.deliver(view({ account: signedIn(), history }));
  };

  await t.test('a removed row hands focus to the row that takes its place', async () => {
    await put.page.focus('#history > li:nth-child(2) .code:nth-child(4)');
    await put.page.keyboard.press('Tab');
    assert.equal(await focused(put), 'row2 remove');
    await removeFocused();
    assert.equal(await focused(put), 'row2 remove');
    assert.equal(
      await put.page.$eval('#history > li:nth-child(2) .remove', (el) => getComputedStyle(el).opacity),
      '1',
    );
  });

  await t.test('removing the last row moves focus up one row', async () => {
    await put.page.focus(`#history > li:nth-child(${history.length}) .remove`);
    await removeFocused();
    assert.equal(await focused(put), `row${history.length} remove`);
  });

  await t.test('a new pick at the top keeps focus on the same entry', async () => {
    await put.page.focus('#history > li:nth-child(1) .code:nth-child(3)');
    history.unshift(item(8, [1, 2, 3]));
    await put.deliver(view({ account: signedIn(), history }));
    assert.equal(await focused(put), `row2 ${history[1].hsl}`);
  });

  await t.test('clearing the history leaves focus on the pick button', async () => {
    await put.page.focus('#clear');
    await put.page.keyboard.press('Enter');
    await put.deliver(view({ account: signedIn(), history: [] }));
    assert.equal(await focused(put), 'pick');
  });

  await t.test('the footer hands focus to the block that replaces the one used', async () => {
    for (const [selector, account, next] of [
      ['#sign-out', { state: 'signedOut' }, 'sign-in'],
      ['#sign-in', { state: 'signingIn' }, 'cancel-sign-in'],
      ['#cancel-sign-in', { state: 'signedOut' }, 'sign-in'],
    ]) {
      await put.deliver(view({ account: selector === '#sign-out' ? signedIn() : { state: 'signedOut' } }));
      if (selector === '#cancel-sign-in') await put.deliver(view({ account: { state: 'signingIn' } }));
      await put.page.focus(selector);
      await put.page.keyboard.press('Enter');
      await put.deliver(view({ account }));
      assert.equal(await focused(put), next, `after ${selector}`);
    }
  });

  await t.test('a View that keeps the focused control leaves focus alone', async () => {
    await put.deliver(view({ account: { state: 'signingIn' } }));
    await put.page.focus('#cancel-sign-in');
    await put.deliver(view({ account: { state: 'signingIn', problem: 'later' } }));
    assert.equal(await focused(put), 'cancel-sign-in');
  });
});
