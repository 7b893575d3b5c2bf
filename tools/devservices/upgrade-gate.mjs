// The way into the signaling server: every TCP connection from the moment
// it is accepted until its WebSocket upgrade completes (with TLS, its
// handshake first). Until then a connection is "pending".
//
// - Pending connections are bounded: at most `maxPending` in all, at most
//   `maxPendingPerClient` from one client (counted by its limit key, an
//   IPv6 client by its /64) and twice that from one IPv6 /48. A new
//   connection that would pass a bound takes the place of the oldest one of
//   a client holding more (see pending-ledger.mjs), and is reset at once
//   when there is none, before any TLS handshake or request parsing: a
//   client holds a few descriptors however often it connects, and holding
//   many gains it nothing against a member opening its one.
// - Which client a connection from the proxy on this machine carries is
//   known only once its request's headers are read (X-Forwarded-For). Until
//   then it counts for the proxy, which the bound in all holds alone. As
//   its headers are read the server upgrades it, or answers it, in the same
//   turn (the WebSocket library completes an upgrade at once): it never
//   waits counted for the client it carries, and counts for that client
//   among the open connections, under the server's own bounds. An upgrade
//   that waited would wait counted for the proxy, under the bound in all
//   and the deadline.
// - One deadline covers the whole way, from accept until the upgrade
//   completes: past it a connection is closed, with a 408 when it speaks
//   HTTP by then and has not been answered.

import { createServer as createHttpServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { TLSSocket } from 'node:tls';
import { holderOf, plainAddress } from './client-address.mjs';
import { createPendingLedger } from './pending-ledger.mjs';

const REQUEST_TIMEOUT_REPLY = 'HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n';

/**
 * @param {{
 *   secureContext: import('node:tls').SecureContext | null,  // null: plain WebSocket
 *   maxPending: number,
 *   maxPendingPerClient: number,
 *   deadlineMs: number,
 *   answer: (request: import('node:http').IncomingMessage, response: import('node:http').ServerResponse) => void,
 *   upgrade: (request: import('node:http').IncomingMessage, socket: import('node:stream').Duplex, head: Buffer,
 *             upgraded: () => void) => void,
 * }} options  `answer` replies to a request that is no upgrade; `upgrade`
 *   takes an upgrade request and calls `upgraded` once it has completed.
 * @returns {import('node:net').Server} the server to listen with
 */
export function createUpgradeGate({ secureContext, maxPending, maxPendingPerClient, deadlineMs, answer, upgrade }) {
  // An IPv6 /48 holds many subscribers' /64s, or many of one subscriber's.
  const maxPerSite = 2 * maxPendingPerClient;
  const pending = createPendingLedger({ maxInAll: maxPending, maxPerSite, maxPerClient: maxPendingPerClient });
  const entries = new WeakMap(); // a stream handed to HTTP -> its entry

  // The connection is no longer pending: upgraded, closed or past its deadline.
  function release(entry) {
    if (entry.released) return;
    entry.released = true;
    clearTimeout(entry.deadline);
    pending.release(entry);
  }

  // Written at once and then closed, as Node's own HTTP server does with its
  // error replies: the reply is small enough to go straight to the kernel.
  function replyAndClose(entry, text) {
    release(entry);
    entry.stream.write(text);
    entry.stream.destroy();
  }

  // A connection that gave way to a newer one is reset, as one turned away is.
  function reset(entry) {
    release(entry);
    entry.raw.resetAndDestroy();
    entry.stream.destroy();
  }

  const http = createHttpServer();
  http.on('request', (request, response) => {
    const entry = entries.get(request.socket);
    if (entry) entry.answered = true;
    answer(request, response);
  });
  http.on('upgrade', (request, socket, head) => {
    const entry = entries.get(socket);
    if (!entry || entry.released) {
      socket.destroy();
      return;
    }
    entry.answered = true;
    upgrade(request, socket, head, () => release(entry));
  });

  function toHttp(entry) {
    entry.speaksHttp = true;
    entries.set(entry.stream, entry);
    http.emit('connection', entry.stream);
  }

  // Small frames go out at once, as from Node's own HTTP server.
  return createNetServer({ noDelay: true }, (raw) => {
    raw.on('error', () => {});
    const entry = { raw, stream: raw, released: false, speaksHttp: false, answered: false, deadline: null };
    const { admitted, givenUp } =
      raw.remoteAddress === undefined ? { admitted: false } : pending.admit(entry, holderOf(plainAddress(raw.remoteAddress)));
    if (!admitted) {
      raw.resetAndDestroy();
      return;
    }
    if (givenUp) reset(givenUp);
    const stream = secureContext ? new TLSSocket(raw, { isServer: true, secureContext }) : raw;
    entry.stream = stream;
    entry.deadline = setTimeout(() => {
      if (entry.speaksHttp && !entry.answered) replyAndClose(entry, REQUEST_TIMEOUT_REPLY);
      else {
        release(entry);
        stream.destroy();
      }
    }, deadlineMs);
    stream.on('error', () => stream.destroy());
    stream.once('close', () => release(entry));
    // HTTP takes a connection once it has something to read (with TLS, once
    // the handshake is done): one that never sends a byte costs no parser,
    // whatever number of them come and go. What was read first is handed on.
    if (secureContext) stream.once('secure', () => toHttp(entry));
    else
      raw.once('readable', () => {
        toHttp(entry);
        raw.resume();
      });
  });
}
