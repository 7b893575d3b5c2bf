// The signaling server as a real process on loopback, with real WebSocket
// clients: the session messages, and the members who send what they should
// not (wrong types, too large a frame, too many members or connections, a
// connection that never reads, or pings and never reads); the members who
// are gone or never join, the cap per client address and the cap on what
// all connections hold, each on a server started with a short period or a
// small cap; plain HTTP requests and upgrade requests that never finish,
// with and without TLS. After each of these the server still serves another
// band at once.
//
//   node --test tools/devservices/test/

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import WebSocket from 'ws';
import {
  MAX_FRAME_BYTES,
  MAX_SESSION_MEMBERS,
  MAX_TEXT_LENGTH,
  MAX_UNSENT_BYTES,
  readErrors,
  serverErrors,
} from '../signaling-messages.mjs';
import {
  Client,
  DEADLINE_MS,
  exchange,
  freshBand,
  makeCertificate,
  servesAnotherBand,
  startServer,
  withDeadline,
} from '../test-support/signaling.mjs';

const PING = Buffer.alloc(125, 0x70); // the largest payload a ping carries
const MiB = 1024 * 1024;

/**
 * Pings from a client as fast as its own socket takes them, until its
 * connection ends, `stop()` holds, `maxBytes` have gone or DEADLINE_MS have
 * passed. Resolves with the number of bytes sent.
 */
async function pingFlood(client, { maxBytes, stop = () => false }) {
  const socket = client.socket;
  let ended = false;
  client.closed.then(() => (ended = true));
  let sent = 0;
  for (const deadline = Date.now() + DEADLINE_MS; !ended && !stop() && sent < maxBytes && Date.now() < deadline; ) {
    for (let i = 0; i < 1000; i++) socket.ping(PING);
    sent += 1000 * (PING.length + 6);
    if (socket._socket.writableLength > MiB) {
      await Promise.race([new Promise((resolve) => socket._socket.once('drain', resolve)), client.closed]);
    } else {
      await new Promise(setImmediate);
    }
  }
  return sent;
}

