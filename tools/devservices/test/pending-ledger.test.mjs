// The ledger of pending connections on its own: the bounds per client, per
// site and in all, which connection gives way for a new one, and that no
// sequence of arrivals and departures passes a bound.
//
//   node --test tools/devservices/test/

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPendingLedger } from '../pending-ledger.mjs';

const v4 = (address) => ({ site: address, client: address, bounded: true });
const v6 = (site, net) => ({ site: `${site}::/48`, client: `${site}:${net}::/64`, bounded: true });
const proxy = { site: 'the proxy', client: 'the proxy', bounded: false };

/**
 * Runs steps on one ledger; a connection is named by the test.
 *   ['in', name, holder]             admitted, no one giving way
 *   ['in', name, holder, givenUp]    admitted in place of the named one
 *   ['away', name, holder]           turned away
 *   ['release', name]
 *   ['size', n]
 */
function play(bounds, steps) {
  const ledger = createPendingLedger(bounds);
  const byName = new Map();
  const nameOf = (connection) => [...byName].find(([, c]) => c === connection)?.[0] ?? null;
  for (const [index, [what, name, ...rest]] of steps.entries()) {
    const at = `step ${index + 1} (${what} ${name})`;
    if (what === 'release') {
      ledger.release(byName.get(name));
    } else if (what === 'size') {
      assert.equal(ledger.size, name, `${at}: size`);
    } else {
      const [holder, givenUp = null] = rest;
      const connection = { name };
      byName.set(name, connection);
      const result = ledger.admit(connection, holder);
      const seen = { admitted: result.admitted, givenUp: nameOf(result.givenUp) };
      assert.deepEqual(seen, { admitted: what === 'in', givenUp }, at);
    }
  }
}

