// What the page shows for each View.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { usePage } from './harness.mjs';
import { SAMPLE, item, signedIn, view } from './views.mjs';

const open = usePage();

test('before any View the document is complete, with every optional part hidden', async (t) => {
  const put = await open(t);
  const doc = await put.page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name="viewport"]').content,
    title: document.title,
    // The stylesheet applies: the body is the flex column it asks for.
    bodyDisplay: getComputedStyle(document.body).display,
    outline: [...document.body.children].map((el) => el.localName + (el.id ? `#${el.id}` : '')),
  }));
  assert.deepEqual(doc, {
    lang: 'en',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0',
    title: 'Color ZELK',
    bodyDisplay: 'flex',
    outline: ['header', 'main', 'footer#account', 'div#toast'],
  });
  assert.equal(await put.page.$eval('#own-formats', (d) => d.hidden), true);

  const controls = await put.page.evaluate(() =>
    [...document.querySelectorAll('button, [role], kbd, p, h1, ul, .account-text')].map((el) => ({
      tag: el.localName,
      id: el.id,
      class: el.className,
      type: el.getAttribute('type'),
      role: el.getAttribute('role'),
      label: el.getAttribute('aria-label'),
      live: el.getAttribute('aria-live'),
      format: el.dataset.format ?? null,
      hidden: el.hidden,
      text: el.textContent.trim().replace(/\s+/g, ' '),
    })),
  );
  const el = (tag, id, cls, text, more = {}) => ({
    tag, id, class: cls, type: tag === 'button' ? 'button' : null, role: null, label: null,
    live: null, format: null, hidden: false, text, ...more,
  });
  const radio = (format, text) => el('button', '', '', text, { role: 'radio', format });
  assert.deepEqual(controls, [
    el('button', 'pick', 'primary', 'Pick a colour'),
    el('kbd', 'shortcut', '', ''),
    el('p', 'shortcut-warning', 'warning',
      'The keyboard shortcut is in use by another app, so only the button works.', { hidden: true }),
    el('p', 'shortcut-not-offered', 'warning', 'This desktop gives apps no keyboard shortcut, so only the button works. You can bind a key to the command gapplication action app.zelk.colorzelk pick in its keyboard settings.', { hidden: true }),
    el('p', 'pick-problem', 'warning', '', { role: 'alert', hidden: true }),
    el('p', 'no-tray', 'warning', 'Color ZELK runs without a tray icon here, as this desktop shows none, and closing the window only hides it. To end it, choose Quit in its menu entry or run gapplication action app.zelk.colorzelk quit. A tray comes with the AppIndicator extension on GNOME (gnome-shell-extension-appindicator) and with a bar that shows tray icons elsewhere.', { hidden: true }),
    el('div', '', 'format', 'Copy as HEX RGB HSL OKLCH',
      { role: 'radiogroup', label: 'Format copied when you pick' }),
    radio('hex', 'HEX'),
    radio('rgb', 'RGB'),
    radio('hsl', 'HSL'),
    radio('oklch', 'OKLCH'),
    // The editor of one's own formats, in its panel that stays hidden until a View has formats.
    el('p', 'own-add-error', 'own-error', '', { hidden: true }),
    el('button', '', 'small', 'Add format', { type: 'submit' }),
    el('p', 'own-help', 'own-help', 'In braces: {r} {g} {b} 0\u2013255, {rf} 0\u20131, {rp} percent, {hex} {HEX}, {rx} {RX} one channel\u2019s hex, {h} {s} {l} HSL, {okl} {okc} {okh} OKLCH. Decimals after a colon: {rf:2}. {{ and }} are braces.'),
    el('h1', '', '', 'History'),
    el('button', 'clear', 'link', 'Clear all', { hidden: true }),
    el('p', 'empty', 'empty', 'No colours yet. Pick one and its code is copied for you.', { hidden: true }),
    el('ul', 'history', '', ''),
    el('span', '', 'account-text', 'Sign in to keep your history online.'),
    el('button', 'sign-in', 'small', 'Sign in'),
    el('span', '', 'account-text', 'Finish signing in in your browser\u2026'),
    el('button', 'cancel-sign-in', 'link', 'Cancel'),
    el('span', '', 'account-text', ''),
    el('button', 'dashboard', 'link', 'Dashboard'),
    el('button', 'sign-out', 'link', 'Sign out'),
    el('p', 'account-problem', 'warning', '', { hidden: true }),
    el('div', 'toast', '', '', { role: 'status', live: 'polite' }),
  ]);

  assert.deepEqual(await put.snapshot(), {
    footer: [], email: null, sync: null, problem: null, shortcut: '', shortcutWarning: false,
    shortcutNotOffered: false, pickProblem: null, noTray: false,
    checked: [], empty: false, clear: false, rows: [], toast: null,
  });
});