describe('the signaling server', () => {
  let server, url;
  before(async () => {
    server = startServer();
    url = await server.ready;
  });
  after(async () => {
    const still = server.child.exitCode === null;
    await server.stop();
    assert.ok(still, `the server ended on its own: ${server.stderr()}`);
  });

  it('lists the other members to a joiner, never the joiner itself', async () => {
    const band = freshBand();
    const ann = await Client.open(url);
    const alone = await ann.join(band, 'ann');
    assert.deepEqual(alone, { type: 'SessionJoined', peer_id: alone.peer_id, members: [] });
    ann.send({ type: 'Offer', peer_id: 0, endpoint: '192.168.1.20:50000' });
    // One connection's messages are handled in order: the answer to a bad
    // frame says that the offer before it has been taken.
    ann.send('{');
    await ann.ofType('Error');

    const bob = await Client.open(url);
    const second = await bob.join(band, 'bob');
    assert.deepEqual(second.members, [{ peer_id: alone.peer_id, display_name: 'ann', endpoint: '192.168.1.20:50000' }]);
    assert.deepEqual(await ann.ofType('PeerJoined'), { type: 'PeerJoined', peer_id: second.peer_id, display_name: 'bob' });

    const cy = await Client.open(url);
    const third = await cy.join(band, 'cy');
    assert.deepEqual(
      third.members.map((m) => m.peer_id),
      [alone.peer_id, second.peer_id],
    );

    await bob.close();
    for (const member of [ann, cy]) {
      await member.next((m) => m.type === 'PeerLeft' && m.peer_id === second.peer_id, { what: "bob's PeerLeft" });
    }
    await Promise.all([ann.close(), cy.close()]);
  });

  describe('answers what it cannot use with an Error message, and goes on', () => {
    const object = { toString: 1 };
    const join = (fields = {}) => ({ type: 'JoinSession', band_id: 'B', member_id: 'm@example.com', display_name: 'M', ...fields });
    const offer = (fields = {}) => ({ type: 'Offer', peer_id: 0, endpoint: '10.0.0.9:40000', ...fields });
    // [what, frame, answer]: answer is the Error text, or 'joins' / 'relays'
    // when the frame is read as a good JoinSession / Offer (keys a message
    // does not have are ignored).
    const cases = [
      ['JoinSession, band_id an object', join({ band_id: object }), readErrors.text('JoinSession', 'band_id')],
      ['JoinSession, member_id an object', join({ member_id: object }), readErrors.text('JoinSession', 'member_id')],
      ['JoinSession, display_name an object', join({ display_name: object }), readErrors.text('JoinSession', 'display_name')],
      ['JoinSession, endpoint an object', join({ endpoint: object }), 'joins'],
      ['Offer, band_id an object', offer({ band_id: object }), 'relays'],
      ['Offer, member_id an object', offer({ member_id: object }), 'relays'],
      ['Offer, display_name an object', offer({ display_name: object }), 'relays'],
      ['Offer, endpoint an object', offer({ endpoint: object }), readErrors.endpoint],
      ['JoinSession, band_id a number', join({ band_id: 7 }), readErrors.text('JoinSession', 'band_id')],
      ['JoinSession, display_name null', join({ display_name: null }), readErrors.text('JoinSession', 'display_name')],
      ['JoinSession without member_id', join({ member_id: undefined }), readErrors.text('JoinSession', 'member_id')],
      [
        'JoinSession, a long display_name',
        join({ display_name: 'x'.repeat(MAX_TEXT_LENGTH + 1) }),
        readErrors.longText('JoinSession', 'display_name'),
      ],
      ['Offer, endpoint a host name', offer({ endpoint: 'band.example:40000' }), readErrors.endpoint],
      ['Offer, endpoint without port', offer({ endpoint: '10.0.0.9' }), readErrors.endpoint],
      ['Offer, port out of range', offer({ endpoint: '10.0.0.9:65536' }), readErrors.endpoint],
      ['Offer, an IPv6 endpoint', offer({ endpoint: '[fe80::1%2]:40000' }), 'relays'],
      ['Offer, peer_id a string', offer({ peer_id: '0' }), readErrors.peerId],
      ['Offer, peer_id negative', offer({ peer_id: -1 }), readErrors.peerId],
      ['type an object', { type: object }, readErrors.unsupported],
      ['another type', { type: 'StartJam' }, readErrors.unsupported],
      ['a JSON array', ['JoinSession', 'B', 'm', 'M'], readErrors.notJson],
      ['JSON text that is not an object', 'JoinSession', readErrors.notJson],
      ['text that is not JSON', { raw: '{"type":"JoinSession"' }, readErrors.notJson],
    ];

    for (const [what, frame, answer] of cases) {
      it(what, async () => {
        // A joined member sends the frame; a bandmate watches what reaches the band.
        const band = freshBand();
        const [sender, mate] = [await Client.open(url), await Client.open(url)];
        await mate.join(band, 'mate');
        const joined = await sender.join(band, 'sender');
        const from = sender.messages.length;
        const text = frame.raw ?? JSON.stringify(frame.band_id === 'B' ? { ...frame, band_id: band } : frame);
        sender.send(text);
        if (answer === 'joins') {
          const again = await sender.ofType('SessionJoined', from);
          await mate.next((m) => m.type === 'PeerJoined' && m.peer_id === again.peer_id, { what: 'PeerJoined' });
        } else if (answer === 'relays') {
          const endpoint = frame.endpoint;
          await mate.next((m) => m.type === 'PeerEndpoint' && m.peer_id === joined.peer_id && m.endpoint === endpoint, {
            what: 'PeerEndpoint',
          });
        } else {
          assert.deepEqual(await sender.ofType('Error', from), { type: 'Error', message: answer });
          // The member is still in its session, as before.
          sender.send(offer({ endpoint: '10.0.0.1:1' }));
          await mate.next((m) => m.type === 'PeerEndpoint' && m.endpoint === '10.0.0.1:1', { what: 'PeerEndpoint' });
        }
        await servesAnotherBand(url);
        await Promise.all([sender.close(), mate.close()]);
      });
    }

    it('an Offer before any JoinSession, and a binary frame', async () => {
      const client = await Client.open(url);
      client.send(offer());
      assert.equal((await client.ofType('Error')).message, serverErrors.notJoined);
      const from = client.messages.length;
      client.socket.send(Buffer.from('{"type":"JoinSession"}'), { binary: true });
      assert.equal((await client.ofType('Error', from)).message, serverErrors.binary);
      await servesAnotherBand(url);
      await client.close();
    });
  });

  it(`takes a frame of ${MAX_FRAME_BYTES} bytes and closes the connection of a larger one`, async () => {
    const band = freshBand();
    const client = await Client.open(url);
    const frame = (size) => {
      const text = JSON.stringify({ type: 'JoinSession', band_id: band, member_id: 'm', display_name: 'M', pad: '' });
      return text.replace('"pad":""', `"pad":"${'x'.repeat(size - text.length)}"`);
    };
    client.send(frame(MAX_FRAME_BYTES));
    assert.deepEqual((await client.ofType('SessionJoined')).members, []);
    client.send(frame(MAX_FRAME_BYTES + 1));
    assert.equal(await client.closed, 1009);
    await servesAnotherBand(url);
  });

  it(`holds at most ${MAX_SESSION_MEMBERS} members in one band's session`, async () => {
    const band = freshBand();
    const members = [];
    const ids = [];
    for (let i = 0; i < MAX_SESSION_MEMBERS; i++) {
      const member = await Client.open(url);
      const joined = await member.join(band, `m${i}`);
      assert.equal(joined.type, 'SessionJoined');
      members.push(member);
      ids.push(joined.peer_id);
    }
    const late = await Client.open(url);
    assert.deepEqual(await late.join(band, 'late'), { type: 'Error', message: serverErrors.sessionFull });
    await servesAnotherBand(url);
    // Once one has left, the late member gets in.
    await members.pop().close();
    const leaver = ids.pop();
    await members[0].next((m) => m.type === 'PeerLeft' && m.peer_id === leaver, { what: 'PeerLeft' });
    const joined = await late.join(band, 'late');
    assert.equal(joined.type, 'SessionJoined');
    assert.equal(joined.members.length, MAX_SESSION_MEMBERS - 1);
    // Nobody heard of the refused join; everybody hears of the late one.
    for (const member of members) {
      await member.next((m) => m.type === 'PeerJoined' && m.peer_id === joined.peer_id, { what: "the late member's PeerJoined" });
      assert.equal(member.messages.filter((m) => m.type === 'PeerJoined' && m.display_name === 'late').length, 1);
    }
    await Promise.all([...members, late].map((m) => m.close()));
  });

  it('drops a member that never reads, frees what it held, and serves the others meanwhile', async () => {
    const band = freshBand();
    const silent = await Client.open(url);
    const { peer_id: silentId } = await silent.join(band, 'silent');
    silent.socket._socket.pause(); // reads nothing more from here on
    const flooder = await Client.open(url);
    await flooder.join(band, 'flooder');
    flooder.keep = (m) => m.type === 'PeerLeft';
    const rssBefore = server.rss();

    // The flooder comes and goes under a long name: each time the silent member
    // is sent a PeerLeft and a PeerJoined, until the server gives up on it and
    // tells the flooder that it left.
    const dropped = flooder.next((m) => m.type === 'PeerLeft' && m.peer_id === silentId, { what: "the silent member's PeerLeft" });
    let isDropped = false;
    dropped.then(() => (isDropped = true), () => {});
    const rejoin = JSON.stringify({ type: 'JoinSession', band_id: band, member_id: 'f', display_name: 'f'.repeat(MAX_TEXT_LENGTH) });
    let served = null;
    let rejoins = 0;
    const started = Date.now();
    while (!isDropped && Date.now() - started < DEADLINE_MS) {
      for (let i = 0; i < 500; i++) flooder.socket.send(rejoin);
      await new Promise((resolve) => flooder.socket.send(rejoin, resolve));
      rejoins += 501;
      // Another band is served while the flood goes on.
      served ??= servesAnotherBand(url).then(() => null, (e) => e);
    }
    await dropped;
    const failure = await served;
    if (failure) throw failure;
    assert.ok(server.rss() < rssBefore + 200 * 1024 * 1024, `the server grew from ${rssBefore} to ${server.rss()} bytes`);

    // The silent member reads again: it gets what the server had handed on
    // before dropping it, and then the end of the connection.
    silent.socket._socket.resume();
    assert.equal(await silent.closed, 1006);
    const received = silent.messages.filter((m) => m.type === 'PeerJoined').length;
    assert.ok(received < rejoins, `the silent member got all ${rejoins} PeerJoined messages`);
    await servesAnotherBand(url);
    await flooder.close();
  });

  it('drops a member that pings and never reads, and holds little for it meanwhile', async (t) => {
    const band = freshBand();
    const watcher = await Client.open(url);
    await watcher.join(band, 'watcher');
    const pinger = await Client.open(url);
    const { peer_id: pingerId } = await pinger.join(band, 'pinger');
    pinger.socket._socket.pause(); // reads nothing more, so every pong waits
    const rssBefore = server.rss();
    let isLeft = false;
    const left = watcher.next((m) => m.type === 'PeerLeft' && m.peer_id === pingerId, { what: "the pinger's PeerLeft" });
    left.then(() => (isLeft = true), () => {});
    // Its pongs wait in the server, however many, until it is dropped: far
    // fewer than this many pings.
    const most = 64 * MiB;
    const sent = await pingFlood(pinger, { maxBytes: most, stop: () => isLeft });
    const grown = `the server grew from ${rssBefore} to ${server.rss()} bytes`;
    t.diagnostic(`${sent} bytes of pings sent; ${grown}`);
    assert.ok(sent < most, `the pinger was still a member after ${sent} bytes of pings; ${grown}`);
    await left;
    pinger.socket._socket.resume();
    assert.equal(await pinger.closed, 1006);
    await servesAnotherBand(url);
    await watcher.close();
  });
});

