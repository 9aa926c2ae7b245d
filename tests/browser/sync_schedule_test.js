'use strict';
// The page's 동기화: the estimate of the sender's clock, the stream's timeline on it, the
// steering, and the player keeping to the schedule in a room of listeners simulated here, each
// with a clock, a link and an output of its own. Usage: node --test sync_schedule_test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts } = require('./page_scripts.js');
const { ScheduleContext } = require('./schedule_context.js');

const { AdaptiveDelay, SyncSchedule, StreamPlayer } = loadPageScripts(['adaptive-delay', 'sync-schedule', 'stream-player'],
  ['AdaptiveDelay', 'SyncSchedule', 'StreamPlayer']);

test('the clock offset comes from the reading with the shortest round trip of the last 16', () => {
  const { clock } = new SyncSchedule(150);
  assert.equal(clock.offsetMs, null);
  assert.equal(clock.roundTripMs, null);
  // The sender's clock is 5000 ms ahead; a reading [sent, up, down]: the sender reads its clock
  // `up` after the request leaves and the answer takes `down`.
  const read = (sent, up, down) => clock.add((sent + up + 5000) * 1000, sent, sent + up + down);
  read(0, 9, 1);  // held up on the way there: off by 4 ms
  assert.deepEqual([clock.offsetMs, clock.roundTripMs], [5004, 10]);
  read(50, 1, 1);  // symmetric and short: exact
  read(100, 3, 7);
  assert.deepEqual([clock.offsetMs, clock.roundTripMs], [5000, 2]);
  clock.add(5000, 200, 199);  // answered before it was asked: no reading
  clock.add(NaN, 200, 201);
  assert.deepEqual([clock.offsetMs, clock.roundTripMs], [5000, 2]);
  // Sixteen readings later the best one is forgotten: the clocks may have drifted since.
  for (let i = 0; i < 14; ++i) read(1000 + 1000 * i, 2, 2);
  assert.deepEqual([clock.offsetMs, clock.roundTripMs], [5000, 2], 'still among the last 16');
  read(20000, 2.5, 1.5);
  assert.deepEqual([clock.offsetMs, clock.roundTripMs], [5000.5, 4], 'of equal round trips, the newest');
});

test('the anchor is the earliest stamp of the last 250 chunks; late stamps do not move it', () => {
  const { timeline } = new SyncSchedule(150);
  assert.equal(timeline.anchorMs, null);
  const stamp = (seq, ms) => timeline.add(seq, ms * 1000);
  // Chunk n due at 1000 + 20 n; stamped up to 9 ms late, one of them on time.
  for (let n = 0; n < 100; ++n) stamp(n, 1000 + 20 * n + (n === 37 ? 0 : 1 + (n * 7) % 9));
  assert.equal(timeline.anchorMs, 1000);
  // A stall of the source: nothing for 80 ms, then the chunks held up, all stamped at once.
  for (let n = 100; n < 104; ++n) stamp(n, 1000 + 20 * 104 + 1);
  // Chunks this listener never got count by their numbers: the window is the same for all.
  for (let n = 110; n < 287; ++n) stamp(n, 1000 + 20 * n + 2);
  assert.equal(timeline.anchorMs, 1000, 'chunk 37 is still among the last 250');
  stamp(287, 1000 + 20 * 287 + 2);
  assert.equal(timeline.anchorMs, 1000 + 1, 'chunk 37 left the window');
  timeline.reset();
  assert.equal(timeline.anchorMs, null);
});

