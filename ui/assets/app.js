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
const switchGroup = document.querySelector('.format');
const radios = () => [...switchGroup.querySelectorAll('[role="radio"]')];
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

function buildRow(item, format, ownChosen) {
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
  // With a format of one's own chosen, its code comes first and is the main one.
  const own = ownChosen && typeof item.own === 'string';
  const order = [format, ...FORMATS.filter((other) => other !== format)];
  const shownCodes = order.filter((each) => typeof item[each] === 'string');
  if (own) shownCodes.unshift('own');
  for (const f of shownCodes) {
    const main = own ? f === 'own' : f === format;
    const code = button(main ? 'code main' : 'code', item[f]);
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

// The editor of the user's own formats. It is drawn again only when the formats themselves
// change, so that what the user is typing (and a refusal shown next to it) outlives the Views
// that picks bring.
let ownShown = null;
let lastChosen = null;

// A sentence next to a form's template, or none.
function showFormError(form, text) {
  const error = form.querySelector('.own-error');
  const template = form.querySelector('input[name="template"]');
  error.textContent = text ?? '';
  error.hidden = !text;
  if (text) template.setAttribute('aria-invalid', 'true');
  else template.removeAttribute('aria-invalid');
}

// Sends an add or an edit; the native side answers a template or name it cannot take with the
// sentence that says why.
function saveFormat(command, args, form, done = () => {}) {
  bridge.invoke(command, args).then(
    () => {
      showFormError(form, null);
      done();
    },
    (text) => showFormError(form, typeof text === 'string' ? text : 'The format could not be saved.'),
  );
}

function input(name, value, label) {
  const wrap = document.createElement('label');
  const field = document.createElement('input');
  field.name = name;
  field.value = value;
  field.autocomplete = 'off';
  field.spellcheck = false;
  wrap.append(`${label} `, field);
  return [wrap, field];
}

function buildFormatRow(f, at, count) {
  const li = document.createElement('li');
  li.dataset.id = String(f.id);
  const form = document.createElement('form');
  form.className = 'own-form';
  const fields = document.createElement('div');
  fields.className = 'own-fields';
  const [nameLabel, name] = input('name', f.name, 'Name');
  const [templateLabel, template] = input('template', f.template, 'Template');
  fields.append(nameLabel, templateLabel);

  const errorId = `own-error-${f.id}`;
  const sampleId = `own-sample-${f.id}`;
  const sample = document.createElement('p');
  sample.className = 'own-sample';
  sample.id = sampleId;
  if (f.error === null) {
    const code = document.createElement('code');
    code.textContent = f.sample;
    sample.append('#0A1BFF gives ', code);
  }
  sample.hidden = f.error !== null;
  const error = document.createElement('p');
  error.className = 'own-error';
  error.id = errorId;
  template.setAttribute('aria-describedby', `${errorId} ${sampleId}`);

  const actions = document.createElement('div');
  actions.className = 'own-actions';
  const save = button('small', 'Save');
  save.type = 'submit';
  save.setAttribute('aria-label', `Save ${f.name}`);
  const up = button('link', 'Up');
  up.setAttribute('aria-label', `Move ${f.name} up`);
  up.disabled = at === 0;
  up.addEventListener('click', () => send('move_format', { id: f.id, to: at - 1 }));
  const down = button('link', 'Down');
  down.setAttribute('aria-label', `Move ${f.name} down`);
  down.disabled = at === count - 1;
  down.addEventListener('click', () => send('move_format', { id: f.id, to: at + 1 }));
  const remove = button('link', 'Remove');
  remove.setAttribute('aria-label', `Remove ${f.name}`);
  remove.addEventListener('click', () => send('remove_format', { id: f.id }));
  actions.append(save, up, down, remove);

  for (const [el, key] of [[name, 'name'], [template, 'template'], [save, 'save'], [up, 'up'], [down, 'down'], [remove, 'remove']]) {
    el.dataset.focus = `${f.id}:${key}`;
  }
  form.append(fields, sample, error, actions);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveFormat('edit_format', { id: f.id, name: name.value, template: template.value }, form);
  });
  li.append(form);
  showFormError(form, f.error);
  return li;
}