describe('a signaling server at its connection limit', () => {
  it('answers one more connection with an Error message and closes it', async () => {
    const server = startServer(['--max-connections', '3']);
    const url = await server.ready;
    try {
      const open = [await Client.open(url), await Client.open(url), await Client.open(url)];
      const extra = await Client.open(url);
      assert.deepEqual(await extra.ofType('Error'), { type: 'Error', message: serverErrors.serverFull });
      assert.equal(await extra.closed, 1013);
      // A place freed is a place taken.
      await open.pop().close();
      const band = freshBand();
      let joined;
      for (const deadline = Date.now() + DEADLINE_MS; !joined && Date.now() < deadline; ) {
        const next = await Client.open(url);
        const answer = await next.join(band, 'next');
        if (answer.type === 'SessionJoined') joined = next;
        else await next.closed; // the close had not reached the server yet
      }
      assert.ok(joined, 'no connection was taken after one closed');
      await Promise.all([...open, joined].map((c) => c.close()));
    } finally {
      await server.stop();
    }
  });
});

/** Resolves after `ms`: only for watching that something does NOT happen within a bounded window. */
const watchFor = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const offerFrom = (port) => ({ type: 'Offer', peer_id: 0, endpoint: `10.0.0.7:${port}` });

describe('a signaling server with a short idle period', () => {
  const IDLE_SECONDS = 4;
  let server, url;
  before(async () => {
    server = startServer(['--idle-timeout', String(IDLE_SECONDS)]);
    url = await server.ready;
  });
  after(() => server.stop());

  it('drops a member it hears nothing from and keeps the ones it hears from', async () => {
    // [who, WebSocket options, what it does once joined, whether it stays]
    const every = (client, act) => {
      const timer = setInterval(act, (IDLE_SECONDS * 1000) / 8);
      client.socket.on('close', () => clearInterval(timer));
    };
    const cases = [
      ['reads and answers nothing', {}, (c) => c.socket._socket.pause(), false],
      ['pings and answers no ping', { autoPong: false }, (c) => every(c, () => c.socket.ping()), true],
      ['answers the pings of the server, sends nothing', {}, () => {}, true],
      ['sends offers and answers no ping', { autoPong: false }, (c) => every(c, () => c.send(offerFrom(1))), true],
    ];
    const band = freshBand();
    const watcher = await Client.open(url);
    await watcher.join(band, 'watcher');
    const members = [];
    for (const [who, socketOptions, act, stays] of cases) {
      const client = await Client.open(url, socketOptions);
      const { peer_id: peerId } = await client.join(band, who);
      act(client);
      members.push({ who, client, peerId, stays });
    }
    const leftIds = () => watcher.messages.filter((m) => m.type === 'PeerLeft').map((m) => m.peer_id);

    for (const member of members.filter((m) => !m.stays)) {
      await watcher.next((m) => m.type === 'PeerLeft' && m.peer_id === member.peerId, { what: `PeerLeft of "${member.who}"` });
    }
    // The others stay for two more idle periods and are still in the session.
    await watchFor(2 * IDLE_SECONDS * 1000);
    for (const member of members.filter((m) => m.stays)) {
      assert.ok(!leftIds().includes(member.peerId), `"${member.who}" was dropped`);
      member.client.send(offerFrom(2));
      await watcher.next((m) => m.type === 'PeerEndpoint' && m.peer_id === member.peerId && m.endpoint === '10.0.0.7:2', {
        what: `an offer of "${member.who}"`,
      });
    }
    // The dropped one's connection is gone for it too.
    for (const member of members.filter((m) => !m.stays)) {
      member.client.socket._socket.resume();
      assert.equal(await member.client.closed, 1006);
    }
    await Promise.all([watcher, ...members.filter((m) => m.stays).map((m) => m.client)].map((c) => c.close()));
  });
});

