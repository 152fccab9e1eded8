#!/usr/bin/env node
// The page's render of a full View, 200 entries, in headless Chromium: from the View's arrival
// to its layout done, median and range over RUNS renders (30 unless told). Once as the page
// gets it now (four codes and a name per entry) and once with the View of before (three codes,
// no names), in the same run. Needs the page tests' packages (tests/ui, npm install).
import { launchBrowser, PageUnderTest, startServer } from '../tests/ui/harness.mjs';
import { item, view } from '../tests/ui/views.mjs';

const RUNS = Number(process.env.RUNS ?? 30);
const full = view({
  history: Array.from({ length: 200 }, (_, i) => item(400 - i, [i, 255 - i, (i * 7) % 256])),
});
const before = {
  ...full,
  history: full.history.map(({ id, hex, rgb, hsl, pickedAt }) => ({ id, hex, rgb, hsl, pickedAt })),
};

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 380, height: 560 } });
  const put = await PageUnderTest.open(context, server.url, { view: view({ history: [] }) });
  for (const [name, v] of [['200 entries with names and four codes', full], ['200 entries as before', before]]) {
    const times = await put.page.evaluate(([payload, runs]) => {
      const out = [];
      for (let i = 0; i < runs; i += 1) {
        window.__fake.deliver('state-changed', { ...payload, history: [] });
        void document.body.offsetHeight;
        const t0 = performance.now();
        window.__fake.deliver('state-changed', payload);
        void document.body.offsetHeight; // style and layout of the new rows
        out.push(performance.now() - t0);
      }
      return out;
    }, [v, RUNS]);
    times.sort((a, b) => a - b);
    const ms = (x) => x.toFixed(2);
    console.log(`page render, ${name}: median ${ms(times[times.length >> 1])} ms ` +
      `(${ms(times[0])} to ${ms(times[times.length - 1])}, ${RUNS} renders)`);
  }
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
