// The light and dark themes follow the system, and screenshots of both for a person to look at
// (written to build/artifacts/ui/).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { repoRoot, usePage } from './harness.mjs';
import { SAMPLE, item, signedIn, view } from './views.mjs';

const open = usePage();
const artifacts = join(repoRoot, 'build', 'artifacts', 'ui');

const TOKENS = {
  light: {
    '--bg': '#f6f6f7', '--panel': '#fff', '--text': '#17171a', '--muted': '#6b6b76',
    '--line': '#e3e3e8', '--accent': '#5b4bff', '--accent-text': '#fff',
  },
  dark: {
    '--bg': '#18181b', '--panel': '#222226', '--text': '#f2f2f4', '--muted': '#9c9ca8',
    '--line': '#34343a', '--accent': '#8275ff', '--accent-text': '#111114',
  },
};

const POPULATED = view({
  account: signedIn({ waiting: 2 }),
  history: [...SAMPLE, item(1, [236, 240, 241]), item(0, [142, 68, 173])],
});

const MIXED = view({
  format: 'hsl',
  shortcutOk: false,
  account: { state: 'signedOut', problem: 'Signing in did not finish: the browser window was closed.' },
  history: SAMPLE.slice(0, 3),
});

for (const scheme of ['light', 'dark']) {
  test(`the ${scheme} theme`, async (t) => {
    await mkdir(artifacts, { recursive: true });

    await t.test('takes its tokens and colours from the system preference', async (st) => {
      const put = await open(st, { view: POPULATED, colorScheme: scheme });
      const seen = await put.page.evaluate((names) => {
        const root = getComputedStyle(document.documentElement);
        const colour = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        return {
          tokens: Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()])),
          mono: root.getPropertyValue('--mono').trim(),
          colorScheme: root.colorScheme,
          font: [root.fontFamily, root.fontSize],
          body: [colour('body', 'backgroundColor'), colour('body', 'color')],
          header: colour('header', 'backgroundColor'),
          pick: [colour('#pick', 'backgroundColor'), colour('#pick', 'color')],
          checked: colour('[aria-checked="true"]', 'backgroundColor'),
          row: colour('#history > li', 'backgroundColor'),
          toast: [colour('#toast', 'backgroundColor'), colour('#toast', 'color')],
        };
      }, Object.keys(TOKENS[scheme]));
      const rgb = (hex) => {
        const h = hex.length === 4 ? hex.replace(/[0-9a-f]/g, (c) => c + c) : hex;
        const [r, g, b] = [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
        return `rgb(${r}, ${g}, ${b})`;
      };
      const tk = TOKENS[scheme];
      assert.deepEqual(seen, {
        tokens: tk,
        mono: 'ui-monospace, "SF Mono", "Cascadia Mono", Consolas, monospace',
        colorScheme: 'light dark',
        font: ['system-ui, -apple-system, "Segoe UI", sans-serif', '14px'],
        body: [rgb(tk['--bg']), rgb(tk['--text'])],
        header: rgb(tk['--panel']),
        pick: [rgb(tk['--accent']), rgb(tk['--accent-text'])],
        checked: rgb(tk['--accent']),
        row: rgb(tk['--panel']),
        toast: [rgb(tk['--text']), rgb(tk['--bg'])],
      });
    });

    await t.test('screenshots: a populated page, warnings with the toast, and no shortcut', async (st) => {
      const put = await open(st, { view: POPULATED, colorScheme: scheme });
      await put.page.hover('#history > li:nth-child(2) .swatch');
      await put.page.screenshot({ path: join(artifacts, `page-${scheme}.png`), animations: 'disabled' });

      await put.deliver(MIXED);
      await put.page.click('#history > li:nth-child(1) .code:nth-child(2)');
      await put.answer('copy_text');
      await put.page.mouse.move(0, 0);
      await put.page.screenshot({ path: join(artifacts, `warnings-${scheme}.png`), animations: 'disabled' });
      assert.equal((await put.snapshot()).toast, `Copied ${SAMPLE[0].hex}`);

      // A desktop that gives apps no shortcut, with its longer note and the command in it.
      await put.deliver({ ...MIXED, shortcutOffered: false });
      await put.page.screenshot({ path: join(artifacts, `no-shortcut-${scheme}.png`), animations: 'disabled' });
    });
  });
}
