'use strict';
// The three browser engines phones use, each from Debian's packages and driven the way it
// allows: Blink (chromium) over the DevTools protocol and Gecko (firefox-esr) over WebDriver
// BiDi, both through puppeteer-core with no browser download; WebKit (WebKitGTK's MiniBrowser)
// through WebKitWebDriver, on the tests' display. Each gives pages with one small interface:
// goto, click, type, evaluate, waitFor, problems and close. Their sound goes to PULSE_SINK.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const FIREFOX = process.env.VELMORA_FIREFOX || '/usr/bin/firefox-esr';
const WEBKIT_DRIVER = process.env.VELMORA_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.VELMORA_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const ENGINES = {
  chromium: { executable: CHROMIUM, package: 'chromium' },
  firefox: { executable: FIREFOX, package: 'firefox-esr' },
  webkit: { executable: WEBKIT_DRIVER, package: 'webkit2gtk-driver', also: MINIBROWSER },
};

// Why `name` cannot run here, or null.
function missing(name) {
  const engine = ENGINES[name];
  if (!engine) return `no engine "${name}" (chromium, firefox, webkit)`;
  for (const file of [engine.executable, engine.also].filter(Boolean)) {
    if (!fs.existsSync(file)) return `${file} is missing (Debian package ${engine.package})`;
  }
  if (name === 'webkit' && !process.env.DISPLAY) return 'WebKitGTK needs a display (DISPLAY)';
  return null;
}

// Collects what a page reports as broken: uncaught errors, rejections nobody handled and
// console errors. Installed after each load, the same way in every engine.
const PROBLEM_COLLECTOR = `
  if (!window.__problems) {
    window.__problems = [];
    addEventListener('error', (event) => window.__problems.push(String(event.message)));
    addEventListener('unhandledrejection', (event) => window.__problems.push('unhandled: ' + String(event.reason)));
    const error = console.error.bind(console);
    console.error = (...parts) => { window.__problems.push(parts.map(String).join(' ')); error(...parts); };
  }`;

async function waitFor(page, fn, arg, { timeout = 15000, polling = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`waited ${timeout} ms for ${fn.toString().slice(0, 160)}`);
    await new Promise((resolve) => setTimeout(resolve, polling));
  }
}

// VELMORA_BROWSER_TRACE=1 writes every call to a page, with its time, to standard error.
function traced(page) {
  if (!process.env.VELMORA_BROWSER_TRACE) return page;
  const wrapped = {};
  for (const [name, call] of Object.entries(page)) {
    wrapped[name] = async (...args) => {
      const begun = Date.now();
      const what = `${name}(${args.map((arg) => String(arg).slice(0, 60).replace(/\s+/g, ' ')).join(', ')})`;
      process.stderr.write(`# browser: ${what} ...\n`);
      try {
        return await call(...args);
      } finally {
        process.stderr.write(`# browser: ${what} took ${Date.now() - begun} ms\n`);
      }
    };
  }
  return wrapped;
}

// A page of puppeteer's, with the interface above.
function puppeteerPage(page) {
  const loadErrors = [];
  // Firefox reports a stream connection the page closes before it opened as an error of the
  // page's; that is the page stopping, not a fault.
  page.on('pageerror', (error) => {
    if (!/ws:\/\/[^ ]*\/ws\?token=/.test(String(error))) loadErrors.push(String(error));
  });
  const wrapped = {
    async goto(url) {
      await page.goto(url, { waitUntil: 'load' });
      await page.evaluate(PROBLEM_COLLECTOR);
    },
    click: (selector) => page.click(selector),
    type: (selector, text) => page.type(selector, text),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    waitFor: (fn, arg, options) => waitFor(wrapped, fn, arg, options),
    async problems() { return [...loadErrors, ...await page.evaluate(() => window.__problems || [])]; },
    close: () => page.close(),
  };
  return wrapped;
}

async function launchPuppeteer(name, env) {
  const puppeteer = require('puppeteer-core');
  const common = { headless: true, env, handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false };
  if (name === 'chromium') {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));
    const browser = await puppeteer.launch({
      ...common,
      executablePath: CHROMIUM,
      // Puppeteer mutes headless browsers by default; these tests listen to this one.
      ignoreDefaultArgs: ['--mute-audio'],
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--user-data-dir=${profile}`],
    });
    return { browser, cleanup: () => fs.rmSync(profile, { recursive: true, force: true }) };
  }
  const browser = await puppeteer.launch({
    ...common,
    browser: 'firefox',
    executablePath: FIREFOX,
    extraPrefsFirefox: {
      // No updates, studies or other traffic of its own on a closed network.
      'app.update.enabled': false, 'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
    },
  });
  return { browser, cleanup: () => {} };
}

// A free TCP port of this machine's loopback, for a driver that wants one named.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// WebKitWebDriver: one session (one MiniBrowser) a page.
async function launchWebKit(env) {
  const port = await freePort();
  const driver = spawn(WEBKIT_DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (data) => { driverLog = (driverLog + data).slice(-4000); });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, route, body) => {
    const answer = await fetch(base + route, {
      method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await answer.json();
    if (!answer.ok) throw new Error(`WebDriver ${method} ${route}: ${JSON.stringify(json.value).slice(0, 400)}`);
    return json.value;
  };
  for (let tries = 0; ; ++tries) {
    try {
      await call('GET', '/status');
      break;
    } catch (error) {
      if (tries > 100 || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const sessions = new Set();
  const browser = {
    async newPage() {
      const created = await call('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
      });
      const session = `/session/${created.sessionId}`;
      sessions.add(session);
      const element = async (selector) => {
        const found = await call('POST', `${session}/element`, { using: 'css selector', value: selector });
        return Object.values(found)[0];
      };
      const page = {
        async goto(url) {
          await call('POST', `${session}/url`, { url });
          await call('POST', `${session}/execute/sync`, { script: PROBLEM_COLLECTOR, args: [] });
        },
        async click(selector) { await call('POST', `${session}/element/${await element(selector)}/click`, {}); },
        async type(selector, text) {
          await call('POST', `${session}/element/${await element(selector)}/value`, { text });
        },
        evaluate(fn, ...args) {
          const script = typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : `return (${fn});`;
          return call('POST', `${session}/execute/sync`, { script, args });
        },
        waitFor: (fn, arg, options) => waitFor(page, fn, arg, options),
        problems: () => page.evaluate(() => window.__problems || []),
        async close() {
          sessions.delete(session);
          await call('DELETE', session).catch(() => {});
        },
      };
      return traced(page);
    },
    async close() {
      for (const session of sessions) await call('DELETE', session).catch(() => {});
      driver.kill();
    },
  };
  return { browser, cleanup: () => {} };
}

// Starts engine `name`; gives { newPage(), close() }.
async function launchEngine(name, { sink } = {}) {
  const env = { ...process.env };
  if (sink) env.PULSE_SINK = sink;
  if (name === 'webkit') {
    const { browser } = await launchWebKit(env);
    return browser;
  }
  const { browser, cleanup } = await launchPuppeteer(name, env);
  return {
    newPage: async () => traced(puppeteerPage(await browser.newPage())),
    async close() {
      await browser.close();
      cleanup();
    },
  };
}

module.exports = { launchEngine, missing };