test('start-up listens for Views first, then asks for one; whichever arrives last is shown', async (t) => {
  const fromEvent = view({ format: 'rgb', account: signedIn() });
  const fromCommand = view({ format: 'hsl', history: [] });
  for (const [name, first, asText] of [
    ['event, then get_view answer', 'event', false],
    ['get_view answer, then event', 'command', false],
    ['both as JSON text, event last', 'command', true],
  ]) {
    await t.test(name, async (st) => {
      const put = await open(st);
      assert.deepEqual(await put.page.evaluate(() => window.__fake.order()), [
        'listen state-changed',
        'invoke get_view',
      ]);
      assert.deepEqual(await put.calls(), [{ command: 'get_view', args: {} }]);
      const steps = {
        event: () => put.deliver(fromEvent, { asText }),
        command: () => put.answer('get_view', asText ? JSON.stringify(fromCommand) : fromCommand),
      };
      const second = first === 'event' ? 'command' : 'event';
      await steps[first]();
      await steps[second]();
      const last = second === 'event' ? fromEvent : fromCommand;
      assert.deepEqual((await put.snapshot()).checked, [last.format]);
    });
  }
});

describe('the account footer', () => {
  test('shows the block of the account state, with the upload count', async (t) => {
    const put = await open(t, { view: view() });
    for (const [account, footer, sync] of [
      [{ state: 'signedOut' }, ['signed-out'], null],
      [{ state: 'signingIn' }, ['signing-in'], null],
      [signedIn({ waiting: 0 }), ['signed-in'], 'Saved online'],
      [signedIn({ waiting: 1 }), ['signed-in'], '1 waiting to upload'],
      [signedIn({ waiting: 2 }), ['signed-in'], '2 waiting to upload'],
      [signedIn({ waiting: 200 }), ['signed-in'], '200 waiting to upload'],
      [signedIn({ email: '', waiting: 3 }), ['signed-in'], '3 waiting to upload'],
    ]) {
      await t.test(`${account.state}, waiting ${account.waiting ?? 0}`, async () => {
        await put.deliver(view({ account }));
        const shot = await put.snapshot();
        assert.deepEqual(shot.footer, footer);
        assert.equal(shot.sync, sync);
        assert.equal(shot.email, footer[0] === 'signed-in' ? account.email : null);
      });
    }
  });

  test('shows the problem line only for a non-empty problem, in every state', async (t) => {
    const put = await open(t, { view: view() });
    const problems = [null, '', 'You are offline, so your picks wait to upload.'];
    for (const state of ['signedOut', 'signingIn', 'signedIn']) {
      for (const problem of problems) {
        await t.test(`${state}, problem ${JSON.stringify(problem)}`, async () => {
          // A problem first, so that each case also shows that the next View replaces it.
          await put.deliver(view({ account: { state, problem: 'earlier problem' } }));
          await put.deliver(view({ account: { state, problem } }));
          const shot = await put.snapshot();
          assert.equal(shot.problem, problem || null);
          assert.equal(await put.page.textContent('#account-problem'), problem ?? '');
        });
      }
    }
  });
});

