// Checks the app's colour names with culori's nearest-colour search by Euclidean distance in
// Oklab, over the names read straight from matplotlib's table as Debian ships it (CSS names in
// alphabetical order first, then the xkcd survey's in its order, as the app takes them).
// Usage: node colour_names_oracle.mjs PATH_TO_colour_names_dump [matplotlib/_color_data.py]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { differenceEuclidean, nearest, parse } from 'culori';

const source = readFileSync(
  process.argv[3] ?? '/usr/lib/python3/dist-packages/matplotlib/_color_data.py', 'utf8');
// The dictionary literal assigned to NAME: its 'name': '#rrggbb' lines ("robin's egg" in
// double quotes).
function table(name) {
  const start = source.indexOf(`${name} = {`);
  const body = source.slice(start, source.indexOf('}', start));
  return [...body.matchAll(/(['"])(.+?)\1:\s*'(#[0-9a-fA-F]{6})'/g)].map(([, , n, hex]) => [n, hex]);
}
const css = table('CSS4_COLORS').sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
const xkcd = table('XKCD_COLORS');
const named = [...css, ...xkcd].map(([name, hex]) => ({ name, hex: hex.toLowerCase() }));
const exact = new Map();
for (const { name, hex } of named) if (!exact.has(hex)) exact.set(hex, name);

const parsed = named.map(({ hex }) => parse(hex));
const nearestIndex = nearest(named.map((_, i) => i), differenceEuclidean('oklab'), (i) => parsed[i]);

const lines = execFileSync(process.argv[2], [], { encoding: 'utf8', maxBuffer: 1 << 26 })
  .trim().split('\n');
let failed = 0;
for (const line of lines) {
  const [hex, name, kind] = line.split('\t');
  let want;
  if (exact.has(`#${hex}`)) {
    want = [exact.get(`#${hex}`), 'exact'];
  } else {
    const [index] = nearestIndex(parse(`#${hex}`), 1);
    want = [named[index].name, 'near'];
  }
  if (name !== want[0] || kind !== want[1]) {
    failed += 1;
    if (failed <= 20) console.log(`#${hex}: named ${name} (${kind}), culori says ${want.join(' ')}`);
  }
}
console.log(`css ${css.length}, xkcd ${xkcd.length}; checked ${lines.length} colours: ${failed} failed`);
process.exit(failed || css.length !== 148 || xkcd.length !== 949 ? 1 : 0);