test('a chunk more than 100 ms behind the schedule, or a number that goes back, starts a new timeline', () => {
  // [what comes after chunks 0 to 99, each on time from 1000 ms: chunk numbers and their stamps
  // (ms), the anchors after each]
  const cases = [
    ['a pause of 300 ms', [[100, 3300], [101, 3320], [102, 3340]], [1300, 1300, 1300]],
    ['a pause of 5 s', [[100, 8000], [101, 8020]], [6000, 6000]],
    ['a pause of 90 ms: waited out', [[100, 3090], [101, 3110]], [1000, 1000]],
    ['a stall of 200 ms and its burst, stamped at once', [[100, 3201], [101, 3201], [102, 3201], [109, 3201], [110, 3202]],
      [1201, 1181, 1161, 1021, 1002]],
    ['another stream, numbered from 0', [[0, 9000], [1, 9020]], [9000, 9000]],
    ['the same number again', [[99, 3000], [100, 3010]], [1020, 1010]],
  ];
  for (const [what, after, anchors] of cases) {
    const { timeline } = new SyncSchedule(150);
    for (let n = 0; n < 100; ++n) timeline.add(n, (1000 + 20 * n) * 1000);
    const seen = after.map(([seq, ms]) => {
      timeline.add(seq, ms * 1000);
      return timeline.anchorMs;
    });
    assert.deepEqual(seen, anchors, what);
  }
});

test('the steering: more than 20 ms is put right at once, less is steered smoothly, at most 0.5 %', () => {
  const { steering } = new SyncSchedule(150);
  for (const [errorMs, realign] of [[0, false], [19.9, false], [-20, false], [20.1, true], [-35, true], [NaN, true]]) {
    assert.equal(steering.needsRealignment(errorMs), realign, `${errorMs} ms`);
  }
  // A steady error of 4 ms: the pace follows the smoothed error, 1 + e / 2000 ms.
  steering.reset();
  assert.equal(steering.steer(0, 0), 1);
  let now = 0;
  for (; now < 1000; now += 20) steering.steer(4, now + 20);
  assert.ok(Math.abs(steering.errorMs - 4 * (1 - Math.exp(-1))) < 0.05, `after 1 s: ${steering.errorMs}`);
  for (; now < 10000; now += 20) steering.steer(4, now + 20);
  assert.ok(Math.abs(steering.pace - 1.002) < 1e-6, `pace ${steering.pace}`);
  // Readings that jitter by ±8 ms about 0 barely move it.
  steering.reset();
  for (let i = 0; i < 500; ++i) steering.steer(i % 2 ? 8 : -8, 20 * i);
  assert.ok(Math.abs(steering.pace - 1) < 0.0002, `pace ${steering.pace}`);
  // However large the error, no faster or slower than 0.5 %.
  for (const [errorMs, pace] of [[19, 1.005], [-19, 0.995]]) {
    steering.reset();
    steering.steer(errorMs, 0);
    assert.ok(Math.abs(steering.pace - pace) < 1e-12, `${errorMs} ms: ${steering.pace}`);
  }
});

test('when a context time is heard: from the output timestamp, or from the clock and its latency', () => {
  // What the context reports at page time 5000 ms, and when its time 2.5 s is heard.
  const cases = [
    ['a stamp that holds the whole latency (Chromium)',
      { stamp: { contextTime: 1.954, performanceTime: 4996 }, currentTime: 2, outputLatency: 0.03 }, 5542],
    ['a stamp moved back by the output latency, which it leaves out (Gecko)',
      { stamp: { contextTime: 1.97, performanceTime: 4970 }, currentTime: 2, outputLatency: 0.03 }, 5530],
    ['a stamp far from now (WebKitGTK)',
      { stamp: { contextTime: 1.99, performanceTime: 9000 }, currentTime: 2, outputLatency: 0, baseLatency: 0.003 }, 5503],
    ['no stamp yet', { stamp: { contextTime: 0, performanceTime: 0 }, currentTime: 2, outputLatency: 0.03, baseLatency: 0.01 }, 5530],
    ['no output latency reported', { currentTime: 2, outputLatency: 0, baseLatency: 0.01 }, 5510],
    ['no latency reported', { currentTime: 2 }, 5500],
  ];
  for (const [what, { stamp, ...reported }, expected] of cases) {
    const context = { ...reported };
    if (stamp) context.getOutputTimestamp = () => stamp;
    const heard = new SyncSchedule.OutputClock(context, () => 5000).heardMs(2.5);
    assert.ok(Math.abs(heard - expected) < 1e-9, `${what}: ${heard}`);
  }
  // A context clock that steps 10 ms at a time, read every millisecond: its time 0.5 s is heard
  // 20 ms after the step that reaches it, at 1520 ms, which any single reading misses by up to 9.
  const context = { currentTime: 0, outputLatency: 0.02 };
  let now = 0;
  const clock = new SyncSchedule.OutputClock(context, () => now);
  for (now = 1000; now < 1300; ++now) {
    context.currentTime = Math.ceil((now - 1000) / 10) / 100;
    const heard = clock.heardMs(0.5);
    assert.ok(Math.abs(heard - 1520) <= (now < 1010 ? 9 : 1), `at ${now} ms: ${heard}`);
  }
});