test('the shortcut key shows when it works, and why not when it does not', async (t) => {
  const put = await open(t, { view: view() });
  // shortcutOffered: false where the desktop gives apps no shortcut; null leaves it out of the
  // View, as a side that does not tell it sends it, which reads as a key held by another app.
  for (const [shortcutOk, shortcutOffered, shortcut, shortcutWarning, shortcutNotOffered] of [
    [false, true, null, true, false],
    [true, true, 'Alt+Shift+C', false, false],
    [false, false, null, false, true],
    [true, null, 'Alt+Shift+C', false, false],
    [false, null, null, true, false],
    [false, true, null, true, false],
  ]) {
    await t.test(`shortcutOk ${shortcutOk}, shortcutOffered ${shortcutOffered}`, async () => {
      await put.deliver(view({ shortcutOk, shortcutOffered }));
      const shot = await put.snapshot();
      assert.deepEqual(
        [shot.shortcut, shot.shortcutWarning, shot.shortcutNotOffered],
        [shortcut, shortcutWarning, shortcutNotOffered],
      );
    });
  }
});

test('a pick that could not open says why until one does; a desktop without a tray says so', async (t) => {
  const put = await open(t, { view: view() });
  const why = 'This desktop\'s portal offers no screenshot, so nothing can be picked.';
  // pickProblem and trayShown as the View carries them (undefined: a side that does not tell).
  for (const [pickProblem, trayShown, problemShown, noTray] of [
    [why, true, why, false],
    [null, false, null, true],
    [why, false, why, true],
    [undefined, undefined, null, false],
    [null, true, null, false],
  ]) {
    await t.test(`pickProblem ${pickProblem}, trayShown ${trayShown}`, async () => {
      await put.deliver({ ...view(), pickProblem, trayShown });
      const shot = await put.snapshot();
      assert.deepEqual([shot.pickProblem, shot.noTray], [problemShown, noTray]);
    });
  }
});

test('each row shows the code of the chosen format first, then the others in order', async (t) => {
  const put = await open(t, { view: view() });
  const sample = item(9, [10, 27, 255]);
  for (const [format, order] of [
    ['hex', ['hex', 'rgb', 'hsl', 'oklch']],
    ['rgb', ['rgb', 'hex', 'hsl', 'oklch']],
    ['hsl', ['hsl', 'hex', 'rgb', 'oklch']],
    ['oklch', ['oklch', 'hex', 'rgb', 'hsl']],
  ]) {
    await t.test(format, async () => {
      await put.deliver(view({ format, history: [sample] }));
      const row = await put.page.$eval('#history > li', (li) => ({
        label: li.getAttribute('aria-label'),
        parts: [...li.children].map((c) => `${c.localName}.${c.className}`),
        swatch: getComputedStyle(li.querySelector('.swatch')).backgroundColor,
        codes: [...li.querySelectorAll('.codes > *')].map((b) => ({
          tag: b.localName, type: b.type ?? null, class: b.className, title: b.title, text: b.textContent,
          label: b.getAttribute('aria-label'),
        })),
        // What the eye reads, top to bottom: the main code, then the name under it.
        lines: [...li.querySelectorAll('.codes > *')]
          .sort((x, y) => x.getBoundingClientRect().top - y.getBoundingClientRect().top)
          .slice(0, 2).map((el) => el.className),
        remove: (({ type, title, textContent }) => ({
          type, title, text: textContent, label: li.querySelector('.remove').getAttribute('aria-label'),
        }))(li.querySelector('.remove')),
      }));
      assert.deepEqual(row, {
        label: 'close to rich blue, #0A1BFF',
        parts: ['span.swatch', 'div.codes', 'button.remove'],
        swatch: 'rgb(10, 27, 255)',
        codes: [
          ...order.map((f, i) => ({
            tag: 'button', type: 'button', class: i === 0 ? 'code main' : 'code', title: 'Copy',
            text: sample[f], label: `${sample[f]}, close to rich blue`,
          })),
          { tag: 'span', type: null, class: 'name', title: '', text: '\u2248 rich blue', label: null },
        ],
        lines: ['code main', 'name'],
        remove: { type: 'button', title: 'Remove', text: '\u00d7', label: 'Remove #0A1BFF' },
      });
      assert.deepEqual((await put.snapshot()).checked, [format]);
    });
  }
});

