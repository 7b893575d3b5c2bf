#!/usr/bin/env node
// Ruvane's signaling server for tests, local use and a band's own host.
//
//   node signaling-server.mjs [--host 127.0.0.1] [--port 0]
//                             [--tls-cert cert.pem --tls-key key.pem]
//                             [--max-connections 1000] [--events]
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
// Limits, so that no member can stop or stall the others: a frame carries at
// most 64 KiB (a larger one closes its connection with code 1009); a band
// session holds at most 16 members and the server at most --max-connections
// connections (past either, an Error message; a connection over the limit is
// then closed); a connection that holds more than 1 MiB of data it has not
// taken yet is dropped, and its data with it.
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

import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { WebSocketServer } from 'ws';
import { MAX_FRAME_BYTES, MAX_SESSION_MEMBERS, MAX_UNSENT_BYTES, readClientMessage, serverErrors } from './signaling-messages.mjs';

function parseArguments(argv) {
  const options = { host: '127.0.0.1', port: 0, tlsCert: null, tlsKey: null, events: false, maxConnections: 1000 };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
      return argv[++i];
    };
    if (name === '--host') options.host = value();
    else if (name === '--port') options.port = Number(value());
    else if (name === '--tls-cert') options.tlsCert = value();
    else if (name === '--tls-key') options.tlsKey = value();
    else if (name === '--events') options.events = true;
    else if (name === '--max-connections') {
      options.maxConnections = Number(value());
      if (!Number.isInteger(options.maxConnections) || options.maxConnections < 1) {
        throw new Error('--max-connections takes a whole number from 1');
      }
    }
    else throw new Error(`unknown argument ${name}`);
  }
  if ((options.tlsCert === null) !== (options.tlsKey === null)) {
    throw new Error('--tls-cert and --tls-key go together');
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));

function emit(event) {
  if (options.events) process.stdout.write(JSON.stringify(event) + '\n');
}

// --- band sessions -----------------------------------------------------------

const sessions = new Map(); // band_id -> Map(peer_id -> member)
let nextPeerId = 1;

function peerInfo(member) {
  return { peer_id: member.peerId, display_name: member.displayName, endpoint: member.endpoint };
}

/**
 * Queues a message for a connection. One that has not taken the data queued
 * for it so far is dropped once that passes the bound: the member is gone
 * for the others, and its queue is freed.
 */
function send(socket, message) {
  if (socket.readyState !== socket.OPEN) return;
  socket.send(JSON.stringify(message));
  if (socket.bufferedAmount > MAX_UNSENT_BYTES) socket.terminate();
}

const sendError = (socket, text) => send(socket, { type: 'Error', message: text });

function othersOf(member) {
  const session = sessions.get(member.bandId);
  return session ? [...session.values()].filter((m) => m !== member) : [];
}

function leave(connection) {
  const member = connection.member;
  if (!member) return;
  connection.member = null;
  const session = sessions.get(member.bandId);
  if (!session) return;
  session.delete(member.peerId);
  if (session.size === 0) sessions.delete(member.bandId);
  for (const other of session.values()) send(other.socket, { type: 'PeerLeft', peer_id: member.peerId });
}

function join(connection, { bandId, memberId, displayName }) {
  leave(connection);
  const session = sessions.get(bandId) ?? new Map();
  if (session.size >= MAX_SESSION_MEMBERS) {
    sendError(connection.socket, serverErrors.sessionFull);
    return;
  }
  sessions.set(bandId, session);
  const member = { peerId: nextPeerId++, bandId, memberId, displayName, endpoint: null, socket: connection.socket };
  const others = [...session.values()];
  session.set(member.peerId, member);
  connection.member = member;
  send(member.socket, { type: 'SessionJoined', peer_id: member.peerId, members: others.map(peerInfo) });
  for (const other of others) {
    send(other.socket, { type: 'PeerJoined', peer_id: member.peerId, display_name: member.displayName });
  }
}

function offer(connection, { endpoint }) {
  const member = connection.member;
  if (!member) {
    sendError(connection.socket, serverErrors.notJoined);
    return;
  }
  if (member.endpoint === null) member.endpoint = endpoint;
  for (const other of othersOf(member)) {
    send(other.socket, { type: 'PeerEndpoint', peer_id: member.peerId, endpoint });
  }
}

function handleText(connection, text) {
  const read = readClientMessage(text);
  if (read.error) sendError(connection.socket, read.error);
  else if (read.message.type === 'JoinSession') join(connection, read.message);
  else offer(connection, read.message);
}

// --- the server --------------------------------------------------------------

const httpServer = options.tlsCert
  ? createHttpsServer({ cert: readFileSync(options.tlsCert), key: readFileSync(options.tlsKey) })
  : createHttpServer();
const webSockets = new WebSocketServer({ server: httpServer, maxPayload: MAX_FRAME_BYTES });
const connections = new Map(); // number -> connection
let nextConnection = 1;

webSockets.on('connection', (socket, request) => {
  socket.on('error', () => {});
  if (connections.size >= options.maxConnections) {
    sendError(socket, serverErrors.serverFull);
    socket.close(1013, 'server full');
    return;
  }
  const connection = { number: nextConnection++, socket, member: null };
  connections.set(connection.number, connection);
  emit({ event: 'connection', connection: connection.number, path: request.url });
  socket.on('message', (data, isBinary) => {
    if (isBinary) {
      sendError(socket, serverErrors.binary);
      return;
    }
    const text = data.toString('utf8');
    emit({ event: 'frame', connection: connection.number, text });
    try {
      handleText(connection, text);
    } catch (e) {
      process.stderr.write(`signaling-server: a message failed: ${e?.message ?? e}\n`);
      sendError(socket, serverErrors.failed);
    }
  });
  socket.on('ping', () => emit({ event: 'ping', connection: connection.number }));
  socket.on('close', () => {
    leave(connection);
    connections.delete(connection.number);
    emit({ event: 'close', connection: connection.number });
  });
});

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

httpServer.listen(options.port, options.host, () => {
  const { port } = httpServer.address();
  const scheme = options.tlsCert ? 'wss' : 'ws';
  const host = options.host.includes(':') ? `[${options.host}]` : options.host;
  process.stdout.write(`listening on ${scheme}://${host}:${port}\n`);
});

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
