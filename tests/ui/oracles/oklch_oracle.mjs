// Reads back the OKLCH code of every 8-bit sRGB colour with culori, an independent
// implementation of CSS Color 4's conversions, and checks for each one that
//  - the text is oklch(L% C H) with the hue "none" exactly for the greys (r = g = b),
//  - the code, read back and converted to sRGB, rounds to the very same 8-bit colour,
//  - its numbers are culori's own for that colour, to the decimals written.
// Usage: node oklch_oracle.mjs PATH_TO_oklch_codes
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { converter, parse } from 'culori';

const toRgb = converter('rgb');
const toOklch = converter('oklch');
const CODE = /^oklch\((\d+(?:\.\d{1,2})?)% (\d+(?:\.\d{1,5})?) (\d+(?:\.\d{1,3})?|none)\)$/;
const TOTAL = 1 << 24;
// Every this many colours the text also goes through culori's CSS parser; the rest are read
// by the pattern above, which takes the same grammar (and is 4 times faster).
const PARSED_EVERY = 61;

const failures = []; // the first few, to show

const channel = (x) => Math.round(Math.min(1, Math.max(0, x)) * 255);
const hueGap = (x, y) => Math.abs(((x - y + 540) % 360) - 180);

let value = 0;
let failed = 0;
let widestGreyChroma = 0;
let narrowestChroma = Infinity;

const child = spawn(process.argv[2], [], { stdio: ['ignore', 'pipe', 'inherit'] });
const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
for await (const code of lines) {
  const r = value >> 16;
  const g = (value >> 8) & 255;
  const b = value & 255;
  const grey = r === g && g === b;
  const m = CODE.exec(code);
  let ok = true;
  const bad = (why) => {
    if (ok) failed++;
    ok = false;
    if (failures.length < 20) failures.push(`#${value.toString(16).padStart(6, '0')} ${code}: ${why}`);
  };
  if (!m) {
    bad('not oklch(L% C H)');
  } else {
    const read = { mode: 'oklch', l: +m[1] / 100, c: +m[2], h: m[3] === 'none' ? undefined : +m[3] };
    if ((m[3] === 'none') !== grey) bad('hue "none" must mark the greys, and only them');
    if (value % PARSED_EVERY === 0) {
      const parsed = parse(code);
      if (!parsed || parsed.mode !== 'oklch' || parsed.l !== read.l || parsed.c !== read.c ||
          parsed.h !== read.h) {
        bad(`culori parses it otherwise: ${JSON.stringify(parsed)}`);
      }
    }
    const back = toRgb(read);
    if (channel(back.r) !== r || channel(back.g) !== g || channel(back.b) !== b) {
      bad(`reads back as ${JSON.stringify(back)}`);
    }
    const ref = toOklch({ mode: 'rgb', r: r / 255, g: g / 255, b: b / 255 });
    if (grey) {
      widestGreyChroma = Math.max(widestGreyChroma, ref.c);
    } else {
      narrowestChroma = Math.min(narrowestChroma, ref.c);
    }
    // Half a unit of the last decimal written, and a little for the two sets of matrices.
    if (Math.abs(ref.l * 100 - read.l * 100) > 0.005 + 1e-6) bad(`lightness is ${ref.l * 100}%`);
    if (!grey && Math.abs(ref.c - read.c) > 0.000005 + 1e-7) bad(`chroma is ${ref.c}`);
    if (!grey && hueGap(ref.h, read.h) > 0.0005 + 1e-5 / ref.c) bad(`hue is ${ref.h}`);
  }
  value++;
}
const exit = await new Promise((resolve) => child.on('close', resolve));

console.log(`checked ${value} codes: ${failed} failed`);
console.log(`culori's chroma: greys at most ${widestGreyChroma}, other colours at least ${narrowestChroma}`);
for (const f of failures) console.log(f);
let status = 0;
if (exit !== 0) { console.log(`oklch_codes ended with ${exit}`); status = 1; }
if (value !== TOTAL) { console.log(`expected ${TOTAL} codes`); status = 1; }
// CSS Color 4 makes the hue missing when the chroma is (next to) zero: no grey may come near
// the chroma of a colour, else the two rules would disagree.
if (!(widestGreyChroma < 1e-5 && narrowestChroma > 5e-4)) status = 1;
if (failed) status = 1;
process.exit(status);