describe('a signaling server with a short join deadline', () => {
  const JOIN_SECONDS = 2;
  let server, url;
  before(async () => {
    server = startServer(['--join-timeout', String(JOIN_SECONDS)]);
    url = await server.ready;
  });
  after(() => server.stop());

  it('closes the connections not in a session when it passes, and keeps the members', async () => {
    const deadlineError = { type: 'Error', message: serverErrors.notJoinedInTime(JOIN_SECONDS) };
    const fullBand = freshBand();
    const fillers = [];
    for (let i = 0; i < MAX_SESSION_MEMBERS; i++) {
      const filler = await Client.open(url);
      await filler.join(fullBand, `f${i}`);
      fillers.push(filler);
    }
    // [who, what it does after opening, whether it stays]
    const cases = [
      ['sends nothing', async () => {}, false],
      ['sends offers and bad frames, but no JoinSession', async (c) => (c.send(offerFrom(3)), c.send('{')), false],
      ['joins', async (c) => assert.equal((await c.join(freshBand(), 'joiner')).type, 'SessionJoined'), true],
      [
        'joins, then tries a full session',
        async (c) => {
          assert.equal((await c.join(freshBand(), 'mover')).type, 'SessionJoined');
          assert.equal((await c.join(fullBand, 'mover')).message, serverErrors.sessionFull);
        },
        false,
      ],
    ];
    const clients = [];
    for (const [who, act, stays] of cases) {
      const client = await Client.open(url);
      await act(client);
      clients.push({ who, client, stays });
    }
    for (const { who, client } of clients.filter((c) => !c.stays)) {
      assert.deepEqual(await client.next((m) => m.message === deadlineError.message, { what: `the deadline's Error for "${who}"` }), deadlineError);
      await client.closed;
    }
    // A member is not closed, however long it stays.
    await watchFor(2 * JOIN_SECONDS * 1000);
    for (const { who, client } of clients.filter((c) => c.stays)) {
      assert.equal(client.socket.readyState, WebSocket.OPEN, `"${who}" was closed`);
      assert.ok(!client.messages.some((m) => m.type === 'Error'), `"${who}" got an Error`);
    }
    await servesAnotherBand(url);
    await Promise.all([...fillers, ...clients.filter((c) => c.stays).map((c) => c.client)].map((c) => c.close()));
  });

  it('closes a connection that never joins and pings without reading', async () => {
    const client = await Client.open(url);
    client.socket._socket.pause();
    // A burst that its pongs cannot all leave the server for, then a ping
    // every half second: it is never quiet, and never reads.
    await pingFlood(client, { maxBytes: 16 * MiB });
    const pinging = setInterval(() => client.socket.ping(PING), 500);
    try {
      await withDeadline(client.closed, 'end of the connection');
    } finally {
      clearInterval(pinging);
    }
    await servesAnotherBand(url);
  });
});

