// The history window's page. It keeps no state of its own: it draws every View it is given and
// turns every click into exactly one native command.

// The bridge the platform defines before this script runs, and all the page uses of it:
//   zelk.invoke(command, args) -> Promise of the command's result; rejects with its error text.
//   zelk.listen(event, handler) -> a function that stops listening; handler(payload) per event.
// A View (the result of get_view, the payload of "state-changed") may come as the object or as
// its JSON text.
import { apcaContrast, contrastRatio, lcText, ratioText, verdicts } from './contrast.js';

const bridge = window.zelk;

const FORMATS = ['hex', 'rgb', 'hsl', 'oklch'];
const TOAST_MS = 1400;
const ACCOUNT_BLOCKS = [
  ['signed-out', 'signedOut'],
  ['signing-in', 'signingIn'],
  ['signed-in', 'signedIn'],
];

const byId = (id) => document.getElementById(id);
const radios = [...document.querySelectorAll('.format [role="radio"]')];
const history = byId('history');
const toast = byId('toast');
const rowIds = new WeakMap();
let toastTimer = 0;
// The one thing the page holds between Views: which two colours the contrast panel compares
// ("entry:<id>", "white" or "black"). A chosen entry that a View no longer has gives way to
// the default.
const contrastChoice = { text: null, background: 'white' };
let contrastHistory = [];

// Failures of commands other than copy_text show nothing; problems the user must see arrive
// in a View.
function send(command, args = {}) {
  return bridge.invoke(command, args).catch(() => {});
}

function asView(payload) {
  return typeof payload === 'string' ? JSON.parse(payload) : payload;
}

function showToast(text) {
  toast.textContent = text;
  toast.classList.add('visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toast.classList.remove('visible'), TOAST_MS);
}

function copy(code) {
  bridge.invoke('copy_text', { text: code }).then(
    () => showToast(`Copied ${code}`),
    () => {},
  );
}

function button(className, text) {
  const b = document.createElement('button');
  b.type = 'button';
  if (className) b.className = className;
  b.textContent = text;
  return b;
}

// An entry's name as the page shows it: "≈ name" when it is only the nearest; '' for none.
function shownName(item) {
  if (typeof item.name !== 'string' || item.name === '') return '';
  return item.nameExact ? item.name : `\u2248 ${item.name}`;
}

function buildRow(item, format) {
  const li = document.createElement('li');
  rowIds.set(li, item.id);

  const swatch = document.createElement('span');
  swatch.className = 'swatch';
  // background-color takes nothing but a colour, so a code can never make the page load anything.
  swatch.style.backgroundColor = item.hex;

  // The name as it is shown, and as it is spoken: a name that is only the nearest is marked.
  const shown = shownName(item);
  const spoken = item.nameExact ? item.name : `close to ${item.name}`;

  const codes = document.createElement('div');
  codes.className = 'codes';
  // A View from a side that knows fewer codes simply shows fewer.
  const order = [format, ...FORMATS.filter((other) => other !== format)];
  for (const f of order.filter((each) => typeof item[each] === 'string')) {
    const code = button(f === format ? 'code main' : 'code', item[f]);
    code.title = 'Copy';
    if (shown) code.setAttribute('aria-label', `${item[f]}, ${spoken}`);
    code.addEventListener('click', () => copy(code.textContent));
    codes.append(code);
  }
  if (shown) {
    // Last of the codes in the document; the style shows it under the main code.
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = shown;
    codes.append(name);
    li.setAttribute('aria-label', `${spoken}, ${item.hex}`);
  }

  const remove = button('remove', '\u00d7');
  remove.title = 'Remove';
  remove.setAttribute('aria-label', `Remove ${item.hex}`);
  remove.addEventListener('click', () => send('remove_entry', { id: item.id }));

  li.append(swatch, codes, remove);
  return li;
}

const FIXED_COLOURS = [
  ['white', '#FFFFFF', 'White'],
  ['black', '#000000', 'Black'],
];

function contrastOptions(history) {
  return [
    ...history.map((it) => {
      const name = shownName(it);
      return [`entry:${it.id}`, it.hex, name ? `${it.hex} ${name}` : it.hex];
    }),
    ...FIXED_COLOURS,
  ];
}

function fillSelect(select, options, chosen) {
  select.replaceChildren(
    ...options.map(([value, , label]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      return option;
    }),
  );
  select.value = chosen;
}

function showContrast() {
  // Closed, the panel shows nothing of this: its lists of 200 entries wait until it opens.
  if (!byId('contrast').open) return;
  const options = contrastOptions(contrastHistory);
  const known = new Map(options.map(([value, hex]) => [value, hex]));
  if (!known.has(contrastChoice.text)) contrastChoice.text = options[0][0];
  if (!known.has(contrastChoice.background)) contrastChoice.background = 'white';
  fillSelect(byId('contrast-text'), options, contrastChoice.text);
  fillSelect(byId('contrast-background'), options, contrastChoice.background);

  const text = known.get(contrastChoice.text);
  const background = known.get(contrastChoice.background);
  const sample = byId('contrast-sample');
  sample.style.color = text;
  sample.style.backgroundColor = background;
  let ratio;
  let lc;
  try {
    ratio = contrastRatio(text, background);
    lc = apcaContrast(text, background);
  } catch {
    ratio = null; // a code the View should never hold
  }
  byId('contrast-ratio').textContent = ratio === null ? '\u2014' : ratioText(ratio);
  byId('contrast-apca').textContent = ratio === null ? '\u2014' : lcText(lc);
  byId('contrast-verdicts').replaceChildren(
    ...(ratio === null ? [] : verdicts(ratio)).map((v) => {
      const row = document.createElement('div');
      row.className = 'verdict';
      row.dataset.verdict = v.id;
      const label = document.createElement('span');
      label.textContent = `${v.label} (${v.min}:1)`;
      const result = document.createElement('span');
      result.className = v.pass ? 'pass' : 'fail';
      result.textContent = v.pass ? '\u2713 Pass' : '\u2717 Fail';
      row.append(label, result);
      return row;
    }),
  );
}

function isShown(el) {
  return el.isConnected && el.getClientRects().length > 0;
}

// The list is rebuilt and footer blocks come and go with every View. Whoever works the page from
// the keyboard must not be thrown back to the top when the control they used goes away: note
// where the focus was, and put it on the nearest equivalent afterwards.
function noteFocus() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const li = el.closest('#history > li');
  if (!li) return { el };
  return {
    el,
    id: rowIds.get(li),
    row: [...history.children].indexOf(li),
    slot: [...li.querySelectorAll('button')].indexOf(el),
  };
}

