// Who is on the other end of a request or a WebSocket upgrade, for the
// per-client limits of the local services.
//
// The client is the connection's address. For a connection from the
// reverse proxy on this machine (from 127.0.0.1 or ::1, where a proxy's
// connections to a service on loopback come from) it is the last address of
// the request's X-Forwarded-For header, when that is an address: the proxy
// appends the address it saw, so the last entry is the one no client can
// forge. A header from any other address is ignored, and so each other
// address, the rest of 127.0.0.0/8 included, is a client of its own.

import { isIP } from 'node:net';

export const plainAddress = (address) => (address ?? '').replace(/^::ffff:(?=\d+\.)/, '');

/** Whether a connection from this address (as plainAddress gives it) comes from the proxy, whose X-Forwarded-For is believed. */
export const isTrustedProxy = (address) => address === '127.0.0.1' || address === '::1';

/** The client's address for an incoming request (an http.IncomingMessage). */
export function clientOf(request) {
  const peer = plainAddress(request.socket.remoteAddress);
  const forwarded = request.headers['x-forwarded-for'];
  if (isTrustedProxy(peer) && typeof forwarded === 'string') {
    const last = plainAddress(forwarded.split(',').at(-1).trim());
    if (isIP(last)) return last;
  }
  return peer;
}

/**
 * The key a client is counted under for the limits: an IPv4 address as it
 * stands, an IPv6 address by its /64 network ("2001:db8:0:1::/64"), since
 * one subscriber usually holds a whole /64 and could otherwise count as
 * countless clients. An IPv4 address written as IPv6 (::ffff:a.b.c.d) is
 * the IPv4 client it names, not one /64 shared by every IPv4 client.
 */
export function limitKeyOf(address) {
  if (isIP(address) !== 6) return address;
  const groups = ipv6Groups(address.replace(/%.*$/, ''));
  if (groups.slice(0, 5).every((g) => g === 0) && groups[5] === 0xffff) {
    return [groups[6] >> 8, groups[6] & 0xff, groups[7] >> 8, groups[7] & 0xff].join('.');
  }
  return `${groups.slice(0, 4).map((g) => g.toString(16)).join(':')}::/64`;
}

/**
 * The site a client's key lies in: an IPv6 client's /48 network
 * ("2001:db8:1::/48"), where one subscriber or one organisation may hold
 * many /64s; an IPv4 client is a site of its own.
 */
export function siteKeyOf(address) {
  const client = limitKeyOf(address);
  if (!client.endsWith('::/64')) return client;
  return `${client.split(':').slice(0, 3).join(':')}::/48`;
}

/** The proxy on this machine as the holder of connections whose client it has not named yet. */
export const PROXY_HOLDER = Object.freeze({ site: 'the proxy', client: 'the proxy', bounded: false });

/**
 * Whom a connection from this address (as plainAddress gives it) is counted
 * for before its request has been read: its client's /64 or IPv4 address
 * within its site, or the proxy.
 */
export const holderOf = (address) =>
  isTrustedProxy(address) ? PROXY_HOLDER : { site: siteKeyOf(address), client: limitKeyOf(address), bounded: true };

// The eight 16-bit groups of a valid IPv6 address (an embedded IPv4 tail
// included).
function ipv6Groups(address) {
  let text = address;
  const v4 = text.match(/(\d+)\.(\d+)\.(\d+)\.(\d+)$/);
  if (v4) {
    const [a, b, c, d] = v4.slice(1).map(Number);
    text = `${text.slice(0, v4.index)}${((a << 8) | b).toString(16)}:${((c << 8) | d).toString(16)}`;
  }
  const [head, tail] = text.includes('::') ? text.split('::') : [text, null];
  const parse = (part) => (part ? part.split(':').map((g) => parseInt(g, 16)) : []);
  const front = parse(head);
  if (tail === null) return front;
  const back = parse(tail);
  return [...front, ...new Array(8 - front.length - back.length).fill(0), ...back];
}