test('a name that is exactly the colour is shown and spoken plainly, and a View without names shows none', async (t) => {
  const put = await open(t, { view: view() });
  const tomato = item(3, [255, 99, 71]);
  for (const [name, it, shown, label, code] of [
    ['exact', tomato, 'tomato', 'tomato, #FF6347', '#FF6347, tomato'],
    ['nearest', item(4, [10, 27, 255]), '\u2248 rich blue', 'close to rich blue, #0A1BFF',
      '#0A1BFF, close to rich blue'],
    ['none', { ...tomato, name: undefined, nameExact: undefined }, null, null, null],
  ]) {
    await t.test(name, async () => {
      await put.deliver(view({ history: [it] }));
      const row = await put.page.$eval('#history > li', (li) => ({
        shown: li.querySelector('.name')?.textContent ?? null,
        label: li.getAttribute('aria-label'),
        code: li.querySelector('.code.main').getAttribute('aria-label'),
      }));
      assert.deepEqual(row, { shown, label, code });
    });
  }
});

test('an empty history shows the empty note and hides "Clear all"', async (t) => {
  const put = await open(t, { view: view() });
  for (const [history, empty, clear, rows] of [
    [[], true, false, 0],
    [SAMPLE, false, true, SAMPLE.length],
    [[], true, false, 0],
  ]) {
    await t.test(`${history.length} entries`, async () => {
      await put.deliver(view({ history }));
      const shot = await put.snapshot();
      assert.deepEqual([shot.empty, shot.clear, shot.rows.length], [empty, clear, rows]);
    });
  }
});

test('200 entries are all listed newest first, and the list scrolls to the last', async (t) => {
  const history = Array.from({ length: 200 }, (_, i) => item(400 - 2 * i, [i, 255 - i, (i * 7) % 256]));
  const put = await open(t, { view: view({ format: 'rgb', history }) });
  const shot = await put.snapshot();
  assert.deepEqual(
    shot.rows,
    history.map((h) => [h.rgb, h.hex, h.hsl, h.oklch]),
  );
  // The header and footer stay in place; only the list scrolls.
  const last = put.page.locator('#history > li').last();
  await last.scrollIntoViewIfNeeded();
  assert.ok(await last.isVisible());
  const layout = await put.page.evaluate(() => ({
    main: getComputedStyle(document.querySelector('main')).overflowY,
    scrolled: document.querySelector('main').scrollTop > 0,
    page: document.scrollingElement.scrollTop,
    footerBottom: document.querySelector('footer').getBoundingClientRect().bottom,
  }));
  assert.deepEqual(layout, { main: 'auto', scrolled: true, page: 0, footerBottom: 560 });
  await last.locator('.remove').click();
  assert.deepEqual(await put.calls(), [
    { command: 'get_view', args: {} },
    { command: 'remove_entry', args: { id: history[199].id } },
  ]);
});

test('text from the View is shown as text, never read as markup', async (t) => {
  const put = await open(t, { view: view() });
  const hostile = '<img src=x onerror="window.__ran=1"><b>bold</b><script>window.__ran=2</script>';
  for (const [name, v, selector] of [
    ['e-mail', view({ account: signedIn({ email: hostile }) }), '#email'],
    ...['signedOut', 'signingIn', 'signedIn'].map((state) => [
      `problem while ${state}`,
      view({ account: { ...signedIn(), state, problem: hostile } }),
      '#account-problem',
    ]),
    ['a code', view({ history: [{ ...item(1, [1, 2, 3]), rgb: hostile }] }), '.code:nth-child(2)'],
  ]) {
    await t.test(name, async () => {
      await put.deliver(v);
      const seen = await put.page.$eval(selector, (el) => ({
        text: el.textContent,
        elements: el.querySelectorAll('*').length,
        ran: window.__ran ?? null,
        images: document.images.length,
      }));
      assert.deepEqual(seen, { text: hostile, elements: 0, ran: null, images: 0 });
    });
  }
});
