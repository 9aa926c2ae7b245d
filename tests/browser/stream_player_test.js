'use strict';
// The page's player on an audio context of the test's own, whose clock the test moves: what
// it schedules, where, and what that sounds like. Usage: node --test stream_player_test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts } = require('./page_scripts.js');
const { ScheduleContext, sineSource, largestStep, SINE_STEP } = require('./schedule_context.js');

const { AdaptiveDelay, StreamPlayer } = loadPageScripts(['adaptive-delay', 'stream-player'],
  ['AdaptiveDelay', 'StreamPlayer']);

function newPlayer(sampleRate, settings = {}) {
  const context = new ScheduleContext(sampleRate);
  const delay = new AdaptiveDelay({ floorMs: 20, baseMs: 23, blockMs: 12, fixed: false, ...settings });
  delay.reset(0);
  const player = new StreamPlayer(context, {}, delay);
  return { context, delay, player };
}

// Chunks every 20 ms on a clock that runs with the page's; the output renders in blocks.
function playCalm(run, next, chunks, { startMs = 0, blockMs = 12 } = {}) {
  for (let k = 0; k < chunks; ++k) {
    const now = startMs + 20 * k;
    run.context.currentTime = Math.floor(now / blockMs) * blockMs / 1000;
    run.player.push(next(), now);
  }
  return startMs + 20 * chunks;
}

test('pieces follow one another frame for frame, and at 48 kHz they are the stream itself', () => {
  const run = newPlayer(48000);
  // A clock that runs with the page's, frame for frame: nothing to steer.
  playCalm(run, sineSource(), 100, { blockMs: 1 });
  const pieces = run.context.pieces;
  assert.equal(pieces.length, 100);
  for (let i = 1; i < pieces.length; ++i) assert.equal(pieces[i].at, pieces[i - 1].at + pieces[i - 1].left.length);
  const played = run.context.played(pieces[0].at);
  const reference = sineSource();
  const sent = Array.from(reference(960 * 100).filter((_, i) => i % 2 === 0));
  assert.deepEqual(played.slice(0, 96000 - 1), sent.slice(0, 96000 - 1));
  assert.equal(run.player.underruns + run.player.overruns + run.player.late, 0);
});

test('the first chunk starts the target ahead of the clock', () => {
  const run = newPlayer(48000, { floorMs: 100 });
  run.context.currentTime = 1.5;
  run.player.push(sineSource()(), 0);
  const piece = run.context.pieces[0];
  assert.equal(piece.at + piece.left.length, 1.5 * 48000 + 100 * 48);
  assert.equal(Math.round(run.player.bufferedMs()), 100);
});

test('held at the start, it fills the buffer and then starts at the target with the newest audio', () => {
  const run = newPlayer(48000);
  run.player.holdUntil(500);
  const next = sineSource();
  // A start's burst: five chunks at once, then one every 20 ms.
  for (let i = 0; i < 35; ++i) {
    const now = i < 5 ? 0 : 20 * i - 100;
    run.context.currentTime = now / 1000;
    if (now === 500) run.delay.reset(now);  // as the page does: the link counts from here
    run.player.push(next(), now);
  }
  assert.equal(run.player.overruns, 0);
  assert.equal(run.context.pieces.length, 5, 'nothing before 500 ms, then a piece a chunk');
  assert.ok(Math.abs(run.player.bufferedMs() - run.delay.targetMs) < 1, `buffered ${run.player.bufferedMs()}`);
  const first = run.context.pieces[0];
  assert.equal(first.at, 500 * 48 + run.delay.targetMs * 48 - first.left.length, 'the newest audio, the target ahead');
});

test('at another rate the stream is resampled without a seam', () => {
  for (const rate of [44100, 96000]) {
    const run = newPlayer(rate);
    playCalm(run, sineSource(), 100, { blockMs: 1 });
    const played = run.context.played(run.context.pieces[0].at);
    assert.ok(!played.includes(null), `${rate} Hz: a gap`);
    assert.ok(largestStep(played) < SINE_STEP * 1.05, `${rate} Hz: a seam of ${largestStep(played)}`);
    // Two seconds of a 48 kHz stream last two seconds here too.
    assert.ok(Math.abs(played.length - 2 * rate) < 2, `${rate} Hz: ${played.length} frames`);
  }
});

