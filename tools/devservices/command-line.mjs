// Reading a local service's command line: "--name value" pairs and bare
// flags, each handed to the service's own reader for that name.

/**
 * Calls `readers[name](value)` for every "--name value" on the line; a
 * reader listed in `flags` is called with no value. Throws an Error with a
 * text for the user on an unknown name or a missing value (and passes on a
 * reader's own).
 * @param {string[]} argv
 * @param {Record<string, (value?: string) => void>} readers
 * @param {string[]} [flags]
 */
export function readCommandLine(argv, readers, flags = []) {
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    if (!Object.hasOwn(readers, name)) throw new Error(`unknown argument ${name}`);
    if (flags.includes(name)) {
      readers[name]();
      continue;
    }
    if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
    readers[name](argv[++i]);
  }
}

/**
 * A whole number from `min` to `max` (at most Number.MAX_SAFE_INTEGER);
 * throws an Error with a text for the user otherwise.
 */
export function wholeNumber(name, text, min, max = Number.MAX_SAFE_INTEGER) {
  const value = Number(text);
  if (text.trim() === '' || !Number.isInteger(value) || value < min || value > max) {
    const range = max === Number.MAX_SAFE_INTEGER ? `from ${min}` : `from ${min} to ${max}`;
    throw new Error(`${name} takes a whole number ${range}`);
  }
  return value;
}

/**
 * A number of seconds, fractions allowed, from 0.001 to `maxSeconds`, as
 * whole milliseconds (rounded): the services' timers and Node's take whole
 * milliseconds. Throws an Error with a text for the user otherwise.
 */
export function secondsAsMilliseconds(name, text, maxSeconds) {
  const ms = Math.round(Number(text) * 1000);
  if (text.trim() === '' || !Number.isFinite(ms) || ms < 1 || ms > maxSeconds * 1000) {
    throw new Error(`${name} takes a number of seconds from 0.001 to ${maxSeconds}`);
  }
  return ms;
}
