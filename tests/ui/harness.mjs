// Serves the page from ui/ on 127.0.0.1, drives it in Debian's Chromium, and stands in for the
// native side with a fake bridge that records every command and lets a test deliver Views and
// answer or fail commands.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
const uiRoot = join(repoRoot, 'ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export async function startServer() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    // Chromium asks for an icon on its own; the page has none.
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(uiRoot, path === '/' ? 'index.html' : path));
    const type = TYPES[extname(file)];
    if (!file.startsWith(uiRoot + sep) || !type) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// playwright-core makes a fresh user-data-dir per launch and removes it on close.
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

// Runs in the page before its script. Mirrors the platform's bridge: invoke answers later (or
// never), listen returns its own remover.
function fakeBridge() {
  const calls = [];
  const order = [];
  const listeners = new Map();
  const settle = (command, how, value) => {
    const call = calls.find((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no unanswered ${command} call`);
    call.settled = true;
    call[how](value);
  };
  window.__fake = {
    calls: () => calls.map(({ command, args }) => ({ command, args })),
    forget: () => calls.splice(0),
    order: () => [...order],
    listeners: (event) => listeners.get(event)?.size ?? 0,
    deliver: (event, payload) => [...(listeners.get(event) ?? [])].forEach((h) => h(payload)),
    answer: (command, value) => settle(command, 'resolve', value),
    fail: (command, text) => settle(command, 'reject', text),
  };
  window.zelk = {
    invoke(command, args) {
      order.push(`invoke ${command}`);
      return new Promise((resolve, reject) => {
        calls.push({ command, args: JSON.parse(JSON.stringify(args)), resolve, reject });
      });
    },
    listen(event, handler) {
      order.push(`listen ${event}`);
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
}

// Lets every promise reaction and queued task of the page run. A message port is not one of the
// timers that page.clock takes over, so this works with a fake clock too.
function settleTasks() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
}

export class PageUnderTest {
  constructor(page) {
    this.page = page;
    this.errors = [];
    page.on('pageerror', (err) => this.errors.push(String(err)));
    page.on('console', (msg) => {
      if (msg.type() === 'error') this.errors.push(msg.text());
    });
  }

  // Opens the page; with `view`, answers its get_view with it (as JSON text when `asText`).
  static async open(context, url, { view, asText = false, clock = false } = {}) {
    const page = await context.newPage();
    await page.addInitScript(fakeBridge);
    if (clock) {
      // The page's timers then move only when the test says so (page.clock.runFor).
      const start = Date.parse('2025-06-01T12:00:00Z');
      await page.clock.install({ time: start });
      await page.clock.pauseAt(start + 1000);
    }
    const put = new PageUnderTest(page);
    // A module script runs before the load event that goto waits for, so get_view is asked by now.
    await page.goto(url);
    if (view) await put.answer('get_view', asText ? JSON.stringify(view) : view);
    return put;
  }

  async eval(fn, arg) {
    const result = await this.page.evaluate(fn, arg);
    await this.page.evaluate(settleTasks);
    return result;
  }

  calls() {
    return this.page.evaluate(() => window.__fake.calls());
  }

  async takeCalls() {
    return this.page.evaluate(() => window.__fake.forget().map(({ command, args }) => ({ command, args })));
  }

  deliver(view, { asText = false } = {}) {
    const payload = asText ? JSON.stringify(view) : view;
    return this.eval((p) => window.__fake.deliver('state-changed', p), payload);
  }

  answer(command, value = null) {
    return this.eval(([c, v]) => window.__fake.answer(c, v), [command, value]);
  }

  fail(command, text) {
    return this.eval(([c, t]) => window.__fake.fail(c, t), [command, text]);
  }

  // What a user sees of the page, in plain values, for comparing whole states at once.
  snapshot() {
    return this.page.evaluate(() => {
      const $ = (sel) => document.querySelector(sel);
      const shown = (el) => el.checkVisibility();
      const text = (el) => (shown(el) ? el.textContent : null);
      return {
        footer: ['signed-out', 'signing-in', 'signed-in'].filter((id) => shown($(`#${id}`))),
        email: text($('#email')),
        sync: text($('#sync')),
        problem: text($('#account-problem')),
        shortcut: text($('#shortcut')),
        shortcutWarning: shown($('#shortcut-warning')),
        shortcutNotOffered: shown($('#shortcut-not-offered')),
        pickProblem: text($('#pick-problem')),
        noTray: shown($('#no-tray')),
        checked: [...document.querySelectorAll('[role="radio"]')]
          .filter((r) => r.getAttribute('aria-checked') === 'true')
          .map((r) => r.dataset.format),
        empty: shown($('#empty')),
        clear: shown($('#clear')),
        rows: [...document.querySelectorAll('#history > li')].map((li) =>
          [...li.querySelectorAll('.code')].map((b) => b.textContent),
        ),
        toast: $('#toast').classList.contains('visible') ? $('#toast').textContent : null,
      };
    });
  }
}

// One server and one browser per test file; a fresh browser context for each page, closed when
// the test `t` that opened it ends, which then also fails if the page threw or logged an error.
export function usePage() {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return async function open(t, { colorScheme = 'light', viewport = WINDOW, ...options } = {}) {
    const context = await browser.newContext({ colorScheme, viewport });
    t.after(() => context.close());
    const put = await PageUnderTest.open(context, server.url, options);
    t.after(() => assert.deepEqual(put.errors, [], 'the page reported errors'));
    return put;
  };
}

// The main window's size.
export const WINDOW = { width: 380, height: 560 };
