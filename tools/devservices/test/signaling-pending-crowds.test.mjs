// The signaling server keeps room for members while crowds hold connections
// open without ever upgrading them, opening each again as it closes: from
// many addresses, from the proxy's own, and over IPv6 from many /64s of one
// /48. And how many such connections it holds, by --max-pending,
// --max-pending-per-client and the bound per /48. The IPv6 cases run in a
// network namespace the test makes, whose loopback carries the addresses.
//
//   node --test tools/devservices/test/

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startCrowd } from '../test-support/crowd.mjs';
import { makeNetworkNamespace } from '../test-support/network-namespace.mjs';
import { DEADLINE_MS, pollUntil, startServer } from '../test-support/signaling.mjs';

const TRIES = 5;
// A member who gets in joins in well under a second (the joins' times are
// printed); one shut out is reset within milliseconds. The bound is wide
// so that a busy machine's late timers fail no join that got in.
const JOIN_WITHIN_MS = 5000;
const MOST_DESCRIPTORS = 200;

const range = (n, address) => Array.from({ length: n }, (_, i) => address(i + 1));
const proxied = (client) => ({ headers: { 'X-Forwarded-For': client } });

// Where the server and the crowds run: `open()` makes the network and gives
// {prefix, host, remove}. Where network namespaces cannot be made at all,
// the cases that need one are skipped; any other failure to set one up
// fails them.
//   joins:  a crowd (`each` connections from every address of `from`, of
//           which the server holds `held`) and the members that must get in
//           meanwhile; with `acrossDeadlines`, each member comes after the
//           upgrade deadline has closed connections of the crowd again
//   counts: [what is held, server arguments, addresses, connections from
//            each, how many the server holds]
const networks = [
  {
    name: 'on loopback',
    open: () => ({ prefix: [], host: '127.0.0.1', remove() {} }),
    joins: [
      { crowd: '8 addresses hold 8 each', from: range(8, (i) => `127.0.0.${10 + i}`), each: 8, held: 64,
        members: [{ from: '127.0.0.3' }, proxied('198.51.100.7')] },
      { crowd: '8 addresses hold 8 each past a deadline of 1 s', args: ['--join-timeout', '1'], acrossDeadlines: true,
        from: range(8, (i) => `127.0.0.${10 + i}`), each: 8, held: 64, members: [{ from: '127.0.0.3' }] },
      { crowd: '20 addresses hold 8 each', from: range(20, (i) => `127.0.0.${10 + i}`), each: 8, held: 64,
        members: [{ from: '127.0.0.3' }, proxied('198.51.100.7')] },
      // Until their headers come, the proxy's connections carry no client:
      // those of a member elsewhere take their places.
      { crowd: "the proxy's address holds 500", from: ['127.0.0.1'], each: 500, held: 64, members: [{ from: '127.0.0.3' }] },
    ],
    counts: [
      ['--max-pending across three clients', ['--max-pending', '12'], range(3, (i) => `127.0.0.${10 + i}`), 8, 12],
      ['--max-pending across twenty clients', ['--max-pending', '100'], range(20, (i) => `127.0.0.${10 + i}`), 8, 100],
      ['--max-pending-per-client from one client', ['--max-pending-per-client', '3'], ['127.0.0.10'], 5, 3],
    ],
  },
  {
    name: 'over IPv6, in a network namespace of its own',
    open() {
      const addresses = [...range(9, (i) => `fd00:1:2:${i}::1/64`), 'fd00:1:2:1::2/64', 'fd00:1:3::1/64'];
      const namespace = makeNetworkNamespace(`ruvane-pending-${process.pid}`, addresses);
      return { ...namespace, host: '::1' };
    },
    joins: [
      // A /48 holds twice as many as a /64 may.
      { crowd: '8 /64s of one /48 hold 8 each', from: range(8, (i) => `fd00:1:2:${i}::1`), each: 8, held: 16,
        members: [{ from: 'fd00:1:3::1' }, { from: 'fd00:1:2:9::1' }, proxied('2001:db8::7')] },
    ],
    counts: [
      ['--max-pending-per-client from two addresses of one /64', [], ['fd00:1:2:1::1', 'fd00:1:2:1::2'], 8, 8],
      ['twice --max-pending-per-client from 8 /64s of one /48', [], range(8, (i) => `fd00:1:2:${i}::1`), 8, 16],
    ],
  },
];

