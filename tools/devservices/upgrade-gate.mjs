// The way into the signaling server: every TCP connection from the moment
// it is accepted until its WebSocket upgrade completes (with TLS, its
// handshake first). Until then a connection is "pending".
//
// - Pending connections are bounded: at most `maxPending` in all and at
//   most `maxPendingPerClient` from one client (counted by its limit key,
//   an IPv6 client by its /64). A connection past either is reset at once,
//   before any TLS handshake or request parsing, so that a client holds a
//   few descriptors however often it connects.
// - Which client a connection from the proxy on this machine carries is
//   known only once its request's headers are read (X-Forwarded-For).
//   Until then it counts in all only; then it counts for the client the
//   proxy names, and past that client's bound it is answered 503 and
//   closed. The proxy's connections as such are held by the bound in all.
// - One deadline covers the whole way, from accept until the upgrade
//   completes: past it a connection is closed, with a 408 when it speaks
//   HTTP by then and has not been answered.

import { createServer as createHttpServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { TLSSocket } from 'node:tls';
import { clientOf, isTrustedProxy, limitKeyOf, plainAddress } from './client-address.mjs';

const REQUEST_TIMEOUT_REPLY = 'HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n';
const clientBusyReply = (text) =>
  'HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`;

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
  let pendingInAll = 0;
  const pendingPerClient = new Map(); // limit key -> its pending connections
  const entries = new WeakMap(); // a stream handed to HTTP -> its entry

  const heldBy = (client) => pendingPerClient.get(client) ?? 0;
  function countFor(entry, client) {
    entry.client = client;
    pendingPerClient.set(client, heldBy(client) + 1);
  }

  // The connection is no longer pending: upgraded, closed or past its deadline.
  function release(entry) {
    if (entry.released) return;
    entry.released = true;
    clearTimeout(entry.deadline);
    pendingInAll--;
    if (entry.client === null) return;
    const left = heldBy(entry.client) - 1;
    if (left === 0) pendingPerClient.delete(entry.client);
    else pendingPerClient.set(entry.client, left);
  }

  // Written at once and then closed, as Node's own HTTP server does with its
  // error replies: the reply is small enough to go straight to the kernel.
  function replyAndClose(entry, text) {
    release(entry);
    entry.stream.write(text);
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
    if (entry.client === null) {
      const client = limitKeyOf(clientOf(request));
      if (heldBy(client) >= maxPendingPerClient) {
        replyAndClose(entry, clientBusyReply(`This address has ${maxPendingPerClient} connections opening already. Try again.\n`));
        return;
      }
      countFor(entry, client);
    }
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
    const peer = plainAddress(raw.remoteAddress);
    // From the proxy, the client is known once the headers are read.
    const client = isTrustedProxy(peer) ? null : limitKeyOf(peer);
    if (raw.remoteAddress === undefined || pendingInAll >= maxPending || (client !== null && heldBy(client) >= maxPendingPerClient)) {
      raw.resetAndDestroy();
      return;
    }
    const stream = secureContext ? new TLSSocket(raw, { isServer: true, secureContext }) : raw;
    const entry = { stream, client: null, released: false, speaksHttp: false, answered: false, deadline: null };
    pendingInAll++;
    if (client !== null) countFor(entry, client);
    entry.deadline = setTimeout(() => {
      if (entry.speaksHttp && !entry.answered) replyAndClose(entry, REQUEST_TIMEOUT_REPLY);
      else {
        release(entry);
        stream.destroy();
      }
    }, deadlineMs);
    stream.on('error', () => stream.destroy());
    stream.once('close', () => release(entry));
    if (secureContext) stream.once('secure', () => toHttp(entry));
    else toHttp(entry);
  });
}