test('readings of the output\'s clock taken between the stream\'s find where its steps are', () => {
  // A context clock in steps of 20 ms, and chunks every 20 ms, each read 7 ms after a step:
  // alone, those readings take its time 0.5 s to be heard at 1507 ms, not 1520. Readings at
  // moments of the page's own, between them, find the moment before each step.
  const context = { currentTime: 0, outputLatency: 0.02 };
  let now = 0;
  const byChunks = new SyncSchedule.OutputClock(context, () => now);
  const alsoBetween = new SyncSchedule.OutputClock(context, () => now);
  const at = (ms) => {
    now = ms;
    context.currentTime = Math.ceil((now - 1000) / 20) / 50;
  };
  let between = 1000;
  let random = 12345;
  for (let chunk = 0; chunk < 200; ++chunk) {
    for (; between < 1007 + 20 * chunk; between += 2 + (random = (random * 1103515245 + 12345) % 2147483648) % 10) {
      at(between);
      alsoBetween.observe();
    }
    at(1007 + 20 * chunk);
    const heard = [byChunks.heardMs(0.5), alsoBetween.heardMs(0.5)];
    if (chunk < 150) continue;
    assert.ok(Math.abs(heard[0] - 1507) < 1e-6, `the chunks' readings alone: ${heard[0]}`);
    assert.ok(Math.abs(heard[1] - 1520) <= 1.5, `with readings between them: ${heard[1]}`);
  }
});

// ---- A room: the sender, and listeners playing its stream on the shared schedule. ----

const DELAY_MS = 150;
const RAMP_FRAMES = 1 << 20;
// Each frame of the stream says which it is: a ramp, p mod 2^20 over 2^20, which the player's
// linear resampling keeps exact between frames, so what a listener plays at any moment tells
// which frame of the stream (and which part of it) it is.
function rampChunk(seq) {
  const samples = new Float32Array(2 * 960);
  for (let i = 0; i < 960; ++i) samples[2 * i] = samples[2 * i + 1] = ((seq * 960 + i) % RAMP_FRAMES) / RAMP_FRAMES;
  return samples;
}

// A listener: its page's clock is the sender's minus `offsetMs`; its context, made at page time
// `originMs`, runs at `rate` Hz and `drift` faster than the page's clock, renders blocks of
// `blockMs`, and is heard `latencyMs` after it renders, which is what it reports.
class Listener {
  constructor({ rate = 48000, offsetMs = 0, originMs = 1000, drift = 0, blockMs = 10, latencyMs = 30, timestamps = true }) {
    Object.assign(this, { rate, offsetMs, originMs, drift, blockMs, latencyMs });
    this.now = 0;
    this.context = new ScheduleContext(rate);
    if (timestamps) {
      this.context.getOutputTimestamp = () => {
        const contextTime = this.contextTimeAt(this.now - latencyMs);
        return contextTime > 0 ? { contextTime, performanceTime: this.now } : { contextTime: 0, performanceTime: 0 };
      };
    }
    this.context.outputLatency = latencyMs / 1000;
    this.delay = new AdaptiveDelay({ floorMs: 20, baseMs: 23, blockMs, fixed: false });
    this.delay.reset(0);
    this.schedule = new SyncSchedule(DELAY_MS);
    this.player = new StreamPlayer(this.context, {}, this.delay);
    this.player.follow(this.schedule, new SyncSchedule.OutputClock(this.context, () => this.now));
  }

  contextTimeAt(pageMs) { return Math.max(0, (pageMs - this.originMs) * (1 + this.drift) / 1000); }

  // The context's clock is where the next block it renders starts.
  at(pageMs) {
    this.now = pageMs;
    const frames = this.contextTimeAt(pageMs) * this.rate;
    const block = this.blockMs * this.rate / 1000;
    this.context.currentTime = Math.ceil(frames / block) * block / this.rate;
  }

