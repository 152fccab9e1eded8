// What the page asks of the native side when it is clicked, and the copy confirmation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { usePage } from './harness.mjs';
import { SAMPLE, signedIn, view } from './views.mjs';

const open = usePage();

test('every click sends exactly one command with its arguments, and changes nothing by itself', async (t) => {
  const put = await open(t, { view: view() });
  const row = (n) => `#history > li:nth-child(${n})`;
  for (const [name, account, selector, command, args] of [
    ['pick', {}, '#pick', 'pick_color', {}],
    ['Clear all', {}, '#clear', 'clear_history', {}],
    ['HEX', {}, '[data-format="hex"]', 'set_format', { format: 'hex' }],
    ['RGB', {}, '[data-format="rgb"]', 'set_format', { format: 'rgb' }],
    ['HSL', {}, '[data-format="hsl"]', 'set_format', { format: 'hsl' }],
    ['OKLCH', {}, '[data-format="oklch"]', 'set_format', { format: 'oklch' }],
    ['main code', {}, `${row(1)} .code.main`, 'copy_text', { text: SAMPLE[0].hex }],
    ['second code', {}, `${row(2)} .code:nth-child(2)`, 'copy_text', { text: SAMPLE[1].rgb }],
    ['third code', {}, `${row(5)} .code:nth-child(3)`, 'copy_text', { text: SAMPLE[4].hsl }],
    ['fourth code', {}, `${row(4)} .code:nth-child(4)`, 'copy_text', { text: SAMPLE[3].oklch }],
    ['remove', {}, `${row(3)} .remove`, 'remove_entry', { id: SAMPLE[2].id }],
    ['Sign in', {}, '#sign-in', 'sign_in', {}],
    ['Cancel', { state: 'signingIn' }, '#cancel-sign-in', 'cancel_sign_in', {}],
    ['Dashboard', signedIn(), '#dashboard', 'open_dashboard', {}],
    ['Sign out', signedIn(), '#sign-out', 'sign_out', {}],
  ]) {
    await t.test(name, async () => {
      await put.deliver(view({ account }));
      await put.takeCalls();
      const before = await put.snapshot();
      await put.page.click(selector);
      await put.eval(() => {});
      assert.deepEqual(await put.calls(), [{ command, args }]);
      // A command's answer is not used either, apart from copy_text's.
      if (command !== 'copy_text') await put.answer(command);
      assert.deepEqual(await put.snapshot(), before);
    });
  }
});

test('Sign in changes nothing until the View with the sign-in arrives', async (t) => {
  const put = await open(t, { view: view() });
  const signedOut = await put.snapshot();
  assert.deepEqual(signedOut.footer, ['signed-out']);
  await put.page.click('#sign-in');
  await put.answer('sign_in');
  assert.deepEqual(await put.snapshot(), signedOut);
  await put.deliver(view({ account: { state: 'signingIn' } }));
  assert.deepEqual((await put.snapshot()).footer, ['signing-in']);
});

test('a copy shows "Copied" and the code once the command has finished, for 1400 ms', async (t) => {
  const put = await open(t, { view: view({ format: 'hsl' }), clock: true });
  const code = SAMPLE[1].hsl;
  await put.page.click('#history > li:nth-child(2) .code.main');
  await put.page.clock.runFor(500);
  assert.equal((await put.snapshot()).toast, null, 'no toast before the clipboard is written');
  await put.answer('copy_text');
  assert.equal((await put.snapshot()).toast, `Copied ${code}`);
  await put.page.clock.runFor(1399);
  assert.equal((await put.snapshot()).toast, `Copied ${code}`);
  await put.page.clock.runFor(1);
  assert.equal((await put.snapshot()).toast, null);
  // The text stays while the toast fades out; the next copy replaces it.
  assert.equal(await put.page.textContent('#toast'), `Copied ${code}`);
});

