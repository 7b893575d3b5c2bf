// The signaling server's command line: where it listens, and its limits.

import { readCommandLine, secondsAsMilliseconds, wholeNumber } from './command-line.mjs';

export const defaultOptions = {
  host: '127.0.0.1',
  port: 0,
  tlsCert: null,
  tlsKey: null,
  events: false,
  maxConnections: 1000,
  maxPerClient: 64,
  // Connections that have not finished their upgrade: a band's members
  // open one each, within a moment of each other.
  maxPending: 64,
  maxPendingPerClient: 8,
  idleTimeoutMs: 90_000,
  joinTimeoutMs: 30_000,
  maxUnsentTotal: 64 * 1024 * 1024,
};

const DAY_SECONDS = 24 * 3600;

/** Reads the arguments; throws an Error with a text for the user on a bad one. */
export function parseArguments(argv) {
  const options = { ...defaultOptions };
  // Seconds may be fractional, so that a test can wait for a short period.
  const readers = {
    '--host': (v) => (options.host = v),
    '--port': (v) => (options.port = wholeNumber('--port', v, 0, 65535)),
    '--tls-cert': (v) => (options.tlsCert = v),
    '--tls-key': (v) => (options.tlsKey = v),
    '--events': () => (options.events = true),
    '--idle-timeout': (v) => (options.idleTimeoutMs = secondsAsMilliseconds('--idle-timeout', v, DAY_SECONDS)),
    '--join-timeout': (v) => (options.joinTimeoutMs = secondsAsMilliseconds('--join-timeout', v, DAY_SECONDS)),
  };
  for (const [name, key] of [
    ['--max-connections', 'maxConnections'],
    ['--max-per-client', 'maxPerClient'],
    ['--max-pending', 'maxPending'],
    ['--max-pending-per-client', 'maxPendingPerClient'],
    ['--max-unsent-total', 'maxUnsentTotal'],
  ]) {
    readers[name] = (v) => (options[key] = wholeNumber(name, v, 1));
  }
  readCommandLine(argv, readers, ['--events']);
  if ((options.tlsCert === null) !== (options.tlsKey === null)) {
    throw new Error('--tls-cert and --tls-key go together');
  }
  return options;
}