  // The context frame heard at sender time `senderMs`.
  frameHeardAt(senderMs) { return Math.round(this.contextTimeAt(senderMs - this.offsetMs - this.latencyMs) * this.rate); }
}

// Plays `seconds` of the stream to `listeners`. The sender publishes chunk n at 20 n ms of its
// clock plus `stampLateMs(n)` (its stamp); `link(listener, n)` gives how long chunk n takes to
// reach that listener, or null when it never does. Each listener reads the sender's clock eight
// times 50 ms apart, then once a second, over a link of `clockLink(listener, k)` = [there, back].
function play(listeners, { seconds, stampLateMs = () => 0, publishedMs = (n) => 20 * n, link = () => 2,
  clockLink = () => [1, 1], firstReadingMs = 0 }) {
  const events = [];
  const chunks = seconds * 50;
  for (const listener of listeners) {
    for (let n = 0; n < chunks; ++n) {
      const late = stampLateMs(n);
      const sentMs = publishedMs(n) + late;
      const takes = link(listener, n);
      if (takes === null) continue;
      events.push({ at: sentMs + takes - listener.offsetMs, listener, run: () => {
        listener.schedule.timeline.add(n, sentMs * 1000);
        listener.player.push(rampChunk(n), listener.now, n);
      } });
    }
    for (let k = 0, at = firstReadingMs; at < seconds * 1000; at += k < 8 ? 50 : 1000, ++k) {
      const [there, back] = clockLink(listener, k);
      const sentPage = at - listener.offsetMs;
      const readAt = sentPage + there + listener.offsetMs;
      events.push({ at: sentPage + there + back, listener, run: () => listener.schedule.clock.add(readAt * 1000, sentPage, sentPage + there + back) });
    }
  }
  events.sort((a, b) => a.at - b.at);
  for (const event of events) {
    event.listener.at(event.at);
    event.run();
  }
}

// What a listener's output plays at sender time `senderMs`: a function of it, undefined where
// nothing is scheduled.
function heard(listener) {
  const from = Math.min(...listener.context.pieces.map((piece) => piece.at));
  const played = listener.context.played(from);
  return (senderMs) => played[listener.frameHeardAt(senderMs) - from] ?? undefined;
}

// How late (ms) a listener plays the stream at sender times `fromMs` to `toMs` (every 10 ms):
// the frame due then against the frame its output plays then, on the timeline `anchorMs(t)`. Null where it plays nothing, or
// silence.
function lateness(listener, fromMs, toMs, anchorMs = () => 0) {
  const at = heard(listener);
  const result = [];
  for (let t = fromMs; t < toMs; t += 10) {
    const sample = at(t);
    if (sample === undefined || sample === 0) {
      result.push(null);
      continue;
    }
    const dueFrame = (t - anchorMs(t) - DELAY_MS) * 48;
    let behind = (dueFrame - sample * RAMP_FRAMES) % RAMP_FRAMES;
    if (behind > RAMP_FRAMES / 2) behind -= RAMP_FRAMES;
    if (behind < -RAMP_FRAMES / 2) behind += RAMP_FRAMES;
    result.push(behind / 48);
  }
  return result;
}

const worst = (values) => Math.max(...values.map((value) => (value === null ? Infinity : Math.abs(value))));