describe('the ledger of pending connections', () => {
  const cases = [
    {
      name: 'turns a client away past its own bound while there is room in all',
      bounds: { maxInAll: 10, maxPerSite: 4, maxPerClient: 2 },
      steps: [['in', 'a1', v4('a')], ['in', 'a2', v4('a')], ['away', 'a3', v4('a')], ['in', 'b1', v4('b')], ['size', 3]],
    },
    {
      name: 'at the bound in all, a client holding fewer takes the place of the oldest of the one holding most',
      bounds: { maxInAll: 4, maxPerSite: 6, maxPerClient: 3 },
      steps: [
        ['in', 'a1', v4('a')], ['in', 'a2', v4('a')], ['in', 'a3', v4('a')], ['in', 'b1', v4('b')],
        ['in', 'c1', v4('c'), 'a1'],
        ['in', 'c2', v4('c'), 'a2'],
        // c holds the most now: it gains nothing by taking a place.
        ['away', 'c3', v4('c')],
        ['in', 'b2', v4('b'), 'c1'],
        ['release', 'b1'],
        ['in', 'b3', v4('b')],
        ['size', 4],
      ],
    },
    {
      name: 'of clients holding as many, the one with the oldest connection gives way',
      bounds: { maxInAll: 3, maxPerSite: 4, maxPerClient: 2 },
      steps: [
        ['in', 'a1', v4('a')], ['in', 'b1', v4('b')], ['in', 'a2', v4('a')],
        ['release', 'a1'],
        ['in', 'c1', v4('c')],
        // Each holds one; b's is older than a's, which came before b's first.
        ['in', 'd1', v4('d'), 'b1'],
        ['in', 'e1', v4('e'), 'a2'],
        ['in', 'f1', v4('f'), 'c1'],
      ],
    },
    {
      name: 'within a full /48, a /64 holding fewer takes the place of the oldest of the /64 holding most',
      bounds: { maxInAll: 100, maxPerSite: 4, maxPerClient: 3 },
      steps: [
        ['in', 'x1', v6('2001:db8:1', 1)], ['in', 'y1', v6('2001:db8:1', 2)],
        ['in', 'x2', v6('2001:db8:1', 1)], ['in', 'y2', v6('2001:db8:1', 2)],
        ['in', 'z1', v6('2001:db8:1', 3), 'x1'],
        ['in', 'x3', v6('2001:db8:1', 1), 'y1'],
        ['in', 'z2', v6('2001:db8:1', 3), 'x2'],
        ['in', 'w1', v6('2001:db8:1', 4), 'z1'],
        // Each /64 holds one: the /48 is full, and none gives way.
        ['away', 'z3', v6('2001:db8:1', 3)],
        ['in', 'o1', v6('2001:db8:2', 1)],
        ['size', 5],
      ],
    },
    {
      name: 'at the bound in all, the site holding most gives way through its client holding most',
      bounds: { maxInAll: 4, maxPerSite: 8, maxPerClient: 4 },
      steps: [
        ['in', 'x1', v6('2001:db8:1', 1)], ['in', 'y1', v6('2001:db8:1', 2)], ['in', 'y2', v6('2001:db8:1', 2)],
        ['in', 'a1', v4('a')],
        ['in', 'b1', v4('b'), 'y1'],
        // Now the site holds 2 and a and b one each: x1, the oldest, is its.
        ['in', 'c1', v4('c'), 'x1'],
      ],
    },
    {
      name: 'at the bound in all, with its own site holding most, a /64 holding fewer takes a place within it',
      bounds: { maxInAll: 4, maxPerSite: 8, maxPerClient: 4 },
      steps: [
        ['in', 'x1', v6('2001:db8:1', 1)], ['in', 'x2', v6('2001:db8:1', 1)], ['in', 'x3', v6('2001:db8:1', 1)],
        ['in', 'a1', v4('a')],
        ['in', 'y1', v6('2001:db8:1', 2), 'x1'],
        ['in', 'y2', v6('2001:db8:1', 2), 'x2'],
        ['away', 'y3', v6('2001:db8:1', 2)],
      ],
    },
    {
      name: "the proxy is held by the bound in all only, gives way as a client holding most, and takes its own oldest's place",
      bounds: { maxInAll: 3, maxPerSite: 2, maxPerClient: 1 },
      steps: [
        ['in', 'p1', proxy], ['in', 'p2', proxy], ['in', 'p3', proxy],
        ['in', 'a1', v4('a'), 'p1'],
        // The proxy holds the most: its new connection replaces its oldest.
        ['in', 'p4', proxy, 'p2'],
        ['in', 'b1', v4('b'), 'p3'],
        // Now the proxy holds one, as a and b do: none holds more.
        ['in', 'p5', proxy, 'p4'],
        ['in', 'c1', v4('c'), 'a1'],
      ],
    },
  ];
  for (const { name, bounds, steps } of cases) it(name, () => play(bounds, steps));

  it('never holds more than a bound allows, whatever comes and goes', () => {
    const bounds = { maxInAll: 12, maxPerSite: 4, maxPerClient: 2 };
    const holders = [proxy, ...['a', 'b', 'c', 'd'].map(v4), ...[1, 2, 3].flatMap((n) => [v6('2001:db8:1', n), v6('2001:db8:2', n)])];
    const ledger = createPendingLedger(bounds);
    const inside = new Map(); // connection -> holder
    let seed = 7;
    const random = (n) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
    const count = (key) => [...inside.values()].filter((h) => h.bounded && key(h)).length;
    for (let step = 0; step < 20_000; step++) {
      if (inside.size > 0 && random(3) === 0) {
        const leaving = [...inside.keys()][random(inside.size)];
        inside.delete(leaving);
        ledger.release(leaving);
      } else {
        const holder = holders[random(holders.length)];
        const connection = { step };
        const { admitted, givenUp } = ledger.admit(connection, holder);
        if (givenUp) assert.ok(inside.delete(givenUp), `step ${step}: gave up a connection it did not hold`);
        if (admitted) inside.set(connection, holder);
      }
      assert.equal(ledger.size, inside.size, `step ${step}: size`);
      assert.ok(inside.size <= bounds.maxInAll, `step ${step}: ${inside.size} in all`);
      for (const h of holders) {
        assert.ok(count((o) => o.client === h.client) <= bounds.maxPerClient, `step ${step}: client ${h.client} over its bound`);
        assert.ok(count((o) => o.site === h.site) <= bounds.maxPerSite, `step ${step}: site ${h.site} over its bound`);
      }
    }
  });
});
