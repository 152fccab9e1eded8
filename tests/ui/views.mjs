// Views as the native side sends them, for feeding the page.
import { converter } from 'culori';

const toOklch = converter('oklch');
const decimals = (x, n) => String(Number(x.toFixed(n)));

function oklchOf(r, g, b) {
  const { l, c, h } = toOklch({ mode: 'rgb', r: r / 255, g: g / 255, b: b / 255 });
  if (r === g && g === b) return `oklch(${decimals(l * 100, 2)}% 0 none)`;
  return `oklch(${decimals(l * 100, 2)}% ${decimals(c, 5)} ${decimals(h, 3)})`;
}

function hslOf(r, g, b) {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const d = max - min;
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (d !== 0) {
    s = d / (1 - Math.abs(2 * l - 1));
    if (max === rr) h = ((((gg - bb) / d) % 6) + 6) % 6;
    else if (max === gg) h = (bb - rr) / d + 2;
    else h = (rr - gg) / d + 4;
    h *= 60;
  }
  return `hsl(${Math.round(h) % 360}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%)`;
}

// The names the native side gives these colours; any other colour gets a near name here.
const NAMES = {
  '91,75,255': ['purpleish blue', false],
  '255,99,71': ['tomato', true],
  '46,204,113': ['seaweed', false],
  '241,196,15': ['golden', false],
  '23,23,26': ['almost black', false],
  '10,27,255': ['rich blue', false],
};

export function item(id, [r, g, b], pickedAt = 1_700_000_000_000 + id * 1000) {
  const [name, nameExact] = NAMES[[r, g, b].join(',')] ?? ['dusty rose', false];
  const hex = `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase()}`;
  return {
    id,
    hex,
    rgb: `rgb(${r}, ${g}, ${b})`,
    hsl: hslOf(r, g, b),
    pickedAt,
    oklch: oklchOf(r, g, b),
    name,
    nameExact,
  };
}

export const SAMPLE = [
  item(7, [91, 75, 255]),
  item(6, [255, 99, 71]),
  item(4, [46, 204, 113]),
  item(3, [241, 196, 15]),
  item(2, [23, 23, 26]),
];

// Formats of one's own as the native side sends them (the sample is the code of #0A1BFF).
export const OWN = [
  { id: 1, name: 'HEX without #', template: '{HEX}', sample: '0A1BFF', error: null },
  { id: 3, name: 'C# Color', template: 'Color.FromArgb({r}, {g}, {b})', sample: 'Color.FromArgb(10, 27, 255)', error: null },
  { id: 4, name: 'GLSL vec3', template: 'vec3({rf}, {gf}, {bf})', sample: 'vec3(0.039, 0.106, 1.000)', error: null },
];

export function view({
  format = 'hex', shortcutOk = true, shortcutOffered = true, account = {}, history = SAMPLE,
  ownFormats, ownFormat = null,
} = {}) {
  return {
    format,
    shortcut: 'Alt+Shift+C',
    shortcutOk,
    // null leaves the key out, as a View of a side that does not tell it
    ...(shortcutOffered === null ? {} : { shortcutOffered }),
    account: { state: 'signedOut', email: '', waiting: 0, problem: null, ...account },
    history,
    // Without `ownFormats` the View is one of a side that has none.
    ...(ownFormats === undefined ? {} : { ownFormats, ownFormat }),
  };
}

export const signedIn = (extra = {}) => ({ state: 'signedIn', email: 'ada@example.com', ...extra });
