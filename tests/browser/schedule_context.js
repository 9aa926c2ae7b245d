'use strict';
// What the player's unit tests share: an audio context of the test's own, whose clock the test
// moves and which keeps what is scheduled on it, and a sine to play through it.

const assert = require('node:assert/strict');

// An audio context that keeps what is scheduled on it: each piece's first frame and samples.
class ScheduleContext {
  constructor(sampleRate) {
    this.sampleRate = sampleRate;
    this.currentTime = 0;
    this.state = 'running';
    this.pieces = [];
  }
  createBuffer(channels, length, sampleRate) {
    assert.equal(sampleRate, this.sampleRate, 'pieces at the context rate: no engine resamples them');
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { length, sampleRate, getChannelData: (channel) => data[channel] };
  }
  createBufferSource() {
    const pieces = this.pieces;
    const rate = this.sampleRate;
    const node = {
      buffer: null, stopped: false, connected: 0,
      connect() { node.connected += 1; },
      disconnect() { node.connected -= 1; },
      start(when) {
        const at = when * rate;
        assert.ok(Math.abs(at - Math.round(at)) < 1e-6, `a piece starts on a whole frame, not at ${at}`);
        pieces.push({ at: Math.round(at), left: node.buffer.getChannelData(0), right: node.buffer.getChannelData(1), node });
      },
      stop() { node.stopped = true; },
    };
    return node;
  }
  // The left channel as the output would play it, from `from` to the end of the schedule;
  // frames without a piece are null (silence where the schedule ran out).
  played(from = 0) {
    const live = this.pieces.filter((piece) => !piece.node.stopped);
    const end = Math.max(...live.map((piece) => piece.at + piece.left.length));
    const out = new Array(end - from).fill(null);
    for (const piece of live) {
      piece.left.forEach((sample, i) => {
        const at = piece.at + i - from;
        if (at < 0) return;
        assert.equal(out[at], null, `two pieces at frame ${at + from}`);
        out[at] = sample;
      });
    }
    return out;
  }
}

const LEVEL = 0.12;
// A sine of 440 Hz at LEVEL, chunk after chunk, without a seam.
function sineSource() {
  let frame = 0;
  return (frames = 960) => {
    const samples = new Float32Array(2 * frames);
    for (let i = 0; i < frames; ++i, ++frame) {
      samples[2 * i] = samples[2 * i + 1] = LEVEL * Math.sin(2 * Math.PI * 440 * frame / 48000);
    }
    return samples;
  };
}

// The largest step from one frame to the next; a seam shows as a step no sine of that level makes.
function largestStep(samples) {
  let largest = 0;
  for (let i = 1; i < samples.length; ++i) largest = Math.max(largest, Math.abs(samples[i] - samples[i - 1]));
  return largest;
}
const SINE_STEP = 2 * Math.PI * 440 / 44100 * LEVEL;  // at the lowest rate tested, with room

module.exports = { ScheduleContext, sineSource, largestStep, SINE_STEP };
