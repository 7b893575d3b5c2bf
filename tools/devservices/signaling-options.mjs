// The signaling server's command line: where it listens, and its limits.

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
    else if (name === '--max-connections') options.maxConnections = wholeNumber(name, value());
    else if (name === '--max-per-client') options.maxPerClient = wholeNumber(name, value());
    else if (name === '--max-unsent-total') options.maxUnsentTotal = wholeNumber(name, value());
    else if (name === '--idle-timeout') options.idleTimeoutSeconds = seconds(name, value());
    else if (name === '--join-timeout') options.joinTimeoutSeconds = seconds(name, value());
    else throw new Error(`unknown argument ${name}`);
  }
  if ((options.tlsCert === null) !== (options.tlsKey === null)) {
    throw new Error('--tls-cert and --tls-key go together');
  }
  return options;
}
