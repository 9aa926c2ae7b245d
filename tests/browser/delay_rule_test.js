'use strict';
// The page's delay rule on the table of arrival patterns that velmora-listen's rule must
// answer alike. Usage: node --test delay_rule_test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts } = require('./page_scripts.js');
const { readCases, replay } = require('./arrival_patterns.js');

const { AdaptiveDelay } = loadPageScripts(['adaptive-delay'], ['AdaptiveDelay']);

for (const testCase of readCases()) {
  test(testCase.name, () => {
    for (const { where, expected, actual } of replay(testCase, new AdaptiveDelay(testCase.settings))) {
      assert.deepEqual(actual, expected, where);
    }
  });
}

test('after a pause of any length the delay is what it was before', () => {
  for (const pauseMs of [25, 100, 400, 999, 1000, 1001, 5000, 60000]) {
    const delay = new AdaptiveDelay({ floorMs: 20, baseMs: 23, blockMs: 12, fixed: false });
    let now = 0;
    delay.reset(now);
    for (let i = 0; i < 100; ++i) delay.arrived((now += 20), 960);
    const before = delay.targetMs;
    now += pauseMs;
    for (let i = 0; i < 100; ++i) {
      delay.arrived((now += 20), 960);
      assert.equal(delay.targetMs, before, `pause ${pauseMs} ms, chunk ${i}`);
    }
  }
});

test('it tells which message came late and by how much', () => {
  const delay = new AdaptiveDelay({ floorMs: 20, baseMs: 23, blockMs: 12, fixed: false });
  delay.reset(0);
  delay.arrived(20, 960);
  delay.arrived(40, 960);
  const held = delay.arrived(120, 960);  // due at 60: held back 60 ms, with the three after it
  const shown = [1, 2, 3].map(() => delay.arrived(120, 960));
  assert.deepEqual(shown.map((arrival) => [arrival.lateByMs, arrival.lateSeq]),
    [[20, held.seq], [40, held.seq], [60, held.seq]]);
  assert.equal(delay.arrived(140, 960).lateByMs, 60, 'the calm chunks after it show the same');
  assert.equal(delay.arrived(150, 0), null, 'a message without audio');
});