function restoreFocus(noted) {
  if (!noted || isShown(noted.el)) return;
  let target = null;
  if (noted.slot !== undefined) {
    const rows = [...history.children];
    const row =
      rows.find((li) => rowIds.get(li) === noted.id) ?? rows[Math.min(noted.row, rows.length - 1)];
    target = row?.querySelectorAll('button')[noted.slot] ?? null;
  } else if (noted.el.closest('#account')) {
    target = document.querySelector('#account > div:not([hidden]) button');
  }
  (target ?? byId('pick')).focus();
}

function render(view) {
  const noted = noteFocus();
  const { account } = view;
  document.body.classList.add('drawn');

  for (const [id, state] of ACCOUNT_BLOCKS) byId(id).hidden = account.state !== state;
  byId('email').textContent = account.email;
  byId('sync').textContent =
    account.waiting === 0 ? 'Saved online' : `${account.waiting} waiting to upload`;
  const problem = byId('account-problem');
  problem.textContent = account.problem ?? '';
  problem.hidden = !account.problem;

  const shortcut = byId('shortcut');
  shortcut.textContent = view.shortcut;
  shortcut.hidden = !view.shortcutOk;
  // A key held by another app, or a desktop that gives apps no shortcut at all (a View without
  // "shortcutOffered" comes from a side that only knows the first).
  const offered = view.shortcutOffered !== false;
  byId('shortcut-warning').hidden = Boolean(view.shortcutOk) || !offered;
  byId('shortcut-not-offered').hidden = Boolean(view.shortcutOk) || offered;
  // Why the last pick could not open, until one does; and a desktop without a tray.
  const pickProblem = byId('pick-problem');
  pickProblem.textContent = view.pickProblem ?? '';
  pickProblem.hidden = !view.pickProblem;
  byId('no-tray').hidden = view.trayShown !== false;

  // One stop in the Tab order for the whole switch, on the chosen format; arrows move within it.
  const chosen = radios.find((r) => r.dataset.format === view.format) ?? radios[0];
  for (const r of radios) {
    r.setAttribute('aria-checked', String(r.dataset.format === view.format));
    r.tabIndex = r === chosen ? 0 : -1;
  }

  const empty = view.history.length === 0;
  byId('empty').hidden = !empty;
  byId('clear').hidden = empty;
  history.replaceChildren(...view.history.map((item) => buildRow(item, view.format)));

  byId('contrast').hidden = empty;
  contrastHistory = view.history;
  showContrast();

  restoreFocus(noted);
}

function receive(payload) {
  let view;
  try {
    view = asView(payload);
  } catch (err) {
    console.error('unreadable view:', err);
    return;
  }
  render(view);
}

byId('pick').addEventListener('click', () => send('pick_color'));
byId('clear').addEventListener('click', () => send('clear_history'));
byId('sign-in').addEventListener('click', () => send('sign_in'));
byId('cancel-sign-in').addEventListener('click', () => send('cancel_sign_in'));
byId('sign-out').addEventListener('click', () => send('sign_out'));
byId('dashboard').addEventListener('click', () => send('open_dashboard'));

for (const r of radios) {
  r.addEventListener('click', () => send('set_format', { format: r.dataset.format }));
}

byId('contrast').addEventListener('toggle', showContrast);
for (const [id, key] of [['contrast-text', 'text'], ['contrast-background', 'background']]) {
  byId(id).addEventListener('change', (event) => {
    contrastChoice[key] = event.target.value;
    showContrast();
  });
}

// A radio group moves its choice with the arrow keys: focus the neighbour and choose it. The
// page shows the new choice only when the View for it arrives.
const STEPS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
document.querySelector('.format').addEventListener('keydown', (event) => {
  const step = STEPS[event.key];
  const at = radios.indexOf(event.target);
  if (!step || at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  const next = radios[(at + step + radios.length) % radios.length];
  next.focus();
  send('set_format', { format: next.dataset.format });
});

bridge.listen('state-changed', receive);
bridge.invoke('get_view', {}).then(receive, () => {});