function showOwnFormats(view, ownFormats) {
  const panel = byId('own-formats');
  // A View from a side that has no formats of one's own shows no editor.
  panel.hidden = !Array.isArray(view.ownFormats);
  const key = JSON.stringify(ownFormats);
  if (key === ownShown) return;
  ownShown = key;
  const focusedChip = document.activeElement?.closest?.('[data-own]')?.dataset.format;
  for (const chip of switchGroup.querySelectorAll('[data-own]')) chip.remove();
  for (const f of ownFormats.filter((each) => each.error === null)) {
    const chip = button('', f.name);
    chip.setAttribute('role', 'radio');
    chip.dataset.own = String(f.id);
    chip.dataset.format = `own:${f.id}`;
    chip.title = f.template;
    switchGroup.append(chip);
  }
  if (focusedChip) switchGroup.querySelector(`[data-format="${focusedChip}"]`)?.focus();
  const list = byId('own-list');
  const focused = document.activeElement?.dataset?.focus ?? null;
  list.replaceChildren(...ownFormats.map((f, at) => buildFormatRow(f, at, ownFormats.length)));
  if (!focused) return;
  // The control the user worked, in its row's new place; a control that went away (the row
  // removed, Up at the top) gives the focus to its row or to the list's neighbour.
  const [id] = focused.split(':');
  const same = list.querySelector(`[data-focus="${focused}"]`);
  const row = list.querySelector(`li[data-id="${id}"]`);
  const target =
    (same && !same.disabled ? same : null) ??
    row?.querySelector('input') ??
    list.querySelector('input') ??
    byId('own-add-name');
  target.focus();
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
  // The editor and the switch put it back themselves where they could.
  const now = document.activeElement;
  if (now && now !== document.body && isShown(now)) return;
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

  // The user's own formats: a chip each (those whose template can be read), and the editor.
  const ownFormats = Array.isArray(view.ownFormats) ? view.ownFormats : [];
  const ownChosen = ownFormats.some((f) => f.id === view.ownFormat && f.error === null);
  showOwnFormats(view, ownFormats);

  // One stop in the Tab order for the whole switch, on the chosen format; arrows move within it.
  const chosenFormat = ownChosen ? `own:${view.ownFormat}` : view.format;
  const all = radios();
  const chosen = all.find((r) => r.dataset.format === chosenFormat) ?? all[0];
  for (const r of all) {
    r.setAttribute('aria-checked', String(r.dataset.format === chosenFormat));
    r.tabIndex = r === chosen ? 0 : -1;
  }
  // A newly chosen chip beyond the row's visible part is brought into it.
  if (chosenFormat !== lastChosen) {
    lastChosen = chosenFormat;
    if (chosen) switchGroup.scrollLeft = Math.max(0, chosen.offsetLeft + chosen.offsetWidth - switchGroup.clientWidth);
  }

  const empty = view.history.length === 0;
  byId('empty').hidden = !empty;
  byId('clear').hidden = empty;
  history.replaceChildren(...view.history.map((item) => buildRow(item, view.format, ownChosen)));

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

// A chip chooses its format: one of the app's, or one of the user's own.
function choose(radio) {
  if (radio.dataset.own) send('choose_format', { id: Number(radio.dataset.own) });
  else send('set_format', { format: radio.dataset.format });
}

switchGroup.addEventListener('click', (event) => {
  const radio = event.target.closest('[role="radio"]');
  if (radio) choose(radio);
});

byId('own-add').addEventListener('submit', (event) => {
  event.preventDefault();
  const name = byId('own-add-name');
  const template = byId('own-add-template');
  // The fields empty only once the format is in; a refusal keeps them as typed.
  saveFormat('add_format', { name: name.value, template: template.value }, byId('own-add'), () => {
    name.value = '';
    template.value = '';
  });
});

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
switchGroup.addEventListener('keydown', (event) => {
  const step = STEPS[event.key];
  const all = radios();
  const at = all.indexOf(event.target);
  if (!step || at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  const next = all[(at + step + all.length) % all.length];
  next.focus();
  choose(next);
});

bridge.listen('state-changed', receive);
bridge.invoke('get_view', {}).then(receive, () => {});
