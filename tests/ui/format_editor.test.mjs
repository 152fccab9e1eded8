// Formats of one's own in the page: their chips in the switch, the code of the chosen one in
// each row, and the editor that adds, edits, reorders and removes them, with the native side's
// sentence next to a template it cannot read; axe-core finds no accessibility fault in either
// theme (screenshots to build/artifacts/ui/).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { repoRoot, usePage } from './harness.mjs';
import { OWN, SAMPLE, item, view } from './views.mjs';

const open = usePage();
const artifacts = join(repoRoot, 'build', 'artifacts', 'ui');
const axePath = join(repoRoot, 'tests', 'ui', 'node_modules', 'axe-core', 'axe.min.js');

const NOT_A_TOKEN =
  '\u201C{alpha}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, rx gx bx, RX GX BX, h s l and okl okc okh.';
const LATER = { id: 9, name: 'Later', template: '{alpha}', sample: '', error: NOT_A_TOKEN };

// Each entry with its code in the chosen format of one's own.
const withOwn = (history, code) => history.map((it) => ({ ...it, own: code(it) }));

// The editor as a person reads it.
function editor(put) {
  return put.page.evaluate(() =>
    [...document.querySelectorAll('#own-list > li')].map((li) => {
      const error = li.querySelector('.own-error');
      const sample = li.querySelector('.own-sample');
      return {
        name: li.querySelector('input[name="name"]').value,
        template: li.querySelector('input[name="template"]').value,
        sample: sample.checkVisibility() ? sample.textContent : null,
        error: error.checkVisibility() ? error.textContent : null,
        invalid: li.querySelector('input[name="template"]').getAttribute('aria-invalid'),
        up: !li.querySelector('[data-focus$=":up"]').disabled,
        down: !li.querySelector('[data-focus$=":down"]').disabled,
      };
    }),
  );
}

const chips = (put) =>
  put.page.$$eval('.format [role="radio"]', (all) =>
    all.map((r) => [r.textContent, r.getAttribute('aria-checked'), r.tabIndex]),
  );

test('each readable format of one\'s own is a chip of the switch, and a chip chooses it', async (t) => {
  const put = await open(t, { view: view({ ownFormats: [...OWN, LATER] }) });
  await put.takeCalls(); // get_view
  assert.deepEqual(await chips(put), [
    ['HEX', 'true', 0], ['RGB', 'false', -1], ['HSL', 'false', -1], ['OKLCH', 'false', -1],
    ['HEX without #', 'false', -1], ['C# Color', 'false', -1], ['GLSL vec3', 'false', -1],
  ]);

  await put.page.click('.format [role="radio"]:has-text("GLSL vec3")');
  assert.deepEqual(await put.takeCalls(), [{ command: 'choose_format', args: { id: 4 } }]);

  // The arrows go on from the app's formats into the user's, and round again.
  await put.page.focus('.format [data-format="oklch"]');
  await put.page.keyboard.press('ArrowRight');
  await put.page.keyboard.press('ArrowLeft');
  assert.deepEqual(await put.takeCalls(), [
    { command: 'choose_format', args: { id: 1 } },
    { command: 'set_format', args: { format: 'oklch' } },
  ]);
  await put.page.focus('.format [data-format="own:4"]');
  await put.page.keyboard.press('ArrowRight');
  assert.deepEqual(await put.takeCalls(), [{ command: 'set_format', args: { format: 'hex' } }]);
});

test('with a format of one\'s own chosen, each row shows its code first, then the others', async (t) => {
  const sample = item(9, [10, 27, 255]);
  const put = await open(t, {
    view: view({
      format: 'rgb', ownFormats: OWN, ownFormat: 3,
      history: withOwn([sample], () => 'Color.FromArgb(10, 27, 255)'),
    }),
  });
  await put.takeCalls(); // get_view
  const codes = () =>
    put.page.$$eval('#history > li:first-child .code', (all) => all.map((b) => [b.className, b.textContent]));
  assert.deepEqual(await codes(), [
    ['code main', 'Color.FromArgb(10, 27, 255)'],
    ['code', 'rgb(10, 27, 255)'], ['code', '#0A1BFF'], ['code', sample.hsl], ['code', sample.oklch],
  ]);
  assert.deepEqual((await put.snapshot()).checked, ['own:3']);

  // Clicking the code copies it, as every code.
  await put.page.click('#history > li:first-child .code.main');
  assert.deepEqual(await put.takeCalls(), [{ command: 'copy_text', args: { text: 'Color.FromArgb(10, 27, 255)' } }]);

  // A choice the View does not hold (or of an unreadable template) leaves "format" in charge.
  await put.deliver(view({ format: 'rgb', ownFormats: [...OWN, LATER], ownFormat: 9, history: [{ ...sample, own: null }] }));
  assert.deepEqual((await codes())[0], ['code main', 'rgb(10, 27, 255)']);
  assert.deepEqual((await put.snapshot()).checked, ['rgb']);
});

test('the editor lists the formats with a sample or the sentence that says why not', async (t) => {
  const put = await open(t, { view: view({ ownFormats: [...OWN, LATER] }) });
  await put.takeCalls(); // get_view
  assert.equal(await put.page.$eval('#own-formats', (d) => d.open), false, 'closed until opened');
  await put.page.click('#own-formats summary');
  assert.deepEqual(await editor(put), [
    { name: 'HEX without #', template: '{HEX}', sample: '#0A1BFF gives 0A1BFF', error: null, invalid: null, up: false, down: true },
    { name: 'C# Color', template: 'Color.FromArgb({r}, {g}, {b})', sample: '#0A1BFF gives Color.FromArgb(10, 27, 255)', error: null, invalid: null, up: true, down: true },
    { name: 'GLSL vec3', template: 'vec3({rf}, {gf}, {bf})', sample: '#0A1BFF gives vec3(0.039, 0.106, 1.000)', error: null, invalid: null, up: true, down: true },
    { name: 'Later', template: '{alpha}', sample: null, error: NOT_A_TOKEN, invalid: 'true', up: true, down: false },
  ]);
  // The sentence is what a screen reader gives with the template field.
  assert.equal(
    await put.page.$eval('#own-list > li:last-child input[name="template"]', (el) =>
      el.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id).textContent)[0]),
    NOT_A_TOKEN,
  );

  // A View without formats of one's own (an older native side) shows no editor and no chips.
  await put.deliver(view());
  assert.equal(await put.page.$eval('#own-formats', (d) => d.checkVisibility()), false);
});

