#include "web/listen_page.hpp"

#include <string>

namespace velmora {

// The player runs entirely in the browser. The audio thread (an AudioWorklet whose code is the
// text of the "worklet" script element, loaded from a Blob so the page stays one file) keeps a
// ring of 48 kHz frames, resamples them to the context's rate on the way out, plays silence
// while the ring is below the target delay, and drops the oldest audio when the ring grows far
// past it. The main thread owns the WebSocket, checks the format message, reconnects with
// back-off and shows the figures.
const std::string_view LISTEN_PAGE = R"PAGE(<!doctype html>
<html lang="ko">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width,initial-scale=1">
  <title>PC Velmora 듣기</title>
  <link rel="icon" href="data:,">
  <style>
    body { margin:0; min-height:100vh; display:grid; place-items:center; background:#101418; color:#f5f7fa; font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif; }
    main { width:min(520px,calc(100vw - 40px)); text-align:center; padding:20px 0; }
    h1 { font-size:28px; margin:0 0 8px; }
    p { color:#aab6c3; margin:0 0 22px; }
    .ok { color:#85e89d; margin-top:18px; }
    .warn { color:#ffcc66; margin-top:18px; }
    code { display:block; margin-top:18px; padding:12px; overflow-wrap:anywhere; background:#1c242c; border-radius:8px; text-align:left; color:#d6e4ff; }
    button { border:0; border-radius:8px; padding:12px 16px; margin-top:12px; background:#3b82f6; color:white; font:inherit; font-weight:700; cursor:pointer; min-width:96px; touch-action:manipulation; }
    button:active { transform:translateY(1px); }
    button:disabled { background:#3a4654; color:#aab6c3; cursor:default; }
    label { display:block; text-align:left; margin-top:14px; color:#aab6c3; }
    input[type=password] { box-sizing:border-box; width:100%; margin-top:6px; padding:12px; border:1px solid #2c3844; border-radius:8px; background:#1c242c; color:#f5f7fa; font:inherit; }
    input[type=range] { width:100%; margin-top:8px; }
    .meter { height:10px; margin-top:18px; background:#1c242c; border-radius:5px; overflow:hidden; }
    .meter div { height:100%; width:0; background:#85e89d; transition:width 80ms linear; }
  </style>
</head>
<body>
  <main>
    <h1>PC Velmora 듣기</h1>
    <p>PC 소리를 이 브라우저에서 듣습니다. 송신기의 토큰을 입력하고 재생을 누르세요.</p>
    <label>토큰<input id="token" type="password" autocomplete="off" autocapitalize="off" spellcheck="false"></label>
    <label>지연 목표 <span id="delay-value">60</span> ms<input id="delay" type="range" min="20" max="500" step="10" value="60"></label>
    <label>음량<input id="volume" type="range" min="0" max="100" value="100"></label>
    <button id="start" type="button">재생</button>
    <button id="stop" type="button" disabled>정지</button>
    <div class="meter"><div id="level"></div></div>
    <p id="state" class="warn" data-state="idle">정지됨</p>
    <code id="figures">버퍼 0 ms · 0 청크/초 · 언더런 0 · 오버런 0 · 늦은 청크 0</code>
  </main>
  <script type="text/plain" id="worklet">
class VelmoraPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.capacity = 48000;
    this.left = new Float32Array(this.capacity);
    this.right = new Float32Array(this.capacity);
    this.written = 0;
    this.readPos = 0;
    this.step = 48000 / sampleRate;
    this.target = 2880;
    this.highWater = 2880 + 9600;
    this.volume = 1;
    this.playing = false;
    this.underruns = 0;
    this.overruns = 0;
    this.peak = 0;
    this.quanta = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }
  available() { return this.written - Math.floor(this.readPos); }
  // Whatever a sender sends, no louder than full scale reaches the speakers: NaN is silence.
  static safe(sample) { return sample !== sample ? 0 : Math.max(-1, Math.min(1, sample)); }
  receive(message) {
    if (message.type === 'config') {
      this.target = Math.round(message.delayMs * 48);
      this.highWater = Math.min(this.target + 9600, this.capacity - 1920);
      this.volume = message.volume;
    } else if (message.type === 'reset') {
      this.written = 0;
      this.readPos = 0;
      this.playing = false;
    } else if (message.type === 'chunk') {
      const samples = message.samples;
      const frames = samples.length >> 1;
      for (let i = 0; i < frames; ++i) {
        const at = (this.written + i) % this.capacity;
        this.left[at] = VelmoraPlayer.safe(samples[2 * i]);
        this.right[at] = VelmoraPlayer.safe(samples[2 * i + 1]);
      }
      this.written += frames;
      if (this.available() > this.highWater) {
        this.readPos = this.written - this.target;
        this.overruns += 1;
      }
    }
  }
  process(inputs, outputs) {
    const out = outputs[0];
    const count = out[0].length;
    const need = Math.ceil(count * this.step) + 2;
    let peak = 0;
    if (!this.playing && this.available() >= Math.max(this.target, need)) {
      this.playing = true;
    } else if (this.playing && this.available() < need) {
      this.playing = false;
      this.underruns += 1;
    }
    if (this.playing) {
      const left = out[0];
      const right = out.length > 1 ? out[1] : null;
      for (let k = 0; k < count; ++k) {
        const whole = Math.floor(this.readPos);
        const frac = this.readPos - whole;
        const a = whole % this.capacity;
        const b = (whole + 1) % this.capacity;
        const l = (this.left[a] + (this.left[b] - this.left[a]) * frac) * this.volume;
        const r = (this.right[a] + (this.right[b] - this.right[a]) * frac) * this.volume;
        left[k] = l;
        if (right) right[k] = r;
        peak = Math.max(peak, Math.abs(l), Math.abs(r));
        this.readPos += this.step;
      }
    } else {
      for (const channel of out) channel.fill(0);
    }
    this.peak = Math.max(this.peak, peak);
    if (++this.quanta * count >= sampleRate / 10) {
      this.port.postMessage({ bufferedMs: this.available() / 48, underruns: this.underruns,
                              overruns: this.overruns, peak: this.peak, playing: this.playing });
      this.quanta = 0;
      this.peak = 0;
    }
    return true;
  }
}
registerProcessor('velmora-player', VelmoraPlayer);
  </script>
  <script>
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const tokenInput = $('token');
  const delayInput = $('delay');
  const volumeInput = $('volume');
  const startButton = $('start');
  const stopButton = $('stop');
  const stateLine = $('state');
  const figuresLine = $('figures');
  const levelBar = $('level');

  // The fragment never reaches the server; take the token from it and clear it from the
  // address bar so it does not stay in the history.
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (fragment.get('token')) {
    tokenInput.value = fragment.get('token');
    history.replaceState(null, '', location.pathname + location.search);
  }

  const BACKOFF_MS = [500, 1000, 2000, 4000, 8000];
  let context = null;
  let player = null;
  let socket = null;
  let retryTimer = null;
  let attempt = 0;
  let running = false;
  let session = 0;
  let figures = { bufferedMs: 0, underruns: 0, overruns: 0, peak: 0 };
  let arrivals = [];
  let late = 0;
  let schedule = null;

  function setState(state, text, good) {
    stateLine.dataset.state = state;
    stateLine.className = good ? 'ok' : 'warn';
    stateLine.textContent = text;
  }

  function showFigures() {
    const now = performance.now();
    arrivals = arrivals.filter((t) => now - t < 1000);
    figuresLine.textContent = '버퍼 ' + Math.round(figures.bufferedMs) + ' ms · ' + arrivals.length +
      ' 청크/초 · 언더런 ' + figures.underruns + ' · 오버런 ' + figures.overruns + ' · 늦은 청크 ' + late;
    figuresLine.dataset.chunksPerSecond = String(arrivals.length);
    figuresLine.dataset.bufferedMs = String(Math.round(figures.bufferedMs));
    figuresLine.dataset.underruns = String(figures.underruns);
    figuresLine.dataset.overruns = String(figures.overruns);
    figuresLine.dataset.late = String(late);
    figuresLine.dataset.peak = figures.peak.toFixed(3);
    levelBar.style.width = Math.min(100, Math.round(figures.peak * 100)) + '%';
  }

  function sendConfig() {
    $('delay-value').textContent = delayInput.value;
    if (player) {
      player.port.postMessage({ type: 'config', delayMs: Number(delayInput.value),
                                volume: Number(volumeInput.value) / 100 });
    }
  }

  // A chunk is late when it comes later than the target delay after the moment its place in
  // an even 20 ms schedule would have it: by then the player has run out of audio.
  function noteArrival(now, index) {
    arrivals.push(now);
    if (schedule === null || now - index * 20 < schedule) {
      schedule = now - index * 20;
    } else if (now - (schedule + index * 20) > Number(delayInput.value)) {
      late += 1;
      schedule = now - index * 20;
    }
  }

  function shortText(text) { return text.length > 40 ? text.slice(0, 40) + '…' : text; }
  // A field as the sender sent it, short and as plain text, whatever its type.
  function shown(value) { return shortText(JSON.stringify(value) ?? String(value)); }

  function formatProblem(format) {
    if (!format || typeof format !== 'object' || format.type !== 'format') return '형식 메시지가 없습니다';
    const wellTyped = typeof format.codec === 'string' && Number.isInteger(format.sampleRate) &&
      Number.isInteger(format.channels) && (format.chunkMs === undefined || Number.isInteger(format.chunkMs));
    if (!wellTyped) {
      return '예상하지 못한 형식: codec ' + shown(format.codec) + ' · sampleRate ' + shown(format.sampleRate) +
        ' · channels ' + shown(format.channels) + ' · chunkMs ' + shown(format.chunkMs);
    }
    const chunkFits = format.chunkMs === undefined || format.chunkMs === 20;
    if (format.codec === 'pcm_f32le' && format.sampleRate === 48000 && format.channels === 2 && chunkFits) return null;
    return '지원하지 않는 형식: ' + shortText(format.codec) + ' · ' + format.sampleRate + ' Hz · ' +
      format.channels + ' 채널' + (chunkFits ? '' : ' · ' + format.chunkMs + ' ms 청크');
  }

  function retryLater(text) {
    const wait = BACKOFF_MS[Math.min(attempt, BACKOFF_MS.length - 1)];
    attempt += 1;
    setState('reconnecting', text + ' · ' + (wait / 1000) + '초 후 다시 연결합니다 (' + attempt + '번째)', false);
    retryTimer = setTimeout(connect, wait);
  }

  // A browser does not show why a WebSocket handshake failed, nor lets a page ask the
  // stream route itself. The status page shows this run's pairing URL: a token that differs
  // from the one there was refused for being wrong; with the right one, the connection was
  // cut or refused for another reason, and trying again may help.
  async function tokenIsWrong(token) {
    try {
      const answer = await fetch('/', { cache: 'no-store' });
      if (!answer.ok) return false;
      const page = new DOMParser().parseFromString(await answer.text(), 'text/html');
      const pairing = Array.from(page.querySelectorAll('code'), (code) => code.textContent)
        .find((text) => text.startsWith('velmora://connect?'));
      if (pairing === undefined) return false;
      const expected = new URLSearchParams(pairing.slice(pairing.indexOf('?') + 1)).get('token');
      return expected !== null && expected !== token;
    } catch (error) {
      return false;
    }
  }

  function connect() {
    retryTimer = null;
    if (!running) return;
    // Every start and stop begins a new session; what an older socket or check reports
    // afterwards is not this session's business.
    const current = session;
    const token = tokenInput.value.trim();
    const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
      '/ws?token=' + encodeURIComponent(token);
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    socket = ws;
    let opened = false;
    let format = null;
    let index = 0;
    setState('connecting', '연결 중…', false);
    ws.onopen = () => { if (ws === socket) opened = true; };
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      if (format === null) {
        let parsed = null;
        if (typeof event.data === 'string') {
          try { parsed = JSON.parse(event.data); } catch (error) { parsed = null; }
        }
        const problem = formatProblem(parsed);
        if (problem) {
          stop('format-error', problem);
          return;
        }
        format = parsed;
        attempt = 0;
        schedule = null;
        player.port.postMessage({ type: 'reset' });
        setState('playing', '재생 중 · pcm_f32le 48000 Hz 2채널', true);
        return;
      }
      if (typeof event.data === 'string') return;
      // Whole frames of two 32-bit samples, or this is not the announced stream.
      if (event.data.byteLength % 8 !== 0) {
        stop('stream-error', '송신기가 프레임 단위가 아닌 오디오 메시지를 보냈습니다 (' + event.data.byteLength + ' 바이트)');
        return;
      }
      const samples = new Float32Array(event.data);
      noteArrival(performance.now(), index++);
      player.port.postMessage({ type: 'chunk', samples }, [samples.buffer]);
    };
    ws.onclose = async () => {
      if (ws !== socket || current !== session) return;
      socket = null;
      if (opened) {
        retryLater('연결이 끊겼습니다');
        return;
      }
      const wrong = await tokenIsWrong(token);
      if (current !== session) return;
      if (wrong) {
        stop('refused', '송신기가 토큰을 거부했습니다 (401). 토큰을 확인하세요.');
        return;
      }
      retryLater('송신기에 연결할 수 없습니다');
    };
  }

  async function start() {
    if (!tokenInput.value.trim()) {
      setState('idle', '토큰을 입력하세요.', false);
      return;
    }
    startButton.disabled = true;
    stopButton.disabled = false;
    running = true;
    session += 1;
    attempt = 0;
    late = 0;
    try {
      if (!context) {
        context = new AudioContext({ latencyHint: 'interactive' });
        const code = new Blob([$('worklet').textContent], { type: 'text/javascript' });
        const moduleUrl = URL.createObjectURL(code);
        await context.audioWorklet.addModule(moduleUrl);
        URL.revokeObjectURL(moduleUrl);
        player = new AudioWorkletNode(context, 'velmora-player', { numberOfInputs: 0, outputChannelCount: [2] });
        player.port.onmessage = (event) => { figures = event.data; };
        player.connect(context.destination);
      }
      await context.resume();
    } catch (error) {
      stop('audio-error', '오디오를 시작할 수 없습니다: ' + error.message);
      return;
    }
    sendConfig();
    connect();
  }

  function stop(state, text) {
    running = false;
    session += 1;
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    if (socket) {
      const ws = socket;
      socket = null;
      ws.close();
    }
    if (player) player.port.postMessage({ type: 'reset' });
    if (context) context.suspend();
    startButton.disabled = false;
    stopButton.disabled = true;
    setState(state, text, false);
  }

  startButton.addEventListener('click', start);
  stopButton.addEventListener('click', () => stop('idle', '정지됨'));
  delayInput.addEventListener('input', sendConfig);
  volumeInput.addEventListener('input', sendConfig);
  tokenInput.addEventListener('keydown', (event) => { if (event.key === 'Enter' && !running) start(); });
  setInterval(showFigures, 250);
})();
  </script>
</body>
</html>
)PAGE";

HttpResponse serve_listen_page() {
    return make_response(HttpStatus::ok, "text/html; charset=utf-8", std::string(LISTEN_PAGE));
}

}  // namespace velmora
