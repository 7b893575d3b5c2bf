#!/usr/bin/env node
// Clients of the signaling server in a process of their own, so that a test
// can run them where the server runs (inside a network namespace too) and
// their load is kept apart from the test's: connections that stay open
// without ever sending a byte, and members that open a connection and join
// a band. Driven through standard input and output, one JSON object per
// line; each answer carries the `id` of its command:
//
//   {"id":1,"cmd":"hold","url":"ws://...","from":["127.0.0.2"],"each":8,"reopen":true}
//       opens `each` idle connections from every address (a connection
//       reset or ended is opened again with `reopen`, one that could not
//       connect is not); answered {"id":1} once every first one has
//       connected or ended
//   {"id":2,"cmd":"count"}
//       answered {"id":2,"opened":N,"open":N,"resets":N,"ends":N,"failed":N}:
//       the connections opened so far, those connected and not ended, those
//       ended by a reset, those ended otherwise and those that could not
//       connect
//   {"id":3,"cmd":"join","url":"ws://...","from":"127.0.0.3","headers":{},"within":1000}
//       a member from `from` (the system's choice when left out) opens a
//       connection and joins a band of its own; answered {"id":3,"joined":true,"ms":N}
//       once it has, or {"id":3,"joined":false,"error":"..."} when it has
//       not within `within` ms. Its connection is closed after.
//
// The process ends with its standard input.

import { connect } from 'node:net';
import { createInterface } from 'node:readline';
import { Client, freshBand, withDeadline } from './signaling.mjs';

const counts = { opened: 0, open: 0, resets: 0, ends: 0, failed: 0 };
const sockets = new Set();
let stopping = false;

// Resolves once the connection has connected or ended.
function idleConnection(host, port, localAddress, reopen) {
  counts.opened++;
  const socket = connect({ host, port, localAddress });
  sockets.add(socket);
  let failure = null;
  let connected = false;
  socket.on('error', (e) => (failure = e));
  // Read (and drop) what comes, so that the server's end is seen.
  socket.resume();
  return new Promise((settled) => {
    socket.once('connect', () => {
      connected = true;
      counts.open++;
      settled();
    });
    socket.once('close', () => {
      sockets.delete(socket);
      if (connected) counts.open--;
      // A reset may come before this side has seen its connect.
      const reset = failure?.code === 'ECONNRESET';
      if (reset) counts.resets++;
      else if (connected) counts.ends++;
      else counts.failed++;
      settled();
      if (reopen && !stopping && (reset || connected)) idleConnection(host, port, localAddress, reopen);
    });
  });
}

async function hold({ url, from, each, reopen = false }) {
  const { hostname, port } = new URL(url);
  const host = hostname.replace(/^\[(.*)\]$/, '$1');
  const opening = from.flatMap((address) => Array.from({ length: each }, () => idleConnection(host, Number(port), address, reopen)));
  await Promise.all(opening);
  return {};
}

async function join({ url, from, headers = {}, within }) {
  const started = performance.now();
  const options = from ? { localAddress: from, headers } : { headers };
  const opening = Client.open(url, options);
  try {
    const answer = await withDeadline(opening.then((member) => member.join(freshBand(), 'member')), 'answer to JoinSession', within);
    const ms = Math.round(performance.now() - started);
    if (answer.type !== 'SessionJoined') return { joined: false, error: `answered ${JSON.stringify(answer)}` };
    // A busy machine can run the deadline's timer late.
    if (ms > within) return { joined: false, error: `joined only after ${ms} ms` };
    return { joined: true, ms };
  } catch (e) {
    return { joined: false, error: `${e.message} (after ${Math.round(performance.now() - started)} ms)` };
  } finally {
    opening.then((member) => member.socket.terminate(), () => {});
  }
}

const commands = { hold, join, count: async () => ({ ...counts }) };

const input = createInterface({ input: process.stdin });
input.on('line', async (line) => {
  if (line.trim() === '') return;
  const { id, cmd, ...args } = JSON.parse(line);
  const answer = await commands[cmd](args);
  process.stdout.write(JSON.stringify({ id, ...answer }) + '\n');
});
input.on('close', () => {
  stopping = true;
  for (const socket of sockets) socket.destroy();
  process.exit(0);
});
