// The contrast formulas in node, against published reference values and against apca-w3, the
// APCA authors' own implementation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { APCAcontrast, sRGBtoY } from 'apca-w3';
import { wcagContrast } from 'culori';
import { apcaContrast, contrastRatio, lcText, ratioText, verdicts } from '../../ui/assets/contrast.js';

test('WCAG contrast ratios of well-known pairs', () => {
  for (const [a, b, text] of [
    ['#000000', '#FFFFFF', '21:1'],
    ['#FFFFFF', '#000000', '21:1'],
    ['#777777', '#777777', '1:1'],
    // The lightest grey that passes AA on white, and the darkest that fails.
    ['#767676', '#FFFFFF', '4.54:1'],
    ['#777777', '#FFFFFF', '4.47:1'],
    ['#595959', '#FFFFFF', '7:1'],
    ['#FF0000', '#FFFFFF', '3.99:1'],
    ['#0000FF', '#FFFFFF', '8.59:1'],
    ['#FFFF00', '#000000', '19.55:1'],
  ]) {
    assert.equal(ratioText(contrastRatio(a, b)), text, `${a} on ${b}`);
  }
});

test("WCAG contrast ratios agree with culori's over a spread of 40,000 pairs", () => {
  const hex = (v) => `#${v.toString(16).padStart(6, '0').toUpperCase()}`;
  let worst = 0;
  for (let i = 0; i < 40000; i += 1) {
    const a = (i * 2654435761) % 0x1000000;
    const b = (i * 40503 + 977) % 0x1000000;
    worst = Math.max(worst, Math.abs(contrastRatio(hex(a), hex(b)) - wcagContrast(hex(a), hex(b))));
  }
  assert.ok(worst < 1e-9, `largest difference ${worst}`);
});

test('each verdict passes exactly from its threshold on, never by rounding up', () => {
  const pass = (ratio) => Object.fromEntries(verdicts(ratio).map((v) => [v.id, v.pass]));
  assert.deepEqual(pass(2.999), {
    'aa-normal': false, 'aaa-normal': false, 'aa-large': false, 'aaa-large': false, 'non-text': false,
  });
  assert.deepEqual(pass(3), {
    'aa-normal': false, 'aaa-normal': false, 'aa-large': true, 'aaa-large': false, 'non-text': true,
  });
  assert.deepEqual(pass(4.4999), pass(3));
  assert.deepEqual(pass(4.5), {
    'aa-normal': true, 'aaa-normal': false, 'aa-large': true, 'aaa-large': true, 'non-text': true,
  });
  assert.deepEqual(pass(7), {
    'aa-normal': true, 'aaa-normal': true, 'aa-large': true, 'aaa-large': true, 'non-text': true,
  });
  // #777 on white is 4.478: shown as 4.47, and it fails AA for normal text.
  const ratio = contrastRatio('#777777', '#FFFFFF');
  assert.equal(ratioText(ratio), '4.47:1');
  assert.equal(pass(ratio)['aa-normal'], false);
});

test("APCA Lc of the APCA authors' published test pairs", () => {
  for (const [text, background, lc] of [
    ['#888888', '#FFFFFF', 63.056469930209424],
    ['#FFFFFF', '#888888', -68.54146436644962],
    ['#000000', '#AAAAAA', 58.146262578561334],
    ['#AAAAAA', '#000000', -56.24113336839742],
    ['#112233', '#DDEEFF', 91.66830811481631],
    ['#DDEEFF', '#112233', -93.06770049484275],
    ['#112233', '#223344', 0],
    ['#223344', '#112233', 0],
  ]) {
    assert.ok(Math.abs(apcaContrast(text, background) - lc) < 1e-9, `${text} on ${background}`);
  }
  assert.equal(lcText(apcaContrast('#888888', '#FFFFFF')), '63.1');
  assert.equal(lcText(apcaContrast('#FFFFFF', '#888888')), '-68.5');
  assert.equal(lcText(apcaContrast('#112233', '#223344')), '0.0');
});

test('APCA Lc agrees with apca-w3 over a spread of 40,000 pairs', () => {
  const hex = (v) => `#${v.toString(16).padStart(6, '0').toUpperCase()}`;
  const rgb = (v) => [v >> 16, (v >> 8) & 255, v & 255];
  let worst = 0;
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return seed & 0xffffff;
  };
  for (let i = 0; i < 40000; i += 1) {
    // Greys and near-blacks too, where the black clamp and the low clip act.
    const a = i % 10 === 0 ? (i & 255) * 0x010101 : next();
    const b = i % 7 === 0 ? ((i * 3) & 63) * 0x010101 : next();
    const theirs = APCAcontrast(sRGBtoY(rgb(a)), sRGBtoY(rgb(b)));
    worst = Math.max(worst, Math.abs(apcaContrast(hex(a), hex(b)) - theirs));
  }
  assert.ok(worst < 1e-9, `largest difference ${worst}`);
});

test('a code that is not #RRGGBB is refused, not guessed at', () => {
  for (const bad of ['#FFF', 'FFFFFF', '#GGGGGG', '', 'rgb(0, 0, 0)']) {
    assert.throws(() => contrastRatio(bad, '#000000'), RangeError, bad);
  }
});
