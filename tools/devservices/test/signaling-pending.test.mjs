// The signaling server before an upgrade has completed: the connections a
// client holds open without finishing their upgrade, counted per client and
// in all from the moment they are accepted; the proxy on this machine, whose
// connections count for the proxy until their headers are read and are
// upgraded as they are; and one deadline from accept to upgrade, the TLS
// handshake included. Other 127.0.0.0/8 addresses than 127.0.0.1 (the
// proxy's) play clients elsewhere. (Crowds that reopen what is closed, and
// IPv6, in signaling-pending-crowds.test.mjs.)
//
//   node --test tools/devservices/test/

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { connect as connectTls } from 'node:tls';
import * as signaling from '../test-support/signaling.mjs';

const { Client, freshBand, makeCertificate, pollUntil, servesAnotherBand, startServer, withDeadline } = signaling;

/**
 * A TCP connection from `localAddress` that sends nothing. `settled`
 * resolves once it has connected or ended, `closed` once it has ended;
 * `open()` tells whether it still is.
 */
function idleConnection(url, localAddress) {
  const { hostname, port } = new URL(url);
  const socket = connect({ host: hostname, port: Number(port), localAddress });
  let ended = false;
  socket.on('error', () => {});
  socket.resume(); // reads, so that an end from the server is seen
  const closed = new Promise((resolve) => socket.once('close', resolve)).then(() => (ended = true));
  const settled = Promise.race([new Promise((resolve) => socket.once('connect', resolve)), closed]);
  return { socket, settled, closed, open: () => !ended };
}