/**
 * A client that opens a WebSocket by hand, reads everything and never writes
 * again, so it never answers a close frame. Resolves with all it received
 * once the server has ended the TCP connection.
 */
function openAndNeverAnswer(url, forwardedFor) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect({ host: hostname, port: Number(port) }, () => {
      socket.write(
        'GET / HTTP/1.1\r\n' +
          `Host: ${hostname}:${port}\r\n` +
          'Upgrade: websocket\r\nConnection: Upgrade\r\n' +
          'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n' +
          `X-Forwarded-For: ${forwardedFor}\r\n\r\n`,
      );
    });
    let received = Buffer.alloc(0);
    socket.on('data', (chunk) => (received = Buffer.concat([received, chunk])));
    socket.on('error', reject);
    socket.on('end', () => {
      socket.destroy();
      resolve(received.toString('latin1'));
    });
  });
}

describe('a signaling server with a cap per client address', () => {
  const PER_CLIENT = 3;
  let server, url;
  before(async () => {
    server = startServer(['--max-per-client', String(PER_CLIENT), '--max-connections', '8']);
    url = await server.ready;
  });
  after(() => server.stop());

  const from = (address) => ({ headers: { 'X-Forwarded-For': `203.0.113.99, ${address}` } });

  // [client, addresses of its connections, the one refused, another client still served]
  const cases = [
    ['an IPv4 address', ['198.51.100.7', '198.51.100.7', '198.51.100.7'], '198.51.100.7', '198.51.100.8'],
    [
      'an IPv6 /64',
      ['2001:db8:1:2::1', '2001:db8:1:2::2', '2001:db8:1:2:ffff:1:2:3'],
      '2001:db8:1:2::4',
      '2001:db8:1:3::1',
    ],
  ];
  for (const [what, held, refused, another] of cases) {
    it(`answers one connection too many from ${what} with an Error, and serves another client`, async () => {
      const open = [];
      for (const address of held) open.push(await Client.open(url, from(address)));
      const extra = await Client.open(url, from(refused));
      assert.deepEqual(await extra.ofType('Error'), { type: 'Error', message: serverErrors.clientFull(PER_CLIENT) });
      await extra.closed;

      const other = await Client.open(url, from(another));
      assert.equal((await other.join(freshBand(), 'other')).type, 'SessionJoined');
      await servesAnotherBand(url); // from 127.0.0.1 itself

      // A place freed is a place taken.
      await open.pop().close();
      let joined;
      for (const deadline = Date.now() + DEADLINE_MS; !joined && Date.now() < deadline; ) {
        const next = await Client.open(url, from(refused));
        next.send({ type: 'JoinSession', band_id: freshBand(), member_id: 'next', display_name: 'next' });
        const answer = await next.next((m) => m.type === 'SessionJoined' || m.type === 'Error', { what: 'an answer' });
        if (answer.type === 'SessionJoined') joined = next;
        else await next.closed; // the close had not reached the server yet
      }
      assert.ok(joined, 'no connection was taken after one closed');
      await Promise.all([...open, joined, other].map((c) => c.close()));
    });
  }

});

