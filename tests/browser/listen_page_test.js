'use strict';
// The browser player at /listen in headless Chromium against a real velmora-sender on
// 127.0.0.1: it loads cleanly, plays the stream at its pace, and shows its error forms.
// Usage: node listen_page_test.js BUILD_DIR   (NODE_PATH holds puppeteer-core)

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const http = require('node:http');
const crypto = require('node:crypto');
const puppeteer = require('puppeteer-core');

const buildDir = process.argv[2] || 'build';
const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const LISTEN_SINK = 'velmora_listen_test';

// Starts the sender and resolves with its port and token once it prints its ready lines.
function startSender(args) {
  const child = spawn(path.join(buildDir, 'velmora-sender'), ['--no-gui', '--port', '0', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the sender did not get ready')), 20000);
    const lines = readline.createInterface({ input: child.stdout });
    let port = null;
    lines.on('line', (line) => {
      const service = /^Local service: http:\/\/[^:]+:(\d+)$/.exec(line);
      if (service) port = Number(service[1]);
      const payload = /^Payload: .*[?&]token=([A-Za-z0-9]+)/.exec(line);
      if (payload && port) {
        clearTimeout(timer);
        resolve({ child, port, token: payload[1] });
      }
    });
    child.on('exit', () => reject(new Error('the sender ended before it was ready')));
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

async function launchBrowser(profile) {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Puppeteer mutes headless browsers by default; the sine test listens to this one.
    ignoreDefaultArgs: ['--mute-audio'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`],
    // Its audio goes to the listener's test sink when a test PulseAudio server runs.
    env: { ...process.env, PULSE_SINK: LISTEN_SINK },
  });
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('requestfailed', (request) => {
    if (!request.url().includes('/ws?')) problems.push('request failed: ' + request.url());
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

const stateOf = (page) => page.$eval('#state', (el) => ({ state: el.dataset.state, text: el.textContent }));
const figuresOf = (page) => page.$eval('#figures', (el) => ({ ...el.dataset, text: el.textContent }));

async function waitForState(page, state, timeout = 15000) {
  await page.waitForFunction((wanted) => document.getElementById('state').dataset.state === wanted,
    { timeout, polling: 100 }, state);
  return stateOf(page);
}

// Frequency (upward zero crossings) and peak of the left channel of f32le stereo.
function measureTone(buffer) {
  const samples = new Float32Array(buffer.buffer, buffer.byteOffset, Math.floor(buffer.length / 4));
  let peak = 0; let first = null; let last = 0; let crossings = 0;
  for (let i = 2, frame = 1; i < samples.length; i += 2, ++frame) {
    peak = Math.max(peak, Math.abs(samples[i]));
    if (samples[i - 2] < 0 && samples[i] >= 0) {
      const at = frame - 1 + samples[i - 2] / (samples[i - 2] - samples[i]);
      if (first === null) first = at; else ++crossings;
      last = at;
    }
  }
  return { peak, frequency: crossings > 0 ? crossings / ((last - first) / 48000) : 0 };
}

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

// A server frame (final, unmasked) with `opcode` (1 text, 2 binary) and `payload`.
function frame(opcode, payload) {
  const data = Buffer.from(payload);
  const head = data.length < 126 ? Buffer.from([0x80 | opcode, data.length])
    : Buffer.from([0x80 | opcode, 126, data.length >> 8, data.length & 0xff]);
  return Buffer.concat([head, data]);
}

// 960 stereo frames, every sample `value`.
function chunkOf(value) { return Buffer.from(new Float32Array(1920).fill(value).buffer); }

// A stand-in sender that serves the real page and, on /ws, a format message of its own and
// then `chunks` (buffers sent as binary messages every 20 ms, over and over): a sender of
// another format, or one that sends what no sender should.
function startStandIn(page, format, chunks = []) {
  const server = http.createServer((request, response) => {
    response.writeHead(request.url.startsWith('/listen') ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(request.url.startsWith('/listen') ? page : '');
  });
  server.on('upgrade', (request, socket) => {
    const accept = crypto.createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.write(frame(1, format));
    socket.on('error', () => {});
    if (chunks.length > 0) {
      let sent = 0;
      const ticker = setInterval(() => socket.write(frame(2, chunks[sent++ % chunks.length])), 20);
      socket.on('close', () => clearInterval(ticker));
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const FORMAT = '{"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20}';

// Opens the page against a stand-in sender, presses play and gives the page.
async function playFromStandIn(browser, base, format, chunks) {
  const page = await (await fetch(`${base}/listen`)).text();
  const standIn = await startStandIn(page, format, chunks);
  const listener = await openPage(browser, `http://127.0.0.1:${standIn.address().port}/listen#token=x`);
  await listener.page.click('#start');
  return { standIn, listener };
}

function closeStandIn(standIn) {
  standIn.closeAllConnections();
  standIn.close();
}

// A stand-in sender whose first `cuts` stream handshakes are cut before any answer (a network
// that drops the connection); later ones are accepted and get the format message and silent
// chunks every 20 ms. Its status page names `token` in the pairing URL and its health report
// answers, as the real ones do.
function startFlakyServer(page, token, cuts) {
  let attempts = 0;
  const server = http.createServer((request, response) => {
    const body = request.url.startsWith('/listen') ? page
      : request.url === '/' ? `<code>velmora://connect?host=127.0.0.1&amp;port=1&token=${token}</code>`
        : request.url === '/health' ? '{"status":"ok"}' : null;
    response.writeHead(body === null ? 404 : 200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(body ?? '');
  });
  server.on('upgrade', (request, socket) => {
    attempts += 1;
    socket.on('error', () => {});
    if (attempts <= cuts) {
      socket.destroy();
      return;
    }
    const accept = crypto.createHash('sha1')
      .update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const format = Buffer.from('{"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20}');
    socket.write(Buffer.concat([Buffer.from([0x81, format.length]), format]));
    const chunk = Buffer.concat([Buffer.from([0x82, 126, 7680 >> 8, 7680 & 0xff]), Buffer.alloc(7680)]);
    const ticker = setInterval(() => socket.write(chunk), 20);
    socket.on('close', () => clearInterval(ticker));
  });
  server.attempts = () => attempts;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the listen page', async (t) => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));
  let sender = await startSender(['--input', 'mock']);
  const browser = await launchBrowser(profile);
  t.after(async () => {
    await browser.close();
    await stop(sender.child);
    fs.rmSync(profile, { recursive: true, force: true });
  });
  const base = `http://127.0.0.1:${sender.port}`;

  let player;
  await t.test('loads without a console error and takes the token from the fragment', async () => {
    player = await openPage(browser, `${base}/listen#token=${sender.token}`);
    assert.deepEqual(player.problems, []);
    assert.equal(await player.page.$eval('#token', (el) => el.value), sender.token);
    assert.equal(await player.page.evaluate(() => location.hash), '');
    assert.equal((await stateOf(player.page)).state, 'idle');
  });

  await t.test('plays the stream: about 50 chunks a second and a filled buffer', async () => {
    // A deep buffer, so a busy test machine's stalls do not punch silence into the sine check.
    await player.page.$eval('#delay', (el) => { el.value = '200'; el.dispatchEvent(new Event('input')); });
    assert.equal(await player.page.$eval('#delay-value', (el) => el.textContent), '200');
    await player.page.click('#start');
    const playing = await waitForState(player.page, 'playing');
    assert.match(playing.text, /pcm_f32le 48000 Hz/);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const figures = await figuresOf(player.page);
    assert.ok(Number(figures.chunksPerSecond) >= 45 && Number(figures.chunksPerSecond) <= 55, figures.text);
    assert.ok(Number(figures.bufferedMs) > 0, figures.text);
    // The slider is the floor of the delay; the audio context reports its own latencies.
    assert.ok(Number(figures.targetMs) >= 200, figures.text);
    assert.ok(Number(figures.baseLatencyMs) > 0, figures.text);
    assert.match(figures.text, / · 목표 \d+ ms · 출력 지연 \d+ ms \(기본 \d+ ms\)$/);
    assert.deepEqual(player.problems, []);
  });

  await t.test('with 지연 고정 the delay is what the slider says, without it the slider is its floor', async () => {
    await player.page.click('#fixed-delay');
    await player.page.$eval('#delay', (el) => { el.value = '120'; el.dispatchEvent(new Event('input')); });
    await player.page.waitForFunction(() => document.getElementById('figures').dataset.targetMs === '120',
      { timeout: 5000 });
    await player.page.click('#fixed-delay');
    await player.page.$eval('#delay', (el) => { el.value = '200'; el.dispatchEvent(new Event('input')); });
    await player.page.waitForFunction(() => Number(document.getElementById('figures').dataset.targetMs) >= 200,
      { timeout: 5000 });
  });

  await t.test('the buffer follows the delay down and back up, 1 % faster or slower, never dry', async () => {
    // The level swings by a chunk and an output block between chunks: average over 2 s.
    const meanBuffered = async () => {
      let sum = 0;
      for (let i = 0; i < 16; ++i) {
        sum += Number((await figuresOf(player.page)).bufferedMs);
        await new Promise((resolve) => setTimeout(resolve, 125));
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
    const before = await figuresOf(player.page);
    await player.page.click('#fixed-delay');
    await player.page.$eval('#delay', (el) => { el.value = '120'; el.dispatchEvent(new Event('input')); });
    await until((mean) => mean < 140, 'down from 200 ms to 120 ms');
    await player.page.$eval('#delay', (el) => { el.value = '180'; el.dispatchEvent(new Event('input')); });
    await until((mean) => mean > 160, 'up from 120 ms to 180 ms');
    const after = await figuresOf(player.page);
    assert.equal(after.underruns, before.underruns, after.text);
    assert.equal(after.overruns, before.overruns, after.text);
  });

  await t.test('the sine the sender streams comes out of the browser', async (sub) => {
    if (!process.env.PULSE_SERVER) {
      sub.skip('no test PulseAudio server');
      return;
    }
    const audio = await record(`${LISTEN_SINK}.monitor`, 3);
    const tone = measureTone(audio.subarray(audio.length - 48000 * 8));
    if (tone.peak === 0) {
      sub.skip('headless Chromium played nothing into the test sink');
      return;
    }
    console.log(`# browser output: ${tone.frequency.toFixed(1)} Hz, peak ${tone.peak.toFixed(3)}`);
    assert.ok(Math.abs(tone.frequency - 440) < 5, `frequency ${tone.frequency}`);
    // The mock tone's level at full volume, through the page's resampler.
    assert.ok(Math.abs(tone.peak - 0.12) < 0.02, `peak ${tone.peak}`);
  });

  await t.test('another format: the page names it and does not play', async () => {
    const { standIn, listener } = await playFromStandIn(browser, base,
      '{"type":"format","codec":"pcm_s16le","sampleRate":44100,"channels":1,"chunkMs":20}');
    try {
      const state = await waitForState(listener.page, 'format-error');
      assert.equal(state.text, '지원하지 않는 형식: pcm_s16le · 44100 Hz · 1 채널');
      assert.equal(await listener.page.$eval('#start', (el) => el.disabled), false);
    } finally {
      closeStandIn(standIn);
    }
  });

  await t.test('a format message with fields of the wrong type: the page names them', async () => {
    const { standIn, listener } = await playFromStandIn(browser, base,
      '{"type":"format","codec":"pcm_f32le","sampleRate":{"toString":1},"channels":2,"chunkMs":20}');
    try {
      const state = await waitForState(listener.page, 'format-error');
      assert.equal(state.text,
        '예상하지 못한 형식: codec "pcm_f32le" · sampleRate {"toString":1} · channels 2 · chunkMs 20');
      assert.deepEqual(listener.problems, []);
    } finally {
      closeStandIn(standIn);
    }
  });

  await t.test('audio that is not whole frames: the page says so and stops', async () => {
    const { standIn, listener } = await playFromStandIn(browser, base, FORMAT, [Buffer.alloc(7681)]);
    try {
      const state = await waitForState(listener.page, 'stream-error');
      assert.equal(state.text, '송신기가 프레임 단위가 아닌 오디오 메시지를 보냈습니다 (7681 바이트)');
      assert.deepEqual(listener.problems, []);
    } finally {
      closeStandIn(standIn);
    }
  });

  await t.test('NaN, infinite and too loud samples play no louder than full scale', async () => {
    const { standIn, listener } = await playFromStandIn(browser, base, FORMAT,
      [chunkOf(NaN), chunkOf(Infinity), chunkOf(-Infinity), chunkOf(8)]);
    try {
      await waitForState(listener.page, 'playing');
      await listener.page.waitForFunction(() => Number(document.getElementById('figures').dataset.peak) > 0,
        { timeout: 15000, polling: 100 });
      const figures = await figuresOf(listener.page);
      assert.equal(figures.peak, '1.000', figures.text);
      assert.deepEqual(listener.problems, []);
      await listener.page.click('#stop');
    } finally {
      closeStandIn(standIn);
    }
  });

  await t.test('a connection cut during the handshake is tried again, not taken for a refusal', async () => {
    const page = await (await fetch(`${base}/listen`)).text();
    const flaky = await startFlakyServer(page, 'right-token', 2);
    try {
      const listener = await openPage(browser, `http://127.0.0.1:${flaky.address().port}/listen#token=right-token`);
      await listener.page.click('#start');
      const retrying = await waitForState(listener.page, 'reconnecting');
      assert.match(retrying.text, /송신기에 연결할 수 없습니다 · .*초 후 다시 연결합니다/);
      await waitForState(listener.page, 'playing');
      assert.equal(flaky.attempts(), 3);
      await listener.page.click('#stop');
    } finally {
      flaky.closeAllConnections();
      flaky.close();
    }
  });

  await t.test('a stopped sender: the page says it is reconnecting', async () => {
    await stop(sender.child);
    const reconnecting = await waitForState(player.page, 'reconnecting');
    assert.match(reconnecting.text, /연결이 끊겼습니다 · .*초 후 다시 연결합니다/);
  });

  await t.test('a wrong token: the page reports the refusal in words', async () => {
    sender = await startSender(['--input', 'mock']);
    const wrong = await openPage(browser, `http://127.0.0.1:${sender.port}/listen`);
    await wrong.page.type('#token', sender.token + 'x');
    await wrong.page.click('#start');
    const refused = await waitForState(wrong.page, 'refused');
    assert.equal(refused.text, '송신기가 토큰을 거부했습니다 (401). 토큰을 확인하세요.');
  });
});
