// The account service's data file on disk: written so that it is replaced
// whole or not at all, checked for its shape when read, and cleared of the
// temporary files that a killed service left beside it.

import { closeSync, fsyncSync, openSync, readdirSync, readFileSync, renameSync, unlinkSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

let tempCounter = 0;
const tempPrefix = (file) => `${basename(file)}.tmp-`;

/**
 * Writes the text to the file so that it is replaced whole or not at all:
 * every byte goes to a temporary file beside it (a short write is carried
 * on, a failed one throws), the temporary file is flushed to disk, then
 * renamed over the file. On any failure before the rename the old file is
 * untouched and the temporary file is removed.
 *
 * The rename itself lasts only once the directory is on disk, so the
 * directory is flushed too; that happens after the new data is already in
 * place, so a failure there is reported to `onDirectorySyncError` and does
 * not undo the write.
 */
export function writeFileAtomically(file, text, { onDirectorySyncError = () => {} } = {}) {
  const temp = `${file}.tmp-${process.pid}-${tempCounter++}`;
  const bytes = Buffer.from(text, 'utf8');
  let fd = openSync(temp, 'w', 0o600);
  try {
    let written = 0;
    while (written < bytes.length) {
      const n = writeSync(fd, bytes, written, bytes.length - written);
      if (n <= 0) throw Object.assign(new Error('no byte could be written'), { code: 'ENOSPC' });
      written += n;
    }
    fsyncSync(fd);
    const open = fd;
    fd = null;
    closeSync(open);
    renameSync(temp, file);
  } catch (e) {
    if (fd !== null) {
      try {
        closeSync(fd);
      } catch {
        // already failing; the first error is the one that counts
      }
    }
    try {
      unlinkSync(temp);
    } catch {
      // gone already, or the folder refuses even that
    }
    throw e;
  }
  try {
    const dir = openSync(dirname(file), 'r');
    try {
      fsyncSync(dir);
    } finally {
      closeSync(dir);
    }
  } catch (e) {
    onDirectorySyncError(e);
  }
}

/**
 * Removes the temporary files of earlier runs (a service killed in the middle
 * of a write leaves one). Returns the names removed; a file that cannot be
 * removed is left and named in `failed`.
 */
export function removeStaleTempFiles(file) {
  const removed = [];
  const failed = [];
  let names;
  try {
    names = readdirSync(dirname(file));
  } catch {
    return { removed, failed };
  }
  for (const name of names.filter((n) => n.startsWith(tempPrefix(file)))) {
    try {
      unlinkSync(join(dirname(file), name));
      removed.push(name);
    } catch (e) {
      if (e.code !== 'ENOENT') failed.push(name);
    }
  }
  return { removed, failed };
}

/** A short reason for a failed write, for the member's error text. */
export function writeFailureReason(e) {
  switch (e?.code) {
    case 'ENOSPC':
    case 'EDQUOT':
      return 'the disk is full';
    case 'EROFS':
      return 'the data folder is read-only';
    case 'EACCES':
    case 'EPERM':
      return 'the data folder may not be written';
    default:
      return e?.code ? `the disk reported ${e.code}` : 'the data could not be written';
  }
}

const describe = (value) => {
  if (value === undefined) return 'missing';
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a list';
  if (typeof value === 'object') return 'an object';
  return `a ${typeof value}`;
};
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Reads the data file: null when there is none yet, else its content, which
 * must have the shape the service writes:
 *   {members: {KEY: {verified, since?}}, codes: {KEY: {code, expiresAt, used, attempts}},
 *    bands: [{id, name, inviteCode, members: [address]}]}
 * Anything else throws an error that names the file and the first field found
 * wrong: the service never starts over on top of data it cannot use.
 */
export function readDataFile(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    throw new Error(`data file ${file} is not valid JSON: ${e.message}`);
  }
  const wrong = shapeError(data);
  if (wrong) throw new Error(`data file ${file} does not hold account data: ${wrong}`);
  return data;
}

function shapeError(data) {
  const expect = (value, field, what, ok) => (ok(value) ? null : `field ${field} must be ${what}, found ${describe(value)}`);
  const text = (value, field) => expect(value, field, 'a text', (v) => typeof v === 'string');
  const key = (name) => JSON.stringify(name);

  if (!isRecord(data)) return `the file must hold an object, found ${describe(data)}`;
  for (const name of ['members', 'codes']) {
    const wrong = expect(data[name], name, 'an object', isRecord);
    if (wrong) return wrong;
  }
  const wrongBands = expect(data.bands, 'bands', 'a list', Array.isArray);
  if (wrongBands) return wrongBands;

  for (const [address, member] of Object.entries(data.members)) {
    const field = `members[${key(address)}]`;
    const wrong =
      expect(member, field, 'an object', isRecord) ??
      expect(member.verified, `${field}.verified`, 'true or false', (v) => typeof v === 'boolean') ??
      (member.since === undefined ? null : text(member.since, `${field}.since`));
    if (wrong) return wrong;
  }
  for (const [address, entry] of Object.entries(data.codes)) {
    const field = `codes[${key(address)}]`;
    const wrong =
      expect(entry, field, 'an object', isRecord) ??
      text(entry.code, `${field}.code`) ??
      expect(entry.expiresAt, `${field}.expiresAt`, 'a number', Number.isFinite) ??
      expect(entry.used, `${field}.used`, 'true or false', (v) => typeof v === 'boolean') ??
      expect(entry.attempts, `${field}.attempts`, 'a whole number', (v) => Number.isInteger(v) && v >= 0);
    if (wrong) return wrong;
  }
  for (const [i, band] of data.bands.entries()) {
    const field = `bands[${i}]`;
    const wrong =
      expect(band, field, 'an object', isRecord) ??
      text(band.id, `${field}.id`) ??
      text(band.name, `${field}.name`) ??
      text(band.inviteCode, `${field}.inviteCode`) ??
      expect(band.members, `${field}.members`, 'a list', Array.isArray) ??
      band.members.map((m, j) => text(m, `${field}.members[${j}]`)).find((w) => w !== null) ??
      null;
    if (wrong) return wrong;
  }
  return null;
}
