'use strict';
// Plays the sender's stream in headless Chromium's /listen page until it gets SIGTERM, for the
// listener latency bench. Usage: node listen_browser.js PAGE_URL_WITH_TOKEN_FRAGMENT
// (NODE_PATH holds puppeteer-core; PULSE_SINK picks the sink the browser plays into.)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // This script ends the browser itself, after reading the figures.
    handleSIGTERM: false,
    handleSIGINT: false,
    ignoreDefaultArgs: ['--mute-audio'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`],
  });
  let page = null;
  const finish = async () => {
    // The figures once, at the end: reading the page while it plays would take its thread
    // from the audio it is receiving.
    if (page) console.log(await page.$eval('#figures', (el) => el.textContent).catch(() => 'no figures'));
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', finish);
  process.on('SIGINT', finish);
  page = await browser.newPage();
  await page.goto(process.argv[2], { waitUntil: 'load' });
  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('state').dataset.state === 'playing', { timeout: 15000 });
  console.log('playing');
})().catch((error) => { console.error(error); process.exit(1); });
