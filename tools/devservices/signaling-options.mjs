// The signaling server's command line: where it listens, and its limits.

import { readCommandLine } from './command-line.mjs';

export const defaultOptions = {
  host: '127.0.0.1',
  port: 0,
  tlsCert: null,
  tlsKey: null,
  events: false,
  maxConnections: 1000,
  maxPerClient: 64,
  idleTimeoutSeconds: 90,
  joinTimeoutSeconds: 30,
  maxUnsentTotal: 64 * 1024 * 1024,
};

const wholeNumber = (name, text) => {
  const value = Number(text);
  if (!Number.isInteger(value) || value < 1) throw new Error(`${name} takes a whole number from 1`);
  return value;
};

// Seconds may be fractional, so that a test can wait for a short period.
const seconds = (name, text) => {
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0 || value > 24 * 3600) {
    throw new Error(`${name} takes a number of seconds above 0 and at most a day`);
  }
  return value;
};

/** Reads the arguments; throws an Error with a text for the user on a bad one. */
export function parseArguments(argv) {
  const options = { ...defaultOptions };
  readCommandLine(
    argv,
    {
      '--host': (v) => (options.host = v),
      '--port': (v) => (options.port = Number(v)),
      '--tls-cert': (v) => (options.tlsCert = v),
      '--tls-key': (v) => (options.tlsKey = v),
      '--events': () => (options.events = true),
      '--max-connections': (v) => (options.maxConnections = wholeNumber('--max-connections', v)),
      '--max-per-client': (v) => (options.maxPerClient = wholeNumber('--max-per-client', v)),
      '--max-unsent-total': (v) => (options.maxUnsentTotal = wholeNumber('--max-unsent-total', v)),
      '--idle-timeout': (v) => (options.idleTimeoutSeconds = seconds('--idle-timeout', v)),
      '--join-timeout': (v) => (options.joinTimeoutSeconds = seconds('--join-timeout', v)),
    },
    ['--events'],
  );
  if ((options.tlsCert === null) !== (options.tlsKey === null)) {
    throw new Error('--tls-cert and --tls-key go together');
  }
  return options;
}
