// The contrast between two colours, as the page shows it: WCAG 2.2's contrast ratio with its
// verdicts, and APCA's lightness contrast Lc (of the WCAG 3 draft, apca-w3 0.1.9's constants).
// Colours are "#RRGGBB" codes.

function channels(hex) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) throw new RangeError(`not a #RRGGBB code: ${hex}`);
  return [m[1], m[2], m[3]].map((h) => parseInt(h, 16));
}

// WCAG 2.2's relative luminance: sRGB's transfer function undone, then weighted.
export function relativeLuminance(hex) {
  const [r, g, b] = channels(hex).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// From 1 (no contrast) to 21 (black and white); the same either way round.
export function contrastRatio(a, b) {
  const [la, lb] = [relativeLuminance(a), relativeLuminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// The success criteria's thresholds, which a ratio meets or not, never rounded up.
export const CRITERIA = [
  { id: 'aa-normal', label: 'AA, normal text', min: 4.5 },
  { id: 'aaa-normal', label: 'AAA, normal text', min: 7 },
  { id: 'aa-large', label: 'AA, large text', min: 3 },
  { id: 'aaa-large', label: 'AAA, large text', min: 4.5 },
  { id: 'non-text', label: 'Non-text parts', min: 3 },
];

export function verdicts(ratio) {
  return CRITERIA.map((c) => ({ ...c, pass: ratio >= c.min }));
}

// A ratio as people write it, "4.48:1": cut, not rounded, to two decimals, so that a ratio
// just under a threshold never reads as the threshold itself.
export function ratioText(ratio) {
  const cut = Math.floor(ratio * 100 + 1e-9) / 100;
  return `${Number(cut.toFixed(2))}:1`;
}

// APCA's screen luminance: a plain 2.4 power, its own coefficients.
function apcaY(hex) {
  const [r, g, b] = channels(hex).map((c) => (c / 255) ** 2.4);
  return 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
}

// Lc of a text colour on a background colour: positive for dark text on a light background,
// negative for light text on a dark one, 0 below the lowest contrast it tells apart.
export function apcaContrast(text, background) {
  const clampBlack = (y) => (y > 0.022 ? y : y + (0.022 - y) ** 1.414);
  const txt = clampBlack(apcaY(text));
  const bg = clampBlack(apcaY(background));
  if (Math.abs(bg - txt) < 0.0005) return 0;
  if (bg > txt) {
    const sapc = (bg ** 0.56 - txt ** 0.57) * 1.14;
    return sapc < 0.1 ? 0 : (sapc - 0.027) * 100;
  }
  const sapc = (bg ** 0.65 - txt ** 0.62) * 1.14;
  return sapc > -0.1 ? 0 : (sapc + 0.027) * 100;
}

// Lc to one decimal, as APCA's own tools show it.
export function lcText(lc) {
  return (Math.round(lc * 10) / 10).toFixed(1).replace(/^-0\.0$/, '0.0');
}