test('a second quick copy replaces the text and restarts the full 1400 ms', async (t) => {
  const put = await open(t, { view: view(), clock: true });
  const [first, second] = [SAMPLE[0].hex, SAMPLE[3].rgb];
  await put.page.click('#history > li:nth-child(1) .code.main');
  await put.answer('copy_text');
  await put.page.clock.runFor(1000);
  await put.page.click('#history > li:nth-child(4) .code:nth-child(2)');
  await put.page.clock.runFor(300);
  // Still the first toast while the second copy is under way.
  assert.equal((await put.snapshot()).toast, `Copied ${first}`);
  await put.answer('copy_text');
  assert.equal((await put.snapshot()).toast, `Copied ${second}`);
  await put.page.clock.runFor(1399);
  assert.equal((await put.snapshot()).toast, `Copied ${second}`);
  await put.page.clock.runFor(1);
  assert.equal((await put.snapshot()).toast, null);
});

test('a copy whose command fails shows no toast', async (t) => {
  const put = await open(t, { view: view(), clock: true });
  await put.page.click('#history > li:nth-child(1) .code.main');
  await put.fail('copy_text', 'the clipboard is in use by another program');
  await put.page.clock.runFor(2000);
  assert.equal((await put.snapshot()).toast, null);
  assert.equal(await put.page.textContent('#toast'), '');
  // Nor does it cut short the toast of an earlier copy that worked.
  await put.page.click('#history > li:nth-child(2) .code.main');
  await put.answer('copy_text');
  await put.page.clock.runFor(700);
  await put.page.click('#history > li:nth-child(3) .code.main');
  await put.fail('copy_text', 'the clipboard is in use by another program');
  assert.equal((await put.snapshot()).toast, `Copied ${SAMPLE[1].hex}`);
  await put.page.clock.runFor(699);
  assert.equal((await put.snapshot()).toast, `Copied ${SAMPLE[1].hex}`);
  await put.page.clock.runFor(1);
  assert.equal((await put.snapshot()).toast, null);
});

test('the toast sits above the footer, centred, and cuts a long text with an ellipsis', async (t) => {
  const long = `#${'A'.repeat(200)}`;
  const put = await open(t, { view: view({ history: [{ ...SAMPLE[0], hex: long }] }), clock: true });
  await put.page.click('.code.main');
  await put.answer('copy_text');
  await put.page.clock.runFor(200);
  const box = await put.page.$eval('#toast', async (el) => {
    await Promise.all(el.getAnimations().map((a) => a.finished));
    const r = el.getBoundingClientRect();
    const footer = document.querySelector('footer').getBoundingClientRect();
    return {
      left: Math.round(r.left),
      right: Math.round(innerWidth - r.right),
      aboveFooter: r.bottom <= footer.top,
      cut: el.scrollWidth > el.clientWidth,
      opacity: getComputedStyle(el).opacity,
    };
  });
  assert.deepEqual(box, { left: 16, right: 16, aboveFooter: true, cut: true, opacity: '1' });
});

test('the remove button is invisible until its row is hovered or it has keyboard focus, but clickable', async (t) => {
  const put = await open(t, { view: view() });
  const remove = put.page.locator('#history > li:nth-child(2) .remove');
  const state = () =>
    remove.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { opacity: getComputedStyle(el).opacity, hit: hit === el, size: [r.width, r.height] };
    });
  await put.page.mouse.move(0, 0);
  assert.deepEqual(await state(), { opacity: '0', hit: true, size: [24, 24] });

  await put.page.hover('#history > li:nth-child(2) .swatch');
  assert.equal((await state()).opacity, '1');
  await put.page.hover('#history > li:nth-child(3) .swatch');
  assert.equal((await state()).opacity, '0');

  // Keyboard focus (Tab from the code before it) shows it; a mouse never came near.
  await put.page.mouse.move(0, 0);
  await put.page.focus('#history > li:nth-child(2) .code:nth-child(4)');
  await put.page.keyboard.press('Tab');
  assert.equal(await remove.evaluate((el) => el === document.activeElement), true);
  assert.equal((await state()).opacity, '1');
  await put.page.keyboard.press('Shift+Tab');
  assert.equal((await state()).opacity, '0');

  // A click on the spot where it sits, invisible or not, removes the entry.
  await put.takeCalls();
  const box = await remove.boundingBox();
  await put.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await put.eval(() => {});
  assert.deepEqual(await put.calls(), [{ command: 'remove_entry', args: { id: SAMPLE[1].id } }]);
});
