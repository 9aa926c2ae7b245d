'use strict';
// Reads tests/fixtures/arrival_patterns.txt and replays its cases on a delay rule.
// velmora-listen's unit test reads and replays the same table the same way.

const fs = require('node:fs');
const path = require('node:path');

const TABLE = path.join(__dirname, '..', 'fixtures', 'arrival_patterns.txt');
const CHUNK_FRAMES = 960;
const FRAMES_PER_MS = 48;

// [{ name, settings: { floorMs, baseMs, blockMs, fixed }, steps: [{ kind, value, options }] }]
function readCases(file = TABLE) {
  const cases = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((raw, index) => {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) return;
    const [kind, ...words] = line.split(/\s+/);
    const where = `${file}:${index + 1}`;
    if (kind === 'case') {
      cases.push({ name: words.join(' '), settings: null, steps: [] });
      return;
    }
    const current = cases[cases.length - 1];
    if (!current) throw new Error(`${where}: "${kind}" before any case`);
    const options = {};
    let value = null;
    for (const word of words) {
      const equals = word.indexOf('=');
      if (equals < 0 && /^\d+$/.test(word) && value === null) value = Number(word);
      else if (equals < 0) options[word] = true;
      else options[word.slice(0, equals)] = word.slice(equals + 1).split(',').map(Number);
    }
    if (kind === 'settings') {
      current.settings = { floorMs: options.floor[0], baseMs: options.base[0], blockMs: options.block[0],
        fixed: options.fixed === true };
    } else if (['calm', 'stall', 'pause', 'lag', 'flood', 'expect'].includes(kind)) {
      current.steps.push({ kind, value, options, where });
    } else {
      throw new Error(`${where}: unknown step "${kind}"`);
    }
  });
  return cases;
}

// Replays `testCase` on `delay` (arrived(now, frames), reset(now), targetMs); gives, for each
// expect step, what it expected and what came.
function replay(testCase, delay) {
  let due = 1000;
  let now = due;
  let lag = 0;
  delay.reset(now);
  let highest = delay.targetMs;
  const results = [];
  const arrive = (at, frames) => {
    now = at;
    delay.arrived(at, frames);
    highest = Math.max(highest, delay.targetMs);
  };
  for (const { kind, value, options, where } of testCase.steps) {
    if (kind === 'calm') {
      const frames = options.frames ? options.frames[0] : CHUNK_FRAMES;
      const late = options.late ?? [0];
      const end = due + value;
      for (let i = 0; due < end; ++i) {
        arrive(Math.max(now, due + lag + late[i % late.length]), frames);
        due += frames / FRAMES_PER_MS;
      }
    } else if (kind === 'stall') {
      const until = due + lag + value;
      while (due + lag <= until) {
        arrive(Math.max(now, until), CHUNK_FRAMES);
        due += CHUNK_FRAMES / FRAMES_PER_MS;
      }
    } else if (kind === 'pause') {
      due += value;
    } else if (kind === 'lag') {
      lag = value;
    } else if (kind === 'flood') {
      const frames = options.frames[0];
      for (let i = 0; i < value; ++i) {
        arrive(now, frames);
        due += frames / FRAMES_PER_MS;
      }
    } else if (kind === 'expect') {
      results.push({ where, expected: { targetMs: options.target[0], highestMs: options.highest[0] },
        actual: { targetMs: delay.targetMs, highestMs: highest } });
      highest = delay.targetMs;
    }
  }
  return results;
}

module.exports = { readCases, replay };
