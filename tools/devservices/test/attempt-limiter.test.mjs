// The attempt limiter on its own, with a clock the test moves: the sliding
// window, several keys at once, and which keys it forgets when it is full.
//
//   node --test tools/devservices/test/

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createAttemptLimiter } from '../attempt-limiter.mjs';

const WINDOW = 60_000;
const keys = (prefix, n) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

// Each case is a list of steps on one limiter:
//   ['count', ...keys]           one event for each key
//   ['countEach', keys]          one event for each key, one call each
//   ['later', ms]                moves the clock on
//   ['wait', [keys], ms]         waitFor(...keys) must be ms
//   ['waitEach', keys, ms]       waitFor(key) must be ms for each key
//   ['sizes', {counting, held}]  how many keys it remembers
const cases = [
  {
    name: 'a key waits once at its limit, until its first event leaves the window',
    options: { limit: 3 },
    steps: [
      ['wait', ['a'], 0],
      ['count', 'a'],
      ['later', 10_000],
      ['count', 'a'],
      ['wait', ['a'], 0],
      ['later', 10_000],
      ['count', 'a'],
      ['wait', ['a'], WINDOW - 20_000],
      ['later', WINDOW - 20_000 - 1],
      ['wait', ['a'], 1],
      ['later', 1],
      ['wait', ['a'], 0],
      // Its other two events still count: one more and it waits again.
      ['count', 'a'],
      ['wait', ['a'], 10_000],
      ['later', 10_000],
      ['wait', ['a'], 0],
      ['sizes', { counting: 1, held: 0 }],
      ['later', WINDOW],
      ['wait', ['a'], 0],
      ['sizes', { counting: 0, held: 0 }],
    ],
  },
  {
    name: 'several keys wait as long as the one that waits longest',
    options: { limit: 2 },
    steps: [
      ['count', 'client'],
      ['later', 5_000],
      ['count', 'client', 'address'],
      ['wait', ['client', 'address'], WINDOW - 5_000],
      ['wait', ['address'], 0],
      ['wait', ['other', 'address'], 0],
      ['later', 5_000],
      ['count', 'address'],
      ['wait', ['client'], WINDOW - 10_000],
      ['wait', ['address'], WINDOW - 5_000],
      ['wait', ['client', 'address'], WINDOW - 5_000],
      ['wait', ['address', 'client', 'other'], WINDOW - 5_000],
    ],
  },
  {
    name: 'counting past the limit keeps the latest events',
    options: { limit: 2 },
    steps: [
      ['count', 'a'],
      ['count', 'a'],
      ['later', 30_000],
      ['count', 'a'],
      ['wait', ['a'], 30_000],
    ],
  },
  {
    name: 'a waiting key stays however many fresh keys come after it',
    options: { limit: 2, maxKeys: 3 },
    steps: [
      ['count', 'guesser'],
      ['count', 'guesser'],
      ['countEach', keys('fresh', 1000)],
      ['wait', ['guesser'], WINDOW],
      ['sizes', { counting: 3, held: 1 }],
    ],
  },
  {
    name: 'keys under their limit go least recently counted first',
    options: { limit: 2, maxKeys: 3 },
    steps: [
      ['countEach', ['a', 'b', 'c']],
      ['count', 'a'], // at its limit: held apart, no longer among the three
      ['countEach', ['d', 'e']],
      ['count', 'b'], // b was forgotten when e came: this is its first event
      ['wait', ['b'], 0],
      ['count', 'e'],
      ['waitEach', ['a', 'e'], WINDOW],
      ['sizes', { counting: 2, held: 2 }],
    ],
  },
  {
    name: 'with more waiting keys than it holds, the one whose wait ends soonest goes',
    options: { limit: 2, maxHeldKeys: 3 },
    steps: [
      ['count', 'late'],
      ['later', 1_000],
      ['countEach', ['a', 'a']],
      ['later', 1_000],
      ['countEach', ['b', 'b']],
      ['later', 1_000],
      ['countEach', ['c', 'c']],
      ['later', 1_000],
      ['count', 'late'], // held last, but its wait would end first
      ['sizes', { counting: 0, held: 3 }],
      ['wait', ['late'], 0],
      ['later', 1_000],
      ['countEach', ['d', 'd']],
      ['sizes', { counting: 0, held: 3 }],
      ['wait', ['a'], 0],
      ['wait', ['b'], WINDOW - 3_000],
      ['wait', ['c'], WINDOW - 2_000],
      ['wait', ['d'], WINDOW],
    ],
  },
  {
    name: 'keys whose wait is over make room before any waiting key goes',
    options: { limit: 2, maxHeldKeys: 2 },
    steps: [
      ['count', 'a'],
      ['later', 10_000],
      ['countEach', ['a', 'b', 'b']],
      ['later', WINDOW - 10_000],
      ['countEach', ['c', 'c']],
      ['sizes', { counting: 1, held: 2 }],
      ['wait', ['b'], 10_000],
      ['wait', ['c'], WINDOW],
      // a is under its limit again, with its later event still counted.
      ['wait', ['a'], 0],
      ['later', 5_000],
      ['count', 'a'],
      ['wait', ['a'], 5_000],
    ],
  },
  {
    name: 'memory stays bounded under many keys, waiting or not',
    options: { limit: 2, maxKeys: 50, maxHeldKeys: 20 },
    steps: [
      ['countEach', keys('k', 5000).flatMap((key) => [key, key])],
      ['sizes', { counting: 0, held: 20 }],
      ['countEach', keys('once', 5000)],
      ['sizes', { counting: 50, held: 20 }],
      ['waitEach', keys('k', 5000).slice(-20), WINDOW],
      ['waitEach', keys('k', 5000).slice(0, -20), 0],
    ],
  },
];

describe('attempt limiter', () => {
  for (const { name, options, steps } of cases) {
    it(name, () => {
      const clock = { now: Date.parse('2026-12-14T12:00:00Z') };
      const limiter = createAttemptLimiter({ windowMs: WINDOW, now: () => clock.now, ...options });
      for (const [i, [step, ...args]] of steps.entries()) {
        const where = `step ${i}: ${step} ${JSON.stringify(args)}`;
        if (step === 'count') limiter.count(...args);
        else if (step === 'countEach') args[0].forEach((key) => limiter.count(key));
        else if (step === 'later') clock.now += args[0];
        else if (step === 'wait') assert.equal(limiter.waitFor(...args[0]), args[1], where);
        else if (step === 'waitEach') args[0].forEach((key) => assert.equal(limiter.waitFor(key), args[1], `${where}: ${key}`));
        else if (step === 'sizes') assert.deepEqual(limiter.sizes(), args[0], where);
        else throw new Error(`unknown step ${step}`);
      }
    });
  }
});