test('adding a format: a refusal shows its sentence and keeps what was typed', async (t) => {
  const put = await open(t, { view: view({ ownFormats: OWN }) });
  await put.takeCalls(); // get_view
  await put.page.click('#own-formats summary');
  await put.page.fill('#own-add-name', 'Lower');
  await put.page.fill('#own-add-template', '{hex');
  await put.page.press('#own-add-template', 'Enter');
  assert.deepEqual(await put.calls(), [{ command: 'add_format', args: { name: 'Lower', template: '{hex' } }]);
  const sentence = 'A \u201C{\u201D opens a token that is never closed; write \u201C{{\u201D for the brace itself.';
  await put.fail('add_format', sentence);
  const add = () =>
    put.page.evaluate(() => ({
      name: document.getElementById('own-add-name').value,
      template: document.getElementById('own-add-template').value,
      error: document.getElementById('own-add-error').checkVisibility() ? document.getElementById('own-add-error').textContent : null,
      invalid: document.getElementById('own-add-template').getAttribute('aria-invalid'),
    }));
  assert.deepEqual(await add(), { name: 'Lower', template: '{hex', error: sentence, invalid: 'true' });

  // A pick's View meanwhile changes nothing of it.
  await put.deliver(view({ ownFormats: OWN, history: [item(20, [1, 2, 3]), ...SAMPLE] }));
  assert.deepEqual(await add(), { name: 'Lower', template: '{hex', error: sentence, invalid: 'true' });

  await put.takeCalls();
  await put.page.fill('#own-add-template', '{hex}');
  await put.page.click('#own-add button[type="submit"]');
  assert.deepEqual(await put.calls(), [{ command: 'add_format', args: { name: 'Lower', template: '{hex}' } }]);
  await put.answer('add_format');
  assert.deepEqual(await add(), { name: '', template: '', error: null, invalid: null });
});

test('editing, moving and removing a format send one command each', async (t) => {
  const put = await open(t, { view: view({ ownFormats: OWN }) });
  await put.takeCalls(); // get_view
  await put.page.click('#own-formats summary');
  const row = (n) => `#own-list > li:nth-child(${n})`;

  await put.page.fill(`${row(2)} input[name="template"]`, 'Color.FromArgb(255, {r}, {g}, {b})');
  await put.page.press(`${row(2)} input[name="template"]`, 'Enter');
  await put.page.click(`${row(2)} button:has-text("Up")`);
  await put.page.click(`${row(2)} button:has-text("Down")`);
  await put.page.click(`${row(3)} button:has-text("Remove")`);
  // A refused edit says why next to that row's template.
  await put.fail('edit_format', 'The template has no token, so every colour would get the same code.');
  assert.equal((await editor(put))[1].error, 'The template has no token, so every colour would get the same code.');
  assert.deepEqual(await put.takeCalls(), [
    { command: 'edit_format', args: { id: 3, name: 'C# Color', template: 'Color.FromArgb(255, {r}, {g}, {b})' } },
    { command: 'move_format', args: { id: 3, to: 0 } },
    { command: 'move_format', args: { id: 3, to: 2 } },
    { command: 'remove_format', args: { id: 4 } },
  ]);

  // The View after a move: the rows in their new order, and the focus stays on the control used.
  await put.page.focus(`${row(2)} button:has-text("Up")`);
  await put.deliver(view({ ownFormats: [OWN[1], OWN[0], OWN[2]] }));
  assert.deepEqual((await editor(put)).map((r) => r.name), ['C# Color', 'HEX without #', 'GLSL vec3']);
  assert.equal(
    await put.page.evaluate(() => document.activeElement.dataset.focus),
    '3:name',
    'Up, now disabled at the top, hands the focus to its row',
  );
  assert.deepEqual((await chips(put)).slice(4).map(([name]) => name), ['C# Color', 'HEX without #', 'GLSL vec3']);
});

for (const scheme of ['light', 'dark']) {
  test(`the format editor in the ${scheme} theme has no accessibility faults`, async (t) => {
    await mkdir(artifacts, { recursive: true });
    const put = await open(t, {
      view: view({
        format: 'rgb', ownFormats: [...OWN, LATER], ownFormat: 4,
        history: withOwn(SAMPLE, () => 'vec3(0.357, 0.294, 1.000)'),
      }),
      colorScheme: scheme,
    });
    await put.takeCalls(); // get_view
    await put.page.click('#own-formats summary');
    await put.page.fill('#own-add-name', 'Broken');
    await put.page.fill('#own-add-template', '{r');
    await put.page.click('#own-add button[type="submit"]');
    await put.fail('add_format', 'A \u201C{\u201D opens a token that is never closed; write \u201C{{\u201D for the brace itself.');
    await put.page.addScriptTag({ path: axePath });
    const violations = await put.page.evaluate(async () => {
      const result = await window.axe.run(document);
      return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
    assert.deepEqual(violations, []);
    await put.page.screenshot({ path: join(artifacts, `format-editor-${scheme}.png`), fullPage: true, animations: 'disabled' });
  });
}
