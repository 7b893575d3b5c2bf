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
