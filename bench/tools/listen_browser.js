'use strict';
// Plays the sender's stream in a browser's /listen page until it gets SIGTERM, for the listener
// latency bench; the engines are the browser tests' (tests/browser/engines.js).
// Usage: node listen_browser.js chromium|firefox|webkit PAGE_URL_WITH_TOKEN_FRAGMENT
// (NODE_PATH holds puppeteer-core; PULSE_SINK picks the sink the browser plays into; SYNC_MS, when
// set, plays with 동기화 on and that shared delay.)
const path = require('node:path');
const { launchEngine } = require(path.join(__dirname, '..', '..', 'tests', 'browser', 'engines.js'));

(async () => {
  const [engineName, url] = process.argv.slice(2);
  const engine = await launchEngine(engineName, { sink: process.env.PULSE_SINK });
  let page = null;
  const finish = async () => {
    // The figures once, at the end: reading the page while it plays would take its thread
    // from the audio it is receiving.
    if (page) {
      console.log(await page.evaluate(() => document.getElementById('figures').textContent).catch(() => 'no figures'));
    }
    await engine.close();
    process.exit(0);
  };
  process.on('SIGTERM', finish);
  process.on('SIGINT', finish);
  page = await engine.newPage();
  await page.goto(url);
  if (process.env.SYNC_MS) {
    await page.click('#sync');
    await page.evaluate((ms) => { document.getElementById('sync-ms').value = ms; }, process.env.SYNC_MS);
  }
  await page.click('#start');
  await page.waitFor(() => document.getElementById('state').dataset.state === 'playing', null, { timeout: 15000 });
  console.log('playing ' + await page.evaluate(() => `isSecureContext=${window.isSecureContext}`));
})().catch((error) => { console.error(error); process.exit(1); });
