#!/usr/bin/env node
// Ruvane's signaling server for tests, local use and a band's own host.
//
//   node signaling-server.mjs [--host 127.0.0.1] [--port 0]
//                             [--tls-cert cert.pem --tls-key key.pem]
//                             [--max-connections 1000] [--max-per-client 64]
//                             [--max-pending 64] [--max-pending-per-client 8]
//                             [--idle-timeout 90] [--join-timeout 30]
//                             [--max-unsent-total 67108864] [--events]
//
// Per band session (the band_id of JoinSession):
//   JoinSession  -> SessionJoined {peer_id, members: the others, with known
//                   endpoints} to the joiner, PeerJoined to the others
//   Offer        -> PeerEndpoint {peer_id of the sender, endpoint} to the others
//   disconnect   -> PeerLeft to the others
// Anything else a member sends (a message of another type, a field of the
// wrong type, a frame that is no JSON object) is answered with an Error
// message and changes nothing.
//
// Limits, so that no member can stop or stall the others and no gone member
// stays listed:
// - a frame carries at most 64 KiB (a larger one closes its connection with
//   code 1009);
// - a band session holds at most 16 members (past that, JoinSession gets an
//   Error message);
// - the server holds at most --max-connections connections, and one client
//   address at most --max-per-client of them (an IPv6 client counted by its
//   /64; behind the proxy on this machine, the last address of
//   X-Forwarded-For). A connection past either gets an Error message and is
//   dropped as soon as that is sent: a client that does not answer the close
//   handshake holds no place meanwhile;
// - connections that have not finished their upgrade are held apart: at
//   most --max-pending of them, --max-pending-per-client from one client
//   and twice that from one IPv6 /48. A new connection past a bound takes
//   the place of the oldest one of a client holding more, and is reset at
//   once when there is none, before any TLS handshake or request parsing:
//   a member opening its one connection gets in however many others hold
//   theirs. A connection from the proxy on this machine counts for the
//   proxy until its headers are read, and is upgraded as they are (see
//   upgrade-gate.mjs);
// - a connection refused or timed out is dropped once its Error message is
//   written, and within 2 s in any case: one that does not read, so that
//   its Error cannot be written, is not waited for;
// - a connection not heard from (no frame, no ping, no pong) for
//   --idle-timeout seconds is dropped, a member with it, as at a disconnect.
//   The program pings every 30 s; the server pings a connection that has
//   been quiet for a third of the period, so that any client that answers
//   pings stays too;
// - a connection that is in no session --join-timeout seconds after it
//   opened (or after a JoinSession took it out of one and failed) gets an
//   Error message and is dropped;
// - a connection that holds more than 1 MiB of data it has not taken yet is
//   dropped, and its data with it; while all connections together hold more
//   than --max-unsent-total bytes, the one holding the most is dropped. The
//   server answers pings itself through the same count, so that a client
//   that pings and does not read is dropped as well;
// - a request that is no WebSocket upgrade is answered 426 and its
//   connection closed; a connection whose upgrade has not completed 10 s
//   after it was accepted, or --join-timeout seconds if that is shorter, is
//   closed (with 408 once it speaks HTTP): one deadline for the TLS
//   handshake and the upgrade request together.
//
// Prints "listening on ws://HOST:PORT" (wss with TLS) once ready; port 0
// picks a free port.
//
// With --events, a test drives it through standard input and output, one
// JSON object per line:
//   out: {"event":"connection","connection":N,"path":"/..."}
//        {"event":"frame","connection":N,"text":"..."}   every text frame received
//        {"event":"ping","connection":N}                 every ping received
//        {"event":"close","connection":N}
//   in:  {"cmd":"send","connection":N,"text":"..."}      send a scripted text frame
//        {"cmd":"close","connection":N,"code":1000}      close with a close frame
//        {"cmd":"terminate","connection":N}              drop the TCP connection
// The connection numbers count from 1 in the order the connections arrive.

import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { createSecureContext } from 'node:tls';
import { WebSocketServer } from 'ws';
import { clientOf, limitKeyOf } from './client-address.mjs';
import { MAX_FRAME_BYTES, MAX_SESSION_MEMBERS, MAX_UNSENT_BYTES, readClientMessage, serverErrors } from './signaling-messages.mjs';
import { parseArguments } from './signaling-options.mjs';
import { createUpgradeGate } from './upgrade-gate.mjs';

const exitWith = (message, code) => {
  process.stderr.write(`signaling-server: ${message}\n`);
  process.exit(code);
};

let options;
let secureContext = null;
try {
  options = parseArguments(process.argv.slice(2));
  if (options.tlsCert) secureContext = createSecureContext({ cert: readFileSync(options.tlsCert), key: readFileSync(options.tlsKey) });
} catch (e) {
  exitWith(e.message, 2);
}
const idleMs = options.idleTimeoutMs;
const joinMs = options.joinTimeoutMs;
// The time from accept until the upgrade has completed, TLS handshake included.
const upgradeMs = Math.min(10_000, joinMs);
// The longest a refused connection is kept while its Error message waits to be written.
const REFUSED_GRACE_MS = 2000;