/** The soft limit of open files of this process (Node raises it to the hard limit as it starts). */
function ownDescriptorLimit() {
  const line = readFileSync('/proc/self/limits', 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const soft = line.trim().split(/\s+/)[3];
  return soft === 'unlimited' ? Infinity : Number(soft);
}

describe('a signaling server sent many connections that never upgrade', () => {
  const WANTED = 2000;
  const MOST_DESCRIPTORS = 100;

  // [where the connections come from, the address]
  const cases = [
    ['a client elsewhere (127.0.0.2), held by the bound per client', '127.0.0.2'],
    // The proxy's connections carry clients not yet known: the bound in all
    // holds them, and a member elsewhere takes the place of one.
    ["the proxy's address (127.0.0.1), held by the bound in all", '127.0.0.1'],
  ];
  for (const [from, address] of cases) {
    it(`holds few descriptors for ${WANTED} idle connections from ${from}`, async (t) => {
      // The server runs under the usual limit of a service, so that a server
      // that takes every connection runs out of descriptors as it would.
      const server = startServer(['--max-connections', '3', '--max-per-client', '2'], { descriptorLimit: 1024 });
      const url = await server.ready;
      const count = Math.min(WANTED, ownDescriptorLimit() - 200);
      if (count < WANTED) t.diagnostic(`this process may open ${ownDescriptorLimit()} files: ${count} connections, not ${WANTED}`);
      const attack = [];
      let mostHeld = server.openDescriptors();
      try {
        // One client keeps connecting, a hundred at a time.
        for (let opened = 0; opened < count; opened += 100) {
          const batch = Array.from({ length: Math.min(100, count - opened) }, () => idleConnection(url, address));
          attack.push(...batch);
          await withDeadline(Promise.all(batch.map((c) => c.settled)), 'connection or end of a batch');
          mostHeld = Math.max(mostHeld, server.openDescriptors());
        }
        const stillOpen = attack.filter((c) => c.open()).length;
        t.diagnostic(`${stillOpen} of ${count} idle connections open as this side sees it; the server held at most ${mostHeld} descriptors`);
        await joinsWithinASecond(t, url, server);
        mostHeld = Math.max(mostHeld, server.openDescriptors());
        assert.ok(mostHeld < MOST_DESCRIPTORS, `the server held ${mostHeld} descriptors`);
      } finally {
        for (const c of attack) c.socket.destroy();
        await server.stop();
      }
    });
  }

  // A member elsewhere opens its connection and joins at once.
  async function joinsWithinASecond(t, url, server) {
    const started = performance.now();
    const opening = Client.open(url, { localAddress: '127.0.0.3' });
    try {
      const answer = await withDeadline(opening.then((member) => member.join(freshBand(), 'member')), 'answer', 1000);
      assert.equal(answer.type, 'SessionJoined');
    } catch (e) {
      assert.fail(`a member did not join within 1 s (${e.message}); the server held ${server.openDescriptors()} descriptors`);
    } finally {
      opening.then((member) => member.socket.terminate(), () => {});
    }
    t.diagnostic(`the member joined in ${Math.round(performance.now() - started)} ms`);
  }
});

describe('a signaling server behind the proxy on this machine, with a small bound per client', () => {
  let server, url;
  before(async () => {
    server = startServer(['--max-pending-per-client', '1']);
    url = await server.ready;
  });
  after(() => server.stop());

  it('resets a second opening connection from one client at once, and takes a whole band through the proxy at once', async () => {
    // A client elsewhere holds its one connection that has not upgraded; the next one is reset.
    const first = idleConnection(url, '127.0.0.2');
    await first.settled;
    const second = idleConnection(url, '127.0.0.2');
    await second.settled;
    await withDeadline(second.closed, 'end of the second connection');
    assert.ok(first.open(), 'the first connection was closed');

    // Sixteen members through the proxy, each with an address of its own,
    // connect at the same moment and all join one band.
    const band = freshBand();
    const opened = await Promise.allSettled(
      Array.from({ length: 16 }, (_, i) => Client.open(url, { headers: { 'X-Forwarded-For': `198.51.100.${i + 1}` } })),
    );
    const members = opened.filter((o) => o.status === 'fulfilled').map((o) => o.value);
    const failures = opened.filter((o) => o.status === 'rejected').map((o) => o.reason.message);
    assert.deepEqual(failures, [], `${failures.length} of 16 members could not connect through the proxy`);
    const answers = await Promise.all(members.map((m, i) => m.join(band, `m${i}`)));
    assert.deepEqual(
      answers.map((a) => a.type),
      answers.map(() => 'SessionJoined'),
    );

    // The proxy's connection for the client that holds its one is upgraded
    // as its headers are read: it never waits counted for that client.
    const forClient = await withDeadline(Client.open(url, { headers: { 'X-Forwarded-For': '127.0.0.2' } }), 'answer through the proxy');
    members.push(forClient);
    assert.equal((await forClient.join(freshBand(), 'client')).type, 'SessionJoined');
    assert.ok(first.open(), 'the first connection was closed');
    await Promise.all(members.map((m) => m.close()));
    await servesAnotherBand(url);
  });
});

describe("a signaling server whose every pending place the proxy's address holds", () => {
  const PLACES = 4;
  const TRIES = 3;

  // A proxy sends its headers as soon as it has connected: of its
  // connections still without them, the oldest is the least likely member.
  it('lets members in through the proxy, each in place of the oldest connection there without headers', async () => {
    const server = startServer(['--max-pending', String(PLACES)]);
    const url = await server.ready;
    const baseline = server.openDescriptors();
    const idle = [];
    const stillOpen = () => idle.filter((c) => c.open());
    try {
      for (let attempt = 1; attempt <= TRIES; attempt++) {
        while (stillOpen().length < PLACES) {
          const connection = idleConnection(url, '127.0.0.1');
          idle.push(connection);
          await connection.settled;
        }
        await pollUntil(() => server.openDescriptors() - baseline >= PLACES, `the server holding ${PLACES} idle connections`, {
          seen: () => `${server.openDescriptors() - baseline} descriptors more than before`,
        });
        const oldest = stillOpen()[0];
        const opening = Client.open(url, { headers: { 'X-Forwarded-For': '198.51.100.7' } });
        const member = await withDeadline(opening, `member ${attempt} through the proxy`).catch((e) => {
          assert.fail(`member ${attempt} through the proxy did not get in: ${e.message}`);
        });
        assert.equal((await member.join(freshBand(), 'member')).type, 'SessionJoined');
        await withDeadline(oldest.closed, 'end of the oldest idle connection');
        assert.equal(stillOpen().length, PLACES - 1, `try ${attempt}: idle connections still open`);
        await member.close();
      }
    } finally {
      for (const c of idle) c.socket.destroy();
      await server.stop();
    }
  });
});

describe('a signaling server with a short deadline for the upgrade', () => {
  const JOIN_SECONDS = 4;
  const deadlineMs = JOIN_SECONDS * 1000;
  let certificate;
  before(() => (certificate = makeCertificate()));
  after(() => certificate.remove());

  // A connection that opens, waits three quarters of the deadline and then
  // speaks: over TLS it shakes hands then, and either way sends half an
  // upgrade request. Resolves with {reply, elapsed} once the server has
  // closed it, the time counted from its connect.
  function lateSpeaker(url, tls) {
    const { hostname, port } = new URL(url);
    return new Promise((resolve, reject) => {
      const tcp = connect({ host: hostname, port: Number(port) });
      let started;
      let reply = '';
      tcp.on('error', reject);
      tcp.on('close', () => resolve({ reply, elapsed: performance.now() - started }));
      tcp.once('connect', () => {
        started = performance.now();
        setTimeout(() => {
          const stream = tls ? connectTls({ socket: tcp, rejectUnauthorized: false }) : tcp;
          stream.on('error', () => {});
          stream.on('data', (chunk) => (reply += chunk.toString('latin1')));
          stream.write('GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n');
        }, deadlineMs * 0.75);
      });
    });
  }

  for (const tls of [false, true]) {
    it(`closes a connection whose upgrade is late by the deadline from accept${tls ? ', TLS handshake included' : ''}`, async () => {
      const args = ['--join-timeout', String(JOIN_SECONDS)];
      if (tls) args.push('--tls-cert', certificate.cert, '--tls-key', certificate.key);
      const server = startServer(args);
      const url = await server.ready;
      try {
        const { reply, elapsed } = await withDeadline(lateSpeaker(url, tls), 'end of the connection');
        assert.match(reply, /^HTTP\/1\.1 408 /, `got ${JSON.stringify(reply)}`);
        assert.ok(elapsed >= deadlineMs - 250 && elapsed < deadlineMs + 1000, `closed ${Math.round(elapsed)} ms after it opened`);
      } finally {
        await server.stop();
      }
    });
  }
});
