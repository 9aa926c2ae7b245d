'use strict';
// The browser player at /listen, opened the way a phone opens it: at the PC's network address,
// which no browser counts as a secure context. The "PC" is a network namespace of the test's
// own (scripts/lan-services.sh) running the real velmora-sender; stand-in senders for the
// error forms listen on this side of the same private link. In one engine a run.
// Usage: node listen_page_test.js BUILD_DIR chromium|firefox|webkit
// (NODE_PATH holds puppeteer-core; VELMORA_LAN_FILE names the lan fixture's settings; the sound
// is judged at the monitor of the test sink when PULSE_SERVER names the test audio server.)

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const http = require('node:http');
const crypto = require('node:crypto');
const { launchEngine, missing } = require('./engines.js');

const buildDir = process.argv[2] || 'build';
const engineName = process.argv[3] || 'chromium';
const LISTEN_SINK = 'velmora_listen_test';

// The private link: where the PC (the namespace) and this side are.
function readLan() {
  const file = process.env.VELMORA_LAN_FILE;
  if (!file) throw new Error('VELMORA_LAN_FILE is not set: the lan fixture did not run');
  const settings = Object.fromEntries(fs.readFileSync(file, 'utf8').split('\n').filter(Boolean)
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
  const netns = settings.VELMORA_PC_NETNS;
  return {
    netns,
    pcAddress: settings.VELMORA_PC_ADDRESS,
    // Stand-ins listen on this side's address; without a namespace, on loopback under the
    // computer's name.
    standInAddress: settings.VELMORA_PHONE_ADDRESS,
    standInHost: netns ? settings.VELMORA_PHONE_ADDRESS : settings.VELMORA_PC_ADDRESS,
  };
}

// Starts the sender on the PC and resolves with its address, port and token once it prints
// its ready lines. `port` 0 lets the system choose.
function startSender(lan, port = 0) {
  const program = path.resolve(buildDir, 'velmora-sender');
  const args = ['--no-gui', '--port', String(port), '--input', 'mock'];
  const child = lan.netns ? spawn('ip', ['netns', 'exec', lan.netns, program, ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (data) => { errors += data; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the sender did not get ready')), 20000);
    const lines = readline.createInterface({ input: child.stdout });
    let service = null;
    lines.on('line', (line) => {
      const address = /^Local service: http:\/\/([^:]+):(\d+)$/.exec(line);
      if (address) service = { host: address[1], port: Number(address[2]) };
      const payload = /^Payload: .*[?&]token=([A-Za-z0-9]+)/.exec(line);
      if (payload && service) {
        clearTimeout(timer);
        resolve({ child, ...service, token: payload[1], base: `http://${lan.pcAddress}:${service.port}` });
      }
    });
    child.on('exit', () => reject(new Error(`the sender ended before it was ready: ${errors}`)));
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Records what the sink plays, as f32le stereo.
function record(device, seconds) {
  return new Promise((resolve, reject) => {
    const parec = spawn('parec', ['--raw', '--format=float32le', '--rate=48000', '--channels=2',
      `--device=${device}`], { stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    let size = 0;
    const want = seconds * 48000 * 8;
    const timer = setTimeout(() => { parec.kill(); reject(new Error('parec gave too little')); }, seconds * 1000 + 10000);
    parec.stdout.on('data', (data) => {
      chunks.push(data);
      size += data.length;
      if (size >= want) {
        clearTimeout(timer);
        parec.kill();
        resolve(Buffer.concat(chunks).subarray(0, want));
      }
    });
  });
}

const TONE_LEVEL = 0.12;
// A jump from one sample to the next of more than twice what a 440 Hz sine of the tone's level
// can make (0.0069) is a click: a seam between pieces, a gap, or a piece resampled on its own.
const CLICK_STEP = 2 * (2 * Math.PI * 440 / 48000) * TONE_LEVEL;

// WebKitGTK's own output (GStreamer into PulseAudio) drops a few milliseconds now and then,
// also for a page that schedules all its audio long in advance (seen once in 100 s); such a gap
// is two steps. The seams of pieces played back to back would be 50 a second.
const ENGINE_GAPS = { chromium: 0, firefox: 0, webkit: 2 };

// Pitch, peak and clicks of the left channel of f32le stereo. The pitch is the median period
// between upward zero crossings, so a gap in the output shows as clicks, not as a wrong pitch.
function measureTone(buffer) {
  const samples = new Float32Array(buffer.buffer, buffer.byteOffset, Math.floor(buffer.length / 4));
  let peak = 0; let previous = null; let clicks = 0; let largestStep = 0;
  const periods = [];
  for (let i = 2, frame = 1; i < samples.length; i += 2, ++frame) {
    peak = Math.max(peak, Math.abs(samples[i]));
    const step = Math.abs(samples[i] - samples[i - 2]);
    largestStep = Math.max(largestStep, step);
    if (step > CLICK_STEP) clicks += 1;
    if (samples[i - 2] < 0 && samples[i] >= 0) {
      const at = frame - 1 + samples[i - 2] / (samples[i - 2] - samples[i]);
      if (previous !== null) periods.push(at - previous);
      previous = at;
    }
  }
  periods.sort((a, b) => a - b);
  const median = periods.length > 0 ? periods[Math.floor(periods.length / 2)] : 0;
  return { peak, clicks, largestStep, frequency: median > 0 ? 48000 / median : 0 };
}

// A server frame (final, unmasked) with `opcode` (1 text, 2 binary) and `payload`.
function frame(opcode, payload) {
  const data = Buffer.from(payload);
  const head = data.length < 126 ? Buffer.from([0x80 | opcode, data.length])
    : data.length < 65536 ? Buffer.from([0x80 | opcode, 126, data.length >> 8, data.length & 0xff])
      : Buffer.from([0x80 | opcode, 127, 0, 0, 0, 0, data.length >>> 24, (data.length >> 16) & 0xff,
        (data.length >> 8) & 0xff, data.length & 0xff]);
  return Buffer.concat([head, data]);
}

// 960 stereo frames, every sample `value`.
function chunkOf(value) { return Buffer.from(new Float32Array(1920).fill(value).buffer); }

const FORMAT = '{"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20}';

// A stand-in sender on this side of the link: it serves the real page, a status page whose
// pairing URL names `token`, and on /ws its `format` message and then `chunks` every 20 ms
// (over and over). `cuts`: handshakes cut before any answer; `dropAfter`: chunks after which
// the first stream is cut; `pauses`:
// [playMs, silentMs] in turn, the sender sending nothing while silent.
function startStandIn(lan, page, { format = FORMAT, chunks = [Buffer.alloc(7680)], token = 'stand-in-token',
  cuts = 0, dropAfter = 0, pauses = null } = {}) {
  let handshakes = 0;
  let streams = 0;
  const server = http.createServer((request, response) => {
    const body = request.url.startsWith('/listen') ? page
      : request.url === '/' ? `<code>velmora://connect?host=${lan.standInAddress}&amp;port=1&amp;token=${token}</code>`
        : null;
    response.writeHead(body === null ? 404 : 200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(body ?? '');
  });
  server.on('upgrade', (request, socket) => {
    handshakes += 1;
    socket.on('error', () => {});
    socket.setNoDelay(true);  // each chunk goes out when written, as the sender's do
    if (handshakes <= cuts) {
      socket.destroy();
      return;
    }
    streams += 1;
    const accept = crypto.createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.write(frame(1, format));
    const dropping = streams === 1 && dropAfter > 0;
    let sent = 0;
    const begun = Date.now();
    const ticker = setInterval(() => {
      if (pauses) {
        const [playMs, silentMs] = pauses;
        if ((Date.now() - begun) % (playMs + silentMs) >= playMs) return;
      }
      socket.write(frame(2, chunks[sent++ % chunks.length]));
      if (dropping && sent === dropAfter) socket.destroy();
    }, 20);
    socket.on('close', () => clearInterval(ticker));
  });
  server.handshakes = () => handshakes;
  return new Promise((resolve) => server.listen(0, lan.standInAddress, () => {
    server.url = `http://${lan.standInHost}:${server.address().port}`;
    resolve(server);
  }));
}

function closeStandIn(standIn) {
  standIn.closeAllConnections();
  standIn.close();
}

// What every test page gets before its first press: the page's sockets and audio contexts are
// recorded, and the states it shows.
function instrument() {
  if (window.__sockets) return;
  window.__sockets = [];
  const NativeSocket = window.WebSocket;
  function RecordedSocket(...args) {
    const socket = new NativeSocket(...args);
    window.__sockets.push(socket);
    return socket;
  }
  RecordedSocket.prototype = NativeSocket.prototype;
  for (const key of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) RecordedSocket[key] = NativeSocket[key];
  window.WebSocket = RecordedSocket;
  window.__contexts = [];
  const NativeContext = window.AudioContext || window.webkitAudioContext;
  window.AudioContext = class extends NativeContext {
    constructor(...args) {
      super(...args);
      window.__contexts.push(this);
    }
  };
  window.__states = [];
  const line = document.getElementById('state');
  new MutationObserver(() => window.__states.push(line.dataset.state))
    .observe(line, { attributes: true, attributeFilter: ['data-state'] });
}

// Sockets the page holds open (or opening), and how many it ever made.
const socketsOf = (page) => page.evaluate(() => ({
  open: window.__sockets.filter((socket) => socket.readyState <= 1).length,
  made: window.__sockets.length,
}));
const audioStateOf = (page) => page.evaluate(() => window.__contexts.map((context) => context.state));

// The first start's audio fails: the first context's resume (or, on a page that loads an
// AudioWorklet, its addModule, whichever comes first) rejects.
function failFirstStart() {
  let failed = false;
  const failOnce = (prototype, name) => {
    if (!prototype || typeof prototype[name] !== 'function') return;
    const original = prototype[name];
    prototype[name] = function (...args) {
      if (failed) return original.apply(this, args);
      failed = true;
      return Promise.reject(new Error(`${name} refused by the test`));
    };
  };
  failOnce(window.AudioWorklet && window.AudioWorklet.prototype, 'addModule');
  failOnce(Object.getPrototypeOf(window.AudioContext.prototype), 'resume');
}

// The first start's audio takes 1.5 s to answer (as a phone's can): the call is made at once,
// its answer comes late.
function slowFirstStart() {
  let slowed = false;
  const slowOnce = (prototype, name) => {
    if (!prototype || typeof prototype[name] !== 'function') return;
    const original = prototype[name];
    prototype[name] = function (...args) {
      const answer = original.apply(this, args);
      if (slowed) return answer;
      slowed = true;
      return answer.then((value) => new Promise((resolve) => setTimeout(() => resolve(value), 1500)));
    };
  };
  slowOnce(window.AudioWorklet && window.AudioWorklet.prototype, 'addModule');
  slowOnce(Object.getPrototypeOf(window.AudioContext.prototype), 'resume');
}

// The page's WebSocket becomes one that, once open, hands it the format message, `count`
// 8-byte audio messages in one go, and then a silent chunk every 20 ms.
function floodingSocket(count) {
  window.WebSocket = class FloodingSocket {
    constructor() {
      this.readyState = 0;
      setTimeout(() => {
        this.readyState = 1;
        if (this.onopen) this.onopen();
        this.onmessage({ data: '{"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20}' });
        const begun = performance.now();
        for (let i = 0; i < count && this.readyState === 1; ++i) this.onmessage({ data: new ArrayBuffer(8) });
        window.__flooded = performance.now() - begun;
        this.ticker = setInterval(() => this.onmessage({ data: new ArrayBuffer(7680) }), 20);
      }, 0);
    }
    close() {
      clearInterval(this.ticker);
      this.readyState = 3;
    }
  };
}

const stateOf = (page) => page.evaluate(() => {
  const line = document.getElementById('state');
  return { state: line.dataset.state, text: line.textContent };
});
const figuresOf = (page) => page.evaluate(() => {
  const line = document.getElementById('figures');
  return { ...line.dataset, text: line.textContent };
});

async function waitForState(page, state, timeout = 15000) {
  await page.waitFor((wanted) => document.getElementById('state').dataset.state === wanted, state, { timeout });
  return stateOf(page);
}

async function setSlider(page, id, value) {
  await page.evaluate(([slider, to]) => {
    const element = document.getElementById(slider);
    element.value = String(to);
    element.dispatchEvent(new Event('input'));
  }, [id, value]);
}

// Listens to the test sink for 3 s while `page` plays: the tone's pitch, peak and clicks, and
// the page's figures before and after. A page whose pieces meet with a seam clicks 50 times a
// second, in every recording. A starved machine can make the engine's own output skip now and
// then, so a recording with a click is taken again, twice at most: a seam fails all three.
async function listenToTone(page) {
  let before; let tone; let after;
  for (let attempt = 1; attempt <= 3; ++attempt) {
    before = await figuresOf(page);
    tone = measureTone(await record(`${LISTEN_SINK}.monitor`, 3));
    after = await figuresOf(page);
    console.log(`# ${engineName} output: ${tone.frequency.toFixed(1)} Hz, peak ${tone.peak.toFixed(3)}, ` +
      `largest step ${tone.largestStep.toFixed(4)}, ${tone.clicks} clicks; context ${after.sampleRate} Hz; ${after.text}`);
    if (tone.clicks <= ENGINE_GAPS[engineName] && after.underruns === before.underruns) break;
  }
  return { before, tone, after };
}

const streamUrlOf = (page) => page.evaluate(() => window.__sockets[window.__sockets.length - 1].url);
const clockRequestsOf = (page) => page.evaluate(() => performance.getEntriesByType('resource')
  .filter((entry) => new URL(entry.name).pathname === '/clock').length);

const reason = missing(engineName);
test(`the listen page in ${engineName}, opened at the PC's network address`, { skip: reason ?? false }, async (t) => {
  const lan = readLan();
  let sender = await startSender(lan);
  const engine = await launchEngine(engineName, { sink: LISTEN_SINK });
  const pages = [];
  t.after(async () => {
    for (const page of pages) await page.close().catch(() => {});
    await engine.close();
    await stop(sender.child);
  });
  const pageText = await (await fetch(`${sender.base}/listen`)).text();
  const open = async (url) => {
    const page = await engine.newPage();
    pages.push(page);
    await page.goto(url);
    await page.evaluate(instrument);
    return page;
  };
  // VELMORA_LISTEN_TEST_ONLY (a regular expression) runs only the cases it matches, and the
  // first two, which start the player the others use.
  const only = process.env.VELMORA_LISTEN_TEST_ONLY ? new RegExp(process.env.VELMORA_LISTEN_TEST_ONLY) : null;
  let cases = 0;
  const step = (name, fn) => t.test(name, { skip: only !== null && cases++ >= 2 && !only.test(name) }, fn);
  const closePage = async (page) => {
    pages.splice(pages.indexOf(page), 1);
    await page.close();
  };

  let player;
  await step('it loads as an insecure context without a console error, and takes the token from the fragment', async () => {
    player = await open(`${sender.base}/listen#token=${sender.token}`);
    assert.equal(await player.evaluate(() => window.isSecureContext), false);
    assert.deepEqual(await player.problems(), []);
    assert.equal(await player.evaluate(() => document.getElementById('token').value), sender.token);
    assert.equal(await player.evaluate(() => location.hash), '');
    assert.equal((await stateOf(player)).state, 'idle');
  });

  await step('it plays the stream: about 50 chunks a second and a filled buffer', async () => {
    // A deep buffer, so a busy test machine's stalls do not punch silence into the sine check.
    await setSlider(player, 'delay', 200);
    assert.equal(await player.evaluate(() => document.getElementById('delay-value').textContent), '200');
    await player.click('#start');
    const playing = await waitForState(player, 'playing');
    assert.match(playing.text, /pcm_f32le 48000 Hz/);
    await sleep(3000);
    const figures = await figuresOf(player);
    assert.ok(Number(figures.chunksPerSecond) >= 45 && Number(figures.chunksPerSecond) <= 55, figures.text);
    assert.ok(Number(figures.bufferedMs) > 0, figures.text);
    // The slider is the floor of the delay. The context runs at the output's own rate, which
    // the player resamples the stream to: the next case listens for seams.
    assert.ok(Number(figures.targetMs) >= 200, figures.text);
    assert.ok(Number(figures.sampleRate) > 0, figures.text);
    assert.ok(Number(figures.blockMs) > 0, figures.text);
    assert.match(figures.text, / · 목표 \d+ ms · 출력 지연 \d+ ms \(기본 \d+ ms\)$/);
    // Without 동기화 the stream is the plain one, and the sender's clock is never asked.
    assert.doesNotMatch(await streamUrlOf(player), /timing/);
    assert.equal(await clockRequestsOf(player), 0);
    assert.equal(figures.syncErrorMs, undefined, figures.text);
    assert.deepEqual(await player.problems(), []);
  });

  await step('the sine the sender streams comes out at pitch and without a click', async (sub) => {
    if (!process.env.PULSE_SERVER) {
      sub.skip('no test PulseAudio server');
      return;
    }
    const { before, tone, after } = await listenToTone(player);
    // The buffer's steering plays 1 % faster or slower at times: 4.4 Hz.
    assert.ok(Math.abs(tone.frequency - 440) < 5, `frequency ${tone.frequency}`);
    assert.ok(Math.abs(tone.peak - TONE_LEVEL) < 0.01, `peak ${tone.peak}`);
    assert.equal(after.underruns, before.underruns, after.text);
    assert.ok(tone.clicks <= ENGINE_GAPS[engineName], `${tone.clicks} clicks, largest step ${tone.largestStep}`);
  });

  await step('with 지연 고정 the delay is what the slider says, without it the slider is its floor', async () => {
    await player.click('#fixed-delay');
    await setSlider(player, 'delay', 120);
    await player.waitFor(() => document.getElementById('figures').dataset.targetMs === '120', null, { timeout: 5000 });
    await player.click('#fixed-delay');
    await setSlider(player, 'delay', 200);
    await player.waitFor(() => Number(document.getElementById('figures').dataset.targetMs) >= 200, null, { timeout: 5000 });
  });

  await step('the buffer follows the delay down and back up, 1 % faster or slower, never dry', async () => {
    // The level swings by a chunk and an output block between chunks: average over 2 s.
    const meanBuffered = async () => {
      let sum = 0;
      for (let i = 0; i < 16; ++i) {
        sum += Number((await figuresOf(player)).bufferedMs);
        await sleep(125);
      }
      return sum / 16;
    };
    const until = async (reached, what) => {
      const deadline = Date.now() + 30000;
      let mean = await meanBuffered();
      while (!reached(mean)) {
        assert.ok(Date.now() < deadline, `${what}: buffer still ${mean.toFixed(1)} ms`);
        mean = await meanBuffered();
      }
    };
    const before = await figuresOf(player);
    await player.click('#fixed-delay');
    await setSlider(player, 'delay', 120);
    await until((mean) => mean < 140, 'down from 200 ms to 120 ms');
    await setSlider(player, 'delay', 180);
    await until((mean) => mean > 160, 'up from 120 ms to 180 ms');
    const after = await figuresOf(player);
    assert.equal(after.underruns, before.underruns, after.text);
    assert.equal(after.overruns, before.overruns, after.text);
    await player.click('#fixed-delay');
  });

  await step('the system taking the audio away: the page says so and plays on over the same connection', async () => {
    // What a call or the lock screen does: the context is suspended without the page asking.
    await player.evaluate(() => { window.__states.length = 0; return window.__contexts[0].suspend(); });
    await player.waitFor(() => window.__states.includes('interrupted'), null, { timeout: 5000 });
    // The page takes the next chance it gets; a press of 재생 is one.
    if ((await stateOf(player)).state === 'interrupted') await player.click('#start');
    await waitForState(player, 'playing');
    await player.waitFor(() => window.__contexts[0].state === 'running', null, { timeout: 5000 });
    assert.deepEqual(await socketsOf(player), { open: 1, made: 1 });
    await player.waitFor(() => Number(document.getElementById('figures').dataset.chunksPerSecond) >= 45, null,
      { timeout: 5000 });
  });

  await step('정지 stops the stream and the audio; 재생 plays again over one connection', async () => {
    await player.click('#stop');
    assert.deepEqual(await stateOf(player), { state: 'idle', text: '정지됨' });
    // Closing, or closed: the sender never answers a close frame, so a browser holds the
    // connection until its own closing timeout (a minute in Chromium) and only then drops it.
    await player.waitFor(() => window.__sockets.every((socket) => socket.readyState >= 2), null, { timeout: 5000 });
    await player.waitFor(() => window.__contexts[0].state === 'suspended', null, { timeout: 5000 });
    await player.click('#start');
    await waitForState(player, 'playing');
    assert.deepEqual(await socketsOf(player), { open: 1, made: 2 });
    assert.deepEqual(await audioStateOf(player), ['running']);
    await player.click('#stop');
    assert.deepEqual(await player.problems(), []);
    // One page at a time from here on: WebKitWebDriver drives one browser window.
    await closePage(player);
  });

  await step('동기화: the tone on the sender\'s schedule, at pitch and without a click, within 20 ms of it', async (sub) => {
    const page = await open(`${sender.base}/listen#token=${sender.token}`);
    try {
      await page.click('#sync');
      await page.evaluate(() => { document.getElementById('sync-ms').value = '200'; });
      await page.click('#start');
      await waitForState(page, 'playing');
      assert.match(await streamUrlOf(page), /\/ws\?token=[A-Za-z0-9]+&timing=1$/);
      // Its first clock readings, then its first chunks placed on the schedule.
      await page.waitFor(() => document.getElementById('figures').dataset.syncErrorMs !== undefined, null,
        { timeout: 10000 });
      await sleep(3000);
      if (process.env.PULSE_SERVER) {
        const { before, tone, after } = await listenToTone(page);
        assert.ok(Math.abs(tone.frequency - 440) < 5, `frequency ${tone.frequency}`);
        assert.ok(Math.abs(tone.peak - TONE_LEVEL) < 0.01, `peak ${tone.peak}`);
        assert.equal(after.underruns, before.underruns, after.text);
        assert.ok(tone.clicks <= ENGINE_GAPS[engineName], `${tone.clicks} clicks, largest step ${tone.largestStep}`);
      } else {
        sub.diagnostic('no test PulseAudio server: the tone is not listened to');
      }
      const figures = await figuresOf(page);
      assert.ok(Math.abs(Number(figures.syncErrorMs)) < 20, figures.text);
      assert.ok(Number(figures.clockRoundTripMs) >= 0, figures.text);
      assert.match(figures.text, / · 목표 200 ms · .* · 동기화 [+-]\d+\.\d ms \(왕복 \d+\.\d ms\)$/);
      assert.ok(await clockRequestsOf(page) >= 8, 'eight readings at the start, then one a second');
      assert.deepEqual(await page.problems(), []);
      await page.click('#stop');
    } finally {
      await closePage(page);
    }
  });

  await step('a start whose audio fails after the context was made: the next 재생 plays', async () => {
    const page = await open(`${sender.base}/listen#token=${sender.token}`);
    await page.evaluate(failFirstStart);
    await page.click('#start');
    const failed = await waitForState(page, 'audio-error');
    assert.match(failed.text, /^오디오를 시작할 수 없습니다: .*refused by the test/);
    assert.equal(await page.evaluate(() => document.getElementById('start').disabled), false);
    await page.click('#start');
    await waitForState(page, 'playing');
    await page.waitFor(() => Number(document.getElementById('figures').dataset.chunksPerSecond) >= 45, null,
      { timeout: 5000 });
    assert.deepEqual(await page.problems(), []);
    await closePage(page);
  });

  await step('정지 while the audio is still starting: no connection and no sound; 재생 again: one connection', async () => {
    const page = await open(`${sender.base}/listen#token=${sender.token}`);
    await page.evaluate(slowFirstStart);
    await page.click('#start');
    await page.click('#stop');
    await sleep(2500);  // the slow answer has come by now
    assert.equal((await socketsOf(page)).open, 0);
    assert.deepEqual(await audioStateOf(page), ['suspended']);
    assert.equal((await stateOf(page)).state, 'idle');

    await page.evaluate(slowFirstStart);
    await page.click('#start');
    await page.click('#stop');
    await page.click('#start');
    await waitForState(page, 'playing');
    await sleep(2500);
    assert.equal((await socketsOf(page)).open, 1);
    assert.deepEqual(await audioStateOf(page), ['running']);
    await closePage(page);
  });

  await step('an empty token field: 재생 takes the token from the PC; a pasted pairing URL serves as well', async () => {
    const page = await open(`${sender.base}/listen`);
    await page.click('#start');
    await waitForState(page, 'playing');
    assert.equal(await page.evaluate(() => document.getElementById('token').value), sender.token);
    await page.click('#stop');
    const pairing = `velmora://connect?host=${sender.host}&port=${sender.port}&token=${sender.token}&codec=pcm_f32le`;
    await page.evaluate((url) => { document.getElementById('token').value = url; }, pairing);
    await page.click('#start');
    await waitForState(page, 'playing');
    await page.click('#stop');
    await closePage(page);
  });

  // Stand-in senders, for what the real one does not do.
  const playFromStandIn = async (options) => {
    const standIn = await startStandIn(lan, pageText, options);
    const page = await open(`${standIn.url}/listen#token=stand-in-token`);
    await page.click('#start');
    return { standIn, page };
  };

  await step('another format: the page names it and does not play', async () => {
    const { standIn, page } = await playFromStandIn(
      { format: '{"type":"format","codec":"pcm_s16le","sampleRate":44100,"channels":1,"chunkMs":20}' });
    try {
      const state = await waitForState(page, 'format-error');
      assert.equal(state.text, '지원하지 않는 형식: pcm_s16le · 44100 Hz · 1 채널');
      assert.equal(await page.evaluate(() => document.getElementById('start').disabled), false);
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('a format message with fields of the wrong type: the page names them', async () => {
    const { standIn, page } = await playFromStandIn(
      { format: '{"type":"format","codec":"pcm_f32le","sampleRate":{"toString":1},"channels":2,"chunkMs":20}' });
    try {
      const state = await waitForState(page, 'format-error');
      assert.equal(state.text,
        '예상하지 못한 형식: codec "pcm_f32le" · sampleRate {"toString":1} · channels 2 · chunkMs 20');
      assert.deepEqual(await page.problems(), []);
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('동기화 with a sender that does not answer its clock: the page says so and does not play', async () => {
    const standIn = await startStandIn(lan, pageText);
    const page = await open(`${standIn.url}/listen#token=stand-in-token`);
    try {
      await page.click('#sync');
      await page.click('#start');
      const state = await waitForState(page, 'sync-error');
      assert.equal(state.text, '송신기가 시계 요청을 거부했습니다 (404). 동기화를 끄면 재생할 수 있습니다.');
      assert.deepEqual(await socketsOf(page), { open: 0, made: 1 });
      assert.equal(await page.evaluate(() => document.getElementById('start').disabled), false);
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('audio that is not whole frames: the page says so and stops', async () => {
    const { standIn, page } = await playFromStandIn({ chunks: [Buffer.alloc(7681)] });
    try {
      const state = await waitForState(page, 'stream-error');
      assert.equal(state.text, '송신기가 프레임 단위가 아닌 오디오 메시지를 보냈습니다 (7681 바이트)');
      assert.deepEqual(await socketsOf(page), { open: 0, made: 1 });
      assert.deepEqual(await page.problems(), []);
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('NaN, infinite and too loud samples play no louder than full scale', async () => {
    const { standIn, page } = await playFromStandIn(
      { chunks: [chunkOf(NaN), chunkOf(Infinity), chunkOf(-Infinity), chunkOf(8)] });
    try {
      await waitForState(page, 'playing');
      await page.waitFor(() => Number(document.getElementById('figures').dataset.peak) > 0, null);
      const figures = await figuresOf(page);
      assert.equal(figures.peak, '1.000', figures.text);
      assert.deepEqual(await page.problems(), []);
      await page.click('#stop');
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('a flood of tiny audio messages: the page plays on', async () => {
    // The page's own connection is swapped for one that hands it 150000 8-byte messages at
    // once, faster than any network would, then a chunk every 20 ms.
    const page = await open(`${sender.base}/listen#token=${sender.token}`);
    await page.evaluate(floodingSocket, 150000);
    await page.click('#start');
    await waitForState(page, 'playing');
    // At a constant cost a message, the flood takes well under a second; a window searched
    // whole at each message takes minutes.
    await page.waitFor(() => window.__flooded !== undefined, null, { timeout: 60000 });
    const floodMs = await page.evaluate(() => window.__flooded);
    assert.ok(floodMs < 10000, `the flood took ${floodMs} ms`);
    await page.waitFor(() => Number(document.getElementById('figures').dataset.chunksPerSecond) >= 45 &&
      Number(document.getElementById('figures').dataset.chunksPerSecond) <= 55, null, { timeout: 10000 });
    assert.equal((await stateOf(page)).state, 'playing');
    assert.deepEqual(await page.problems(), []);
    await page.click('#stop');
    await closePage(page);
  });

  await step('a sender that pauses: no lateness, and the delay stays low', async () => {
    // 1.4 s of audio, then 600 ms of nothing, as a sender sends while its PC plays in bursts.
    // Counted as lateness, each pause would take the delay to 500 ms; the page's own stalls
    // (a browser's thread can stop for tens of milliseconds) may raise it a little, and run
    // the buffer dry (which pause is which is the player's unit test's business).
    const { standIn, page } = await playFromStandIn({ pauses: [1400, 600] });
    try {
      await waitForState(page, 'playing');
      for (let i = 0; i < 8; ++i) {
        await sleep(1000);
        const figures = await figuresOf(page);
        assert.ok(Number(figures.targetMs) < 300, figures.text);
      }
      await page.click('#stop');
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('a connection cut during the handshake is tried again, not taken for a refusal', async () => {
    const { standIn, page } = await playFromStandIn({ cuts: 2 });
    try {
      const retrying = await waitForState(page, 'reconnecting');
      assert.match(retrying.text, /송신기에 연결할 수 없습니다 · .*초 후 다시 연결합니다/);
      await waitForState(page, 'playing');
      assert.equal(standIn.handshakes(), 3);
      await page.click('#stop');
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('a stream cut while playing: the page reconnects and plays on', async () => {
    const { standIn, page } = await playFromStandIn({ dropAfter: 50 });
    try {
      await waitForState(page, 'playing');
      const reconnecting = await waitForState(page, 'reconnecting');
      assert.match(reconnecting.text, /연결이 끊겼습니다 · 0.5초 후 다시 연결합니다 \(1번째\)/);
      await waitForState(page, 'playing');
      assert.deepEqual(await socketsOf(page), { open: 1, made: 2 });
      await page.click('#stop');
    } finally {
      closeStandIn(standIn);
      await closePage(page);
    }
  });

  await step('the sender stopped and started again: reconnecting, then its new token is refused', async () => {
    const page = await open(`${sender.base}/listen#token=${sender.token}`);
    await page.click('#start');
    await waitForState(page, 'playing');
    const port = sender.port;
    await stop(sender.child);
    const reconnecting = await waitForState(page, 'reconnecting');
    assert.match(reconnecting.text, /연결이 끊겼습니다 · .*초 후 다시 연결합니다/);
    sender = await startSender(lan, port);
    const refused = await waitForState(page, 'refused', 20000);
    assert.equal(refused.text, '송신기가 토큰을 거부했습니다 (401). 토큰을 확인하세요.');
    await closePage(page);
  });

  await step('a wrong token: the page reports the refusal in words', async () => {
    const page = await open(`${sender.base}/listen`);
    await page.type('#token', sender.token + 'x');
    await page.click('#start');
    const refused = await waitForState(page, 'refused');
    assert.equal(refused.text, '송신기가 토큰을 거부했습니다 (401). 토큰을 확인하세요.');
    await closePage(page);
  });
});