const describeMember = ({ from, headers }) => (headers ? `through the proxy for ${headers['X-Forwarded-For']}` : `from ${from}`);

for (const network of networks) {
  describe(`a signaling server ${network.name}, with connections held open that never upgrade`, () => {
    let where = null;
    let unavailable = null;
    let setUpFailure = null;
    before(() => {
      try {
        where = network.open();
      } catch (e) {
        if (e.namespacesUnavailable) unavailable = e.message;
        else setUpFailure = e;
      }
    });
    after(() => where?.remove());

    // The server, a crowd and what the test opens run in the network; `run`
    // gets them and the server's descriptors before the crowd came.
    async function withServer(t, args, run) {
      if (setUpFailure) throw setUpFailure;
      if (unavailable) {
        t.skip(unavailable);
        return;
      }
      const server = startServer(['--host', where.host, ...args], { prefix: where.prefix });
      const crowds = [];
      const startInPlace = () => crowds[crowds.push(startCrowd({ prefix: where.prefix })) - 1];
      try {
        const url = await server.ready;
        await run({ server, url, startInPlace, baseline: server.openDescriptors() });
      } finally {
        await Promise.all(crowds.map((c) => c.stop()));
        await server.stop();
      }
    }

    for (const { crowd: crowdName, args = [], from, each, held, members, acrossDeadlines = false } of network.joins) {
      const who = members.map(describeMember).join(', ');
      it(`lets a member join within ${JOIN_WITHIN_MS} ms, ${TRIES} of ${TRIES} times, while ${crowdName} (member ${who})`, async (t) => {
        await withServer(t, args, async ({ server, url, startInPlace, baseline }) => {
          const crowd = startInPlace();
          const joiner = startInPlace();
          let mostDescriptors = baseline;
          const watch = setInterval(() => (mostDescriptors = Math.max(mostDescriptors, server.openDescriptors())), 5);
          try {
            // The first member comes before the crowd: the join the test
            // times is then no member process's first.
            const before = await joiner.join(url, { ...members[0], within: DEADLINE_MS });
            assert.ok(before.joined, `a member did not join before the crowd came: ${before.error}`);
            await crowd.hold(url, from, each, { reopen: true });
            const seen = async () =>
              `the server holds ${server.openDescriptors() - baseline} descriptors more than before; the crowd: ${JSON.stringify(await crowd.count())}`;
            const failures = [];
            const times = [];
            for (const member of members) {
              for (let attempt = 1; attempt <= TRIES; attempt++) {
                if (acrossDeadlines) {
                  // The crowd holds all it can, so the ones the deadline ends next are all new.
                  const endedBefore = (await crowd.count()).ends;
                  await pollUntil(async () => (await crowd.count()).ends > endedBefore, 'the deadline closing connections of the crowd', { seen });
                }
                await pollUntil(() => server.openDescriptors() - baseline >= held, `the crowd holding ${held} connections`, { seen });
                const result = await joiner.join(url, { ...member, within: JOIN_WITHIN_MS });
                if (result.joined) times.push(result.ms);
                else failures.push(`${describeMember(member)}, try ${attempt}: ${result.error}`);
              }
            }
            t.diagnostic(`joins took ${times.join(', ') || 'nothing'} ms; the crowd: ${JSON.stringify(await crowd.count())}`);
            assert.deepEqual(failures, [], `${failures.length} of ${members.length * TRIES} joins failed`);
          } finally {
            clearInterval(watch);
          }
          assert.ok(mostDescriptors < MOST_DESCRIPTORS, `the server held ${mostDescriptors} descriptors`);
          t.diagnostic(`the server held at most ${mostDescriptors} descriptors`);
        });
      });
    }

    for (const [name, args, addresses, each, held] of network.counts) {
      it(`holds ${held} of ${addresses.length * each} connections by ${name}, and resets the others at once`, async (t) => {
        await withServer(t, args, async ({ url, startInPlace }) => {
          const crowd = startInPlace();
          await crowd.hold(url, addresses, each);
          const opened = addresses.length * each;
          // A reset comes as the server accepts; the deadline's end is no reset.
          let last;
          await pollUntil(async () => (last = await crowd.count()).resets >= opened - held, `${opened - held} connections reset`, {
            seen: () => JSON.stringify(last),
          });
          assert.deepEqual(await crowd.count(), { opened, open: held, resets: opened - held, ends: 0, failed: 0 });
        });
      });
    }
  });
}