describe('a signaling server that refuses a connection', () => {
  it('ends it at once, without waiting for its close handshake', async () => {
    const server = startServer(['--max-per-client', '2', '--max-connections', '4']);
    const url = await server.ready;
    const from = (address) => ({ headers: { 'X-Forwarded-For': address } });
    // [why it is refused, the Error text, connections opened first, the refused one's address]
    const refusals = [
      ['its address has its connections', serverErrors.clientFull(2), ['192.0.2.1', '192.0.2.1'], '192.0.2.1'],
      ['the server is full', serverErrors.serverFull, ['192.0.2.2', '192.0.2.3'], '192.0.2.4'],
    ];
    const open = [];
    try {
      for (const [why, text, first, address] of refusals) {
        for (const holder of first) open.push(await Client.open(url, from(holder)));
        // The server's own close handshake would wait 30 s for an answer; the
        // deadline of this wait is shorter.
        const received = await withDeadline(openAndNeverAnswer(url, address), `${why}: the connection's end`);
        assert.ok(received.includes(JSON.stringify({ type: 'Error', message: text })), `${why}: got ${received}`);
      }
      await Promise.all(open.map((c) => c.close()));
    } finally {
      await server.stop();
    }
  });
});

describe('a signaling server with a small cap on the data all connections hold', () => {
  const MAX_TOTAL = 256 * 1024;

  it('drops the connection holding the most, and only as many as it takes', async () => {
    const server = startServer(['--max-unsent-total', String(MAX_TOTAL)]);
    const url = await server.ready;
    try {
      const band = freshBand();
      // Two members stop reading, so the server holds what it sends them.
      const silent = [];
      for (const name of ['silent-a', 'silent-b']) {
        const client = await Client.open(url);
        const { peer_id: peerId } = await client.join(band, name);
        client.keep = () => false;
        silent.push({ client, peerId, sent: 0 });
      }
      silent[0].sent = 3; // SessionJoined, and PeerJoined of silent-b and of the flooder
      silent[1].sent = 2; // SessionJoined, and PeerJoined of the flooder
      for (const { client } of silent) client.socket._socket.pause();
      const flooder = await Client.open(url);
      await flooder.join(band, 'flooder');
      flooder.keep = (m) => m.type !== 'SessionJoined';

      // The flooder comes and goes under a long name, a batch at a time; each
      // time both silent members are sent a PeerLeft and a PeerJoined. The
      // answer to a bad frame after each batch says that the server has
      // handled it.
      const rejoin = JSON.stringify({ type: 'JoinSession', band_id: band, member_id: 'f', display_name: 'f'.repeat(MAX_TEXT_LENGTH) });
      const silentIds = silent.map((s) => s.peerId);
      const leftOf = () => flooder.messages.find((m) => m.type === 'PeerLeft' && silentIds.includes(m.peer_id));
      for (const deadline = Date.now() + DEADLINE_MS; !leftOf(); ) {
        assert.ok(Date.now() < deadline, 'nobody was dropped');
        for (let i = 0; i < 100; i++) flooder.socket.send(rejoin);
        for (const s of silent) s.sent += 200;
        const from = flooder.messages.length;
        flooder.send('{');
        await flooder.ofType('Error', from);
      }
      const dropped = silent.find((s) => s.peerId === leftOf().peer_id);
      const kept = silent.find((s) => s !== dropped);

      // The one kept is still a member and gets all it was sent, the PeerLeft
      // of the other one included.
      kept.client.socket._socket.resume();
      await kept.client.until(() => kept.client.received >= kept.sent + 1, 'all it was sent');
      kept.client.send(offerFrom(4));
      await flooder.next((m) => m.type === 'PeerEndpoint' && m.peer_id === kept.peerId, { what: "the kept member's offer" });
      assert.ok(!flooder.messages.some((m) => m.type === 'PeerLeft' && m.peer_id === kept.peerId), 'both were dropped');

      // The dropped one gets what the server had handed on, then the end.
      // What it lost is what the server held for it: under the bound of one
      // connection, so it was the bound of all of them that dropped it.
      dropped.client.socket._socket.resume();
      assert.equal(await dropped.client.closed, 1006);
      const longest = JSON.stringify({ type: 'PeerJoined', peer_id: 1e9, display_name: 'f'.repeat(MAX_TEXT_LENGTH) }).length;
      const lost = dropped.sent - dropped.client.received;
      assert.ok(lost * longest < MAX_UNSENT_BYTES, `${lost} messages of ${dropped.sent} were lost`);
      await servesAnotherBand(url);
      await Promise.all([kept.client, flooder].map((c) => c.close()));
    } finally {
      await server.stop();
    }
  });
});

