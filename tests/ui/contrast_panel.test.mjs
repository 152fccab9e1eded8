// The contrast panel: two colours of the history (or white and black) and their WCAG ratio,
// verdicts and APCA Lc, checked against culori's and apca-w3's own figures, in both themes
// (screenshots to build/artifacts/ui/).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { APCAcontrast, sRGBtoY } from 'apca-w3';
import { wcagContrast } from 'culori';
import { repoRoot, usePage } from './harness.mjs';
import { SAMPLE, signedIn, view } from './views.mjs';

const open = usePage();
const artifacts = join(repoRoot, 'build', 'artifacts', 'ui');

// What the panel shows, read as a person would.
function panel(put) {
  return put.page.evaluate(() => {
    const select = (id) => {
      const s = document.getElementById(id);
      return { value: s.value, shown: s.selectedOptions[0]?.textContent ?? null };
    };
    return {
      hidden: document.getElementById('contrast').hidden,
      text: select('contrast-text'),
      background: select('contrast-background'),
      options: [...document.getElementById('contrast-text').options].map((o) => o.textContent),
      sample: ((s) => [s.color, s.backgroundColor])(
        getComputedStyle(document.getElementById('contrast-sample')),
      ),
      ratio: document.getElementById('contrast-ratio').textContent,
      verdicts: [...document.querySelectorAll('#contrast-verdicts .verdict')].map((v) => v.textContent),
      apca: document.getElementById('contrast-apca').textContent,
      apcaLabel: document.getElementById('contrast-apca').previousElementSibling.textContent,
    };
  });
}

// The figures as the independent implementations give them.
function expected(text, background) {
  const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const ratio = wcagContrast(text, background);
  const lc = APCAcontrast(sRGBtoY(channels(text)), sRGBtoY(channels(background)));
  const verdict = (label, min) => `${label} (${min}:1)${ratio >= min ? '\u2713 Pass' : '\u2717 Fail'}`;
  return {
    ratio: `${Math.floor(ratio * 100 + 1e-9) / 100}:1`,
    verdicts: [
      verdict('AA, normal text', 4.5),
      verdict('AAA, normal text', 7),
      verdict('AA, large text', 3),
      verdict('AAA, large text', 4.5),
      verdict('Non-text parts', 3),
    ],
    apca: (Math.round(lc * 10) / 10).toFixed(1),
  };
}

const rgbOf = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

test('the panel compares the newest entry with white until two colours are chosen', async (t) => {
  const put = await open(t, { view: view({ account: signedIn() }) });
  assert.equal((await panel(put)).hidden, false);
  assert.equal(await put.page.$eval('#contrast', (d) => d.open), false, 'closed until opened');
  await put.page.click('#contrast summary');
  assert.deepEqual((await panel(put)).options, [
    '#5B4BFF \u2248 purpleish blue',
    '#FF6347 tomato',
    '#2ECC71 \u2248 seaweed',
    '#F1C40F \u2248 golden',
    '#17171A \u2248 almost black',
    'White',
    'Black',
  ]);
  const cases = [
    ['the default', null, null, SAMPLE[0].hex, '#FFFFFF'],
    ['two entries', `entry:${SAMPLE[4].id}`, `entry:${SAMPLE[3].id}`, SAMPLE[4].hex, SAMPLE[3].hex],
    ['an entry on black', `entry:${SAMPLE[1].id}`, 'black', SAMPLE[1].hex, '#000000'],
    ['white on an entry', 'white', `entry:${SAMPLE[0].id}`, '#FFFFFF', SAMPLE[0].hex],
    ['one colour on itself', `entry:${SAMPLE[2].id}`, `entry:${SAMPLE[2].id}`, SAMPLE[2].hex, SAMPLE[2].hex],
  ];
  for (const [name, textValue, backgroundValue, text, background] of cases) {
    await t.test(name, async () => {
      await put.takeCalls();
      if (textValue) await put.page.selectOption('#contrast-text', textValue);
      if (backgroundValue) await put.page.selectOption('#contrast-background', backgroundValue);
      const seen = await panel(put);
      assert.deepEqual(
        { ratio: seen.ratio, verdicts: seen.verdicts, apca: seen.apca, sample: seen.sample },
        { ...expected(text, background), sample: [rgbOf(text), rgbOf(background)] },
      );
      assert.equal(seen.apcaLabel, 'APCA Lc draft of WCAG 3');
      // Choosing colours to compare asks nothing of the native side.
      assert.deepEqual(await put.calls(), []);
    });
  }
});

test('a new View keeps the chosen colours while it has them, else the default', async (t) => {
  const put = await open(t, { view: view() });
  await put.page.click('#contrast summary');
  await put.page.selectOption('#contrast-text', `entry:${SAMPLE[2].id}`);
  await put.page.selectOption('#contrast-background', `entry:${SAMPLE[3].id}`);
  for (const [name, history, text, background] of [
    ['both kept', SAMPLE.slice(1), SAMPLE[2], SAMPLE[3]],
    ['the background removed', SAMPLE.slice(1, 3), SAMPLE[2], null],
    ['the text removed too', SAMPLE.slice(0, 2), SAMPLE[0], null],
  ]) {
    await t.test(name, async () => {
      await put.deliver(view({ history }));
      const seen = await panel(put);
      assert.equal(seen.text.value, `entry:${text.id}`);
      assert.equal(seen.background.value, background ? `entry:${background.id}` : 'white');
    });
  }
  await t.test('an empty history hides the panel', async () => {
    await put.deliver(view({ history: [] }));
    assert.equal((await panel(put)).hidden, true);
  });
});

for (const scheme of ['light', 'dark']) {
  test(`the contrast panel in the ${scheme} theme`, async (t) => {
    await mkdir(artifacts, { recursive: true });
    const put = await open(t, { view: view({ account: signedIn() }), colorScheme: scheme });
    await put.page.click('#contrast summary');
    await put.page.selectOption('#contrast-background', `entry:${SAMPLE[3].id}`);
    const seen = await put.page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      const root = getComputedStyle(document.documentElement);
      return {
        panel: style('#contrast').backgroundColor,
        summary: style('#contrast summary').color,
        select: [style('#contrast-text').color, style('#contrast-text').backgroundColor],
        figure: style('#contrast-ratio').color,
        tokens: ['--panel', '--muted', '--text', '--bg'].map((n) => root.getPropertyValue(n).trim()),
      };
    });
    const hex = (h) => rgbOf(h.length === 4 ? h.replace(/[0-9a-f]/g, (c) => c + c) : h);
    const [panelToken, muted, text, bg] = seen.tokens.map(hex);
    assert.deepEqual(
      { panel: seen.panel, summary: seen.summary, select: seen.select, figure: seen.figure },
      { panel: panelToken, summary: muted, select: [text, bg], figure: text },
    );
    await put.page.screenshot({ path: join(artifacts, `contrast-${scheme}.png`), animations: 'disabled' });
  });
}