function emit(event) {
  if (options.events) process.stdout.write(JSON.stringify(event) + '\n');
}

// --- connections and what they hold -----------------------------------------

const connections = new Map(); // number -> connection
const perClient = new Map(); // limit key of a client address -> its open connections
let nextConnection = 1;

// The data queued for all connections that the kernel has not taken yet:
// the sum of each one's `counted`, brought up to date after every send and
// every completed write.
let unsentTotal = 0;

function recount(connection) {
  const now = connection.gone ? 0 : connection.socket.bufferedAmount;
  unsentTotal += now - connection.counted;
  connection.counted = now;
}

// Nothing more is sent to the connection, and what it held no longer counts.
function stopSending(connection) {
  if (connection.gone) return;
  connection.gone = true;
  recount(connection);
}

/** Drops a connection at once, without a close handshake; its member leaves once the socket has closed. */
function drop(connection) {
  stopSending(connection);
  connection.socket.terminate();
}

// The connection holding the most goes first: the one that reads least,
// whoever else is sent to.
function keepUnsentTotalBounded() {
  while (unsentTotal > options.maxUnsentTotal) {
    let biggest = null;
    for (const connection of connections.values()) {
      if (!connection.gone && (biggest === null || connection.counted > biggest.counted)) biggest = connection;
    }
    if (biggest === null) return;
    drop(biggest);
  }
}

/**
 * Queues a frame for a connection: `write(written)` hands it to the socket,
 * which calls `written` once the kernel has taken it. Every frame the
 * server sends goes this way, pongs and pings too. A connection that has not
 * taken the data queued for it so far is dropped once that passes the
 * bound, and so is the biggest holder while all of them hold too much: the
 * member is gone for the others, and its queue is freed.
 */
function queue(connection, write) {
  const socket = connection.socket;
  if (connection.gone || socket.readyState !== socket.OPEN) return;
  write(() => recount(connection));
  if (socket.bufferedAmount > MAX_UNSENT_BYTES) drop(connection);
  else recount(connection);
  keepUnsentTotalBounded();
}

const send = (connection, message) => queue(connection, (written) => connection.socket.send(JSON.stringify(message), written));
const sendError = (connection, text) => send(connection, { type: 'Error', message: text });

/**
 * Sends an Error message and drops the connection once it is written, with a
 * close frame as a courtesy to a client that still reads: a client that
 * does not answer the handshake keeps nothing open. One that does not read,
 * so that the Error stays unwritten, is dropped after REFUSED_GRACE_MS.
 */
function refuse(socket, text, code) {
  const grace = setTimeout(() => socket.terminate(), REFUSED_GRACE_MS);
  socket.once('close', () => clearTimeout(grace));
  socket.send(JSON.stringify({ type: 'Error', message: text }), () => {
    socket.close(code);
    socket.terminate();
  });
}

// --- band sessions -----------------------------------------------------------

const sessions = new Map(); // band_id -> Map(peer_id -> member)
let nextPeerId = 1;

function peerInfo(member) {
  return { peer_id: member.peerId, display_name: member.displayName, endpoint: member.endpoint };
}

function othersOf(member) {
  const session = sessions.get(member.bandId);
  return session ? [...session.values()].filter((m) => m !== member) : [];
}

function armJoinDeadline(connection) {
  clearTimeout(connection.joinDeadline);
  connection.joinDeadline = setTimeout(() => {
    if (connection.member) return;
    // One that has not even taken its earlier answers is not waited for.
    const reads = connection.counted === 0;
    stopSending(connection);
    if (reads) refuse(connection.socket, serverErrors.notJoinedInTime(joinMs / 1000), 1008);
    else drop(connection);
  }, joinMs);
}

function leave(connection) {
  const member = connection.member;
  if (!member) return;
  connection.member = null;
  const session = sessions.get(member.bandId);
  if (!session) return;
  session.delete(member.peerId);
  if (session.size === 0) sessions.delete(member.bandId);
  for (const other of session.values()) send(other.connection, { type: 'PeerLeft', peer_id: member.peerId });
}

function join(connection, { bandId, memberId, displayName }) {
  leave(connection);
  const session = sessions.get(bandId) ?? new Map();
  if (session.size >= MAX_SESSION_MEMBERS) {
    sendError(connection, serverErrors.sessionFull);
    if (!connection.joinDeadline) armJoinDeadline(connection);
    return;
  }
  sessions.set(bandId, session);
  const member = { peerId: nextPeerId++, bandId, memberId, displayName, endpoint: null, connection };
  const others = [...session.values()];
  session.set(member.peerId, member);
  connection.member = member;
  clearTimeout(connection.joinDeadline);
  connection.joinDeadline = null;
  send(connection, { type: 'SessionJoined', peer_id: member.peerId, members: others.map(peerInfo) });
  for (const other of others) {
    send(other.connection, { type: 'PeerJoined', peer_id: member.peerId, display_name: member.displayName });
  }
}