test('the buffer follows the target down 1 % faster and up 1 % slower, without a seam', () => {
  const run = newPlayer(48000, { floorMs: 100, fixed: true });
  const next = sineSource();
  let now = playCalm(run, next, 50);
  run.delay.configure({ floorMs: 40, baseMs: 23, blockMs: 12, fixed: true }, now);
  // 60 ms at 10 ms a second: 6 s, and then some.
  now = playCalm(run, next, 400, { startMs: now });
  const faster = run.context.pieces.filter((piece) => piece.left.length < 960).length;
  assert.ok(faster > 250, `${faster} pieces played faster`);
  assert.ok(Math.abs(run.player.bufferedMs() - 40) < 20, `down to ${run.player.bufferedMs()} ms`);
  run.delay.configure({ floorMs: 100, baseMs: 23, blockMs: 12, fixed: true }, now);
  playCalm(run, next, 400, { startMs: now });
  const slower = run.context.pieces.filter((piece) => piece.left.length > 960).length;
  assert.ok(slower > 250, `${slower} pieces played slower`);
  assert.ok(Math.abs(run.player.bufferedMs() - 100) < 20, `up to ${run.player.bufferedMs()} ms`);
  const played = run.context.played(run.context.pieces[0].at);
  assert.ok(!played.includes(null), 'no gap');
  assert.ok(largestStep(played) < SINE_STEP * 1.05, `a seam of ${largestStep(played)}`);
  assert.equal(run.player.underruns + run.player.overruns, 0);
});

test('a schedule that ran out starts again at the target; an underrun only when a chunk came late', () => {
  // A stall: the chunks held back come at once, which shows the first of them was late.
  const stalled = newPlayer(48000);
  let next = sineSource();
  let now = playCalm(stalled, next, 50);
  now += 200;
  stalled.context.currentTime = now / 1000;
  for (let i = 0; i < 10; ++i) stalled.player.push(next(), now);
  assert.deepEqual([stalled.player.underruns, stalled.player.late], [1, 1]);
  const restart = stalled.context.pieces[50];
  assert.ok(restart.at >= now * 48, 'the new schedule starts after the clock');

  // A pause: the sender sent nothing, and the chunks after it come at their pace.
  const paused = newPlayer(48000);
  next = sineSource();
  now = playCalm(paused, next, 50);
  playCalm(paused, next, 200, { startMs: now + 3000 });
  assert.deepEqual([paused.player.underruns, paused.player.late], [0, 0]);

  // A pause, and the first chunk after it held up 40 ms on its way: late, but no underrun.
  const held = newPlayer(48000);
  next = sineSource();
  now = playCalm(held, next, 50);
  now += 1000;
  held.context.currentTime = (now + 40) / 1000;
  held.player.push(next(), now + 40);
  playCalm(held, next, 50, { startMs: now + 20 });
  assert.deepEqual([held.player.underruns, held.player.late], [0, 1]);
});

test('far more than the target is an overrun: the oldest audio goes, once for the whole burst', () => {
  const run = newPlayer(48000);
  const next = sineSource();
  const now = playCalm(run, next, 20);
  for (let i = 0; i < 40; ++i) run.player.push(next(), now);  // 800 ms at once
  assert.equal(run.player.overruns, 1);
  assert.ok(run.player.bufferedMs() <= run.delay.targetMs + 200, `buffered ${run.player.bufferedMs()}`);
});

test('NaN is silence and no sample is louder than full scale', () => {
  const run = newPlayer(48000);
  const values = [NaN, Infinity, -Infinity, 8, -8, 0.5];
  const samples = new Float32Array(2 * 960);
  samples.forEach((_, i) => { samples[i] = values[Math.floor(i / 2) % values.length]; });
  run.player.push(samples, 0);
  const played = run.context.pieces[0].left;
  assert.deepEqual(Array.from(played.slice(0, 6)), [0, 1, -1, 1, -1, 0.5]);
  assert.equal(run.player.takePeak(), 1);
});

test('a flood of one-frame messages is gathered into few pieces', () => {
  const run = newPlayer(48000);
  const next = sineSource();
  for (let i = 0; i < 48000; ++i) run.player.push(next(1), i / 48);
  assert.ok(run.context.pieces.length <= 48000 / 240 + 1, `${run.context.pieces.length} pieces`);
  const played = run.context.played(run.context.pieces[0].at);
  assert.ok(largestStep(played.filter((sample) => sample !== null)) < SINE_STEP * 1.05);
});

test('while the system holds the audio nothing is scheduled; afterwards a new schedule starts', () => {
  const run = newPlayer(48000);
  const next = sineSource();
  let now = playCalm(run, next, 10);
  run.context.state = 'suspended';
  const held = run.context.currentTime * 48000;
  now = playCalm(run, next, 10, { startMs: now });
  assert.equal(run.context.pieces.length, 10);
  const ahead = run.context.pieces.filter((piece) => piece.at + piece.left.length > held);
  assert.ok(ahead.length > 0 && ahead.every((piece) => piece.node.stopped), 'what was still to play was stopped');
  run.context.state = 'running';
  playCalm(run, next, 10, { startMs: now });
  assert.equal(run.context.pieces.length, 20);
  assert.equal(run.player.bufferedMs() > 0, true);
});

test('restart stops and lets go of every scheduled piece', () => {
  const run = newPlayer(48000);
  playCalm(run, sineSource(), 10);
  const clock = run.context.currentTime * 48000;
  run.player.restart();
  assert.ok(run.context.pieces.every((piece) => piece.node.connected === 0));
  assert.ok(run.context.pieces.every((piece) => piece.node.stopped || piece.at + piece.left.length <= clock));
  assert.equal(run.player.bufferedMs(), 0);
});