describe('a signaling server sent plain HTTP requests', () => {
  it('answers each with 426 and closes its connection, past its caps on connections', async () => {
    const server = startServer(['--max-per-client', '2', '--max-connections', '3']);
    const url = await server.ready;
    try {
      const requests = [
        ['GET', 'GET / HTTP/1.1\r\nHost: h\r\n\r\n'],
        ['GET asking for keep-alive', 'GET /session HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n'],
        ['POST with a body', 'POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello'],
      ];
      const replies = await withDeadline(
        Promise.all(
          Array.from({ length: 50 }, async (_, i) => {
            const [what, text] = requests[i % requests.length];
            return [what, await exchange(url, (socket) => socket.write(text))];
          }),
        ),
        'end of 50 plain requests',
      );
      for (const [what, reply] of replies) assert.match(reply, /^HTTP\/1\.1 426 Upgrade Required\r\n/, `${what}: got ${reply}`);
      await servesAnotherBand(url);
    } finally {
      await server.stop();
    }
  });
});

describe('a signaling server sent an upgrade request that never finishes', () => {
  const JOIN_SECONDS = 2;
  const upgradeHead = 'GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n';
  let certificate;
  before(() => (certificate = makeCertificate()));
  after(() => certificate.remove());

  // [the client, whether the server speaks TLS, what it writes]
  const cases = [
    ['sends nothing', false, () => {}],
    ['sends half the headers', false, (socket) => socket.write(upgradeHead)],
    [
      'sends a header every half second',
      false,
      (socket) => {
        socket.write(upgradeHead);
        const dripping = setInterval(() => socket.write('X-Slow: 1\r\n'), 500);
        socket.on('close', () => clearInterval(dripping));
      },
    ],
    ['connects and starts no TLS handshake', true, () => {}],
  ];
  for (const tls of [false, true]) {
    it(`closes its connection${tls ? ' over TLS' : ''}, and keeps the members`, async () => {
      const args = ['--join-timeout', String(JOIN_SECONDS)];
      if (tls) args.push('--tls-cert', certificate.cert, '--tls-key', certificate.key);
      const server = startServer(args);
      const url = await server.ready;
      try {
        const member = await Client.open(url, { rejectUnauthorized: false });
        await member.join(freshBand(), 'member');
        const ended = cases
          .filter(([, needsTls]) => needsTls === tls)
          .map(([who, , act]) => withDeadline(exchange(url, act), `end of the connection that ${who}`));
        await Promise.all(ended);
        // The member, open longer than any of them, still is.
        const from = member.messages.length;
        member.send('{');
        assert.equal((await member.ofType('Error', from)).message, readErrors.notJson);
        await member.close();
      } finally {
        await server.stop();
      }
    });
  }
});