function offer(connection, { endpoint }) {
  const member = connection.member;
  if (!member) {
    sendError(connection, serverErrors.notJoined);
    return;
  }
  if (member.endpoint === null) member.endpoint = endpoint;
  for (const other of othersOf(member)) {
    send(other.connection, { type: 'PeerEndpoint', peer_id: member.peerId, endpoint });
  }
}

function handleText(connection, text) {
  const read = readClientMessage(text);
  if (read.error) sendError(connection, read.error);
  else if (read.message.type === 'JoinSession') join(connection, read.message);
  else offer(connection, read.message);
}

// --- the server --------------------------------------------------------------

// No request is kept alive: each one that is not an upgrade is answered and its connection closed.
function answerPlainRequest(request, response) {
  const body = 'This is a WebSocket server: connect with a WebSocket client.\n';
  response.writeHead(426, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    Upgrade: 'websocket',
    Connection: 'close',
  });
  response.end(body);
}
// The server answers pings itself, through the count of what each connection holds.
const webSockets = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES, autoPong: false });

function heardFrom(connection) {
  connection.lastHeard = performance.now();
  connection.idleDeadline.refresh();
}

function accept(socket, request) {
  socket.on('error', () => {});
  const client = limitKeyOf(clientOf(request));
  const held = perClient.get(client) ?? 0;
  if (connections.size >= options.maxConnections) {
    refuse(socket, serverErrors.serverFull, 1013);
    return;
  }
  if (held >= options.maxPerClient) {
    refuse(socket, serverErrors.clientFull(options.maxPerClient), 1013);
    return;
  }
  perClient.set(client, held + 1);
  const connection = {
    number: nextConnection++,
    socket,
    member: null,
    gone: false, // dropped or refused: nothing more is sent to it
    counted: 0, // its part of unsentTotal
    lastHeard: performance.now(),
    idleDeadline: null,
    joinDeadline: null,
  };
  connection.idleDeadline = setTimeout(() => drop(connection), idleMs);
  armJoinDeadline(connection);
  connections.set(connection.number, connection);
  emit({ event: 'connection', connection: connection.number, path: request.url });

  socket.on('message', (data, isBinary) => {
    heardFrom(connection);
    if (isBinary) {
      sendError(connection, serverErrors.binary);
      return;
    }
    const text = data.toString('utf8');
    emit({ event: 'frame', connection: connection.number, text });
    try {
      handleText(connection, text);
    } catch (e) {
      process.stderr.write(`signaling-server: a message failed: ${e?.message ?? e}\n`);
      sendError(connection, serverErrors.failed);
    }
  });
  socket.on('ping', (data) => {
    heardFrom(connection);
    emit({ event: 'ping', connection: connection.number });
    queue(connection, (written) => socket.pong(data, false, written));
  });
  socket.on('pong', () => heardFrom(connection));
  socket.on('close', () => {
    clearTimeout(connection.idleDeadline);
    clearTimeout(connection.joinDeadline);
    stopSending(connection);
    leave(connection);
    connections.delete(connection.number);
    const left = perClient.get(client) - 1;
    if (left === 0) perClient.delete(client);
    else perClient.set(client, left);
    emit({ event: 'close', connection: connection.number });
  });
}

const server = createUpgradeGate({
  secureContext,
  maxPending: options.maxPending,
  maxPendingPerClient: options.maxPendingPerClient,
  deadlineMs: upgradeMs,
  answer: answerPlainRequest,
  upgrade: (request, socket, head, upgraded) =>
    webSockets.handleUpgrade(request, socket, head, (webSocket) => {
      upgraded();
      accept(webSocket, request);
    }),
});

// A connection quiet for a third of the idle period is pinged (again at
// every check until it is heard from), so that a client that only answers
// pings is heard from with half the period to spare.
setInterval(() => {
  const now = performance.now();
  for (const connection of connections.values()) {
    const socket = connection.socket;
    if (now - connection.lastHeard >= idleMs / 3) queue(connection, (written) => socket.ping(undefined, false, written));
  }
}, idleMs / 6);

if (options.events) {
  const commands = createInterface({ input: process.stdin });
  commands.on('line', (line) => {
    if (line.trim() === '') return;
    let command;
    try {
      command = JSON.parse(line);
    } catch {
      process.stderr.write(`bad command: ${line}\n`);
      return;
    }
    const connection = connections.get(command.connection);
    if (!connection) {
      process.stderr.write(`no connection ${command.connection}\n`);
      return;
    }
    if (command.cmd === 'send') connection.socket.send(String(command.text));
    else if (command.cmd === 'close') connection.socket.close(command.code ?? 1000);
    else if (command.cmd === 'terminate') connection.socket.terminate();
    else process.stderr.write(`unknown command: ${command.cmd}\n`);
  });
  // The test is gone: so is the server.
  commands.on('close', () => process.exit(0));
}

server.on('error', (e) => exitWith(e.message, 1));
server.listen(options.port, options.host, () => {
  const { port } = server.address();
  const scheme = options.tlsCert ? 'wss' : 'ws';
  const host = options.host.includes(':') ? `[${options.host}]` : options.host;
  process.stdout.write(`listening on ${scheme}://${host}:${port}\n`);
});

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
