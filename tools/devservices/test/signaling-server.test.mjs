// The signaling server as a real process on loopback, with real WebSocket
// clients: the session messages, and the members who send what they should
// not (wrong types, too large a frame, too many members or connections, a
// connection that never reads). After each of these the server still
// serves another band at once.
//
//   node --test tools/devservices/test/

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import {
  MAX_FRAME_BYTES,
  MAX_SESSION_MEMBERS,
  MAX_TEXT_LENGTH,
  readErrors,
  serverErrors,
} from '../signaling-messages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const serverScript = join(here, '..', 'signaling-server.mjs');
const DEADLINE_MS = 20_000;

function startServer(args = []) {
  const child = spawn(process.execPath, [serverScript, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (ws:\/\/\S+)\n/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`signaling server exited with ${code}: ${stderr}`)));
  });
  return {
    child,
    ready,
    exited,
    stderr: () => stderr,
    /** Resident memory of the server process, in bytes. */
    rss: () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) * 1024,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** A member's connection that keeps every message it receives, in order. */
class Client {
  static async open(url) {
    const client = new Client(new WebSocket(url));
    await new Promise((resolve, reject) => {
      client.socket.once('open', resolve);
      client.socket.once('error', reject);
    });
    return client;
  }

  constructor(socket) {
    this.socket = socket;
    this.messages = [];
    this.keep = () => true; // which messages to keep; a flood keeps few
    this.waiters = [];
    this.closed = new Promise((resolve) => socket.on('close', (code) => resolve(code)));
    socket.on('error', () => {});
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (!this.keep(message)) return;
      this.messages.push(message);
      this.waiters = this.waiters.filter((check) => !check());
    });
  }

  send(message) {
    this.socket.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  /** The first message from index `from` on that matches; waits for it. */
  next(matches, { from = 0, what = 'a message' } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(new Error(`no ${what} within ${DEADLINE_MS} ms; got ${JSON.stringify(this.messages).slice(0, 2000)}`));
      }, DEADLINE_MS);
      let index = from;
      const check = () => {
        while (index < this.messages.length) {
          const message = this.messages[index++];
          if (matches(message)) {
            clearTimeout(timer);
            resolve(message);
            return true;
          }
        }
        return false;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  ofType(type, from) {
    return this.next((m) => m.type === type, { from, what: type });
  }

  async join(bandId, name = 'member') {
    const from = this.messages.length;
    this.send({ type: 'JoinSession', band_id: bandId, member_id: `${name}@example.com`, display_name: name });
    return this.next((m) => m.type === 'SessionJoined' || m.type === 'Error', { from, what: 'an answer to JoinSession' });
  }

  close() {
    this.socket.close();
    return this.closed;
  }
}

let bandCounter = 0;
const freshBand = () => `band-${process.pid}-${++bandCounter}`;

/** Two members of a band nobody else uses find each other at once. */
async function servesAnotherBand(url) {
  const band = freshBand();
  const [ann, bob] = [await Client.open(url), await Client.open(url)];
  try {
    const annJoined = await ann.join(band, 'ann');
    assert.deepEqual(annJoined.members, []);
    const bobJoined = await bob.join(band, 'bob');
    assert.deepEqual(bobJoined.members, [{ peer_id: annJoined.peer_id, display_name: 'ann', endpoint: null }]);
    await ann.next((m) => m.type === 'PeerJoined' && m.peer_id === bobJoined.peer_id, { what: "bob's PeerJoined" });
    bob.send({ type: 'Offer', peer_id: 0, endpoint: '10.0.0.2:40000' });
    await ann.next((m) => m.type === 'PeerEndpoint' && m.endpoint === '10.0.0.2:40000', { what: "bob's PeerEndpoint" });
  } finally {
    await Promise.all([ann.close(), bob.close()]);
  }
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