test('listeners with their own clocks, rates, links and outputs hear each frame within half a millisecond of when it is due', () => {
  const listeners = [
    new Listener({ rate: 48000, offsetMs: -3_600_000.37, latencyMs: 42, blockMs: 12 }),
    new Listener({ rate: 44100, offsetMs: -777_777.7, latencyMs: 11, blockMs: 3, drift: 100e-6, originMs: 300 }),
    new Listener({ rate: 96000, offsetMs: -1012.5, latencyMs: 25, blockMs: 19, drift: -60e-6 }),
  ];
  // Stamps up to 6 ms late, every tenth on time; links of 1 to 16 ms, the clock's as well.
  play(listeners, {
    seconds: 30,
    stampLateMs: (n) => (n % 10 === 0 ? 0 : (n * 13) % 7),
    link: (listener, n) => 1 + (n * 37 + listener.rate) % 16,
    clockLink: (listener, k) => (k % 5 === 2 ? [0.5, 0.5] : [0.5 + (k * 3) % 9, 0.5 + (k * 5) % 7]),
  });
  for (const listener of listeners) {
    const measured = lateness(listener, 10000, 29000);
    assert.ok(worst(measured) < 0.5, `${listener.rate} Hz: worst ${worst(measured)} ms`);
    // Placed once, and steered from then on: every piece starts where the one before it ends.
    assert.equal(listener.player.realignments, 1, `${listener.rate} Hz`);
    const pieces = listener.context.pieces;
    for (let i = 1; i < pieces.length; ++i) assert.equal(pieces[i].at, pieces[i - 1].at + pieces[i - 1].left.length);
  }
});

test('the schedule is kept through what goes wrong: each case back within a millisecond', () => {
  // What happens (options of play(), a listener's settings), from when (sender ms) it is on
  // the schedule again, how many times it was put right (the start is one), and while when
  // (sender ms) it is silent.
  const cases = [
    { what: 'a chunk that never comes', options: { link: (listener, n) => (n === 700 ? null : 2) },
      fromMs: 2000, realignments: 1, silent: [700 * 20 + DELAY_MS, 701 * 20 + DELAY_MS] },
    { what: 'a link that stalls 300 ms and then brings it all at once',
      options: { link: (listener, n) => (n >= 600 && n < 615 ? 2 + (615 - n) * 20 : 2) }, fromMs: 12500, realignments: 2 },
    { what: 'the first clock readings all held up one way, until a fair one',
      options: { clockLink: (listener, k) => (k < 10 ? [60, 1] : [1, 1]) }, fromMs: 12000, realignments: 2 },
    { what: 'the source pausing for 3 s', options: { publishedMs: (n) => 20 * n + (n >= 500 ? 3000 : 0) },
      anchorMs: (t) => (t >= 13000 ? 3000 : 0), fromMs: 13000 + DELAY_MS + 100, realignments: 2 },
    { what: 'no output timestamps: the context\'s clock, in steps of 5 ms, and its latency',
      settings: { timestamps: false, blockMs: 5 }, options: { link: (listener, n) => 1 + ((n * 7919) % 1000) / 1000 * 16 },
      fromMs: 8000, realignments: 1 },
  ];
  for (const { what, options, settings, anchorMs, fromMs, realignments, silent: [silentFrom, silentTo] = [] } of cases) {
    const listener = new Listener({ rate: 48000, offsetMs: -1234.5, latencyMs: 30, ...settings });
    play([listener], { seconds: 20, ...options });
    const measured = lateness(listener, fromMs, 19500, anchorMs)
      .filter((_, i) => !(fromMs + 10 * i >= silentFrom && fromMs + 10 * i < silentTo));
    assert.ok(worst(measured) < 1, `${what}: worst ${worst(measured)} ms`);
    assert.equal(listener.player.realignments, realignments, what);
  }
  // The chunk that never came: silence where it was due, the chunks around it where they were.
  const listener = new Listener({ rate: 48000, offsetMs: -1234.5, latencyMs: 30 });
  play([listener], { seconds: 20, ...cases[0].options });
  const at = heard(listener);
  const dueMs = 700 * 20 + DELAY_MS;
  for (let t = dueMs + 0.5; t < dueMs + 20; t += 1) assert.equal(at(t), 0, `${t - dueMs} ms into the missing chunk`);
  assert.ok(at(dueMs - 0.5) > 0 && at(dueMs + 20.5) > 0, 'the chunks around it');
});

test('nothing plays before the clock is known; the first frames then play where they are due', () => {
  const listener = new Listener({ offsetMs: -50_000 });
  play([listener], { seconds: 3, firstReadingMs: 1000 });
  assert.ok(listener.context.pieces[0].at >= listener.frameHeardAt(1000), 'none before the first reading came');
  const measured = lateness(listener, 1000 + DELAY_MS + 40, 2900);
  assert.ok(worst(measured) < 1, `worst ${worst(measured)}`);
  assert.equal(listener.player.realignments, 1);
});
