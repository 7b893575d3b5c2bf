// Members, sign-in codes and bands of the local account and band service,
// kept in one JSON file (data-file.mjs). Every change is made on a copy of
// the data, written to disk, and only then taken as the service's state:
// a change that could not be saved throws a SaveError and leaves no trace,
// neither in memory nor on disk.
//
// Addresses are matched without regard to letter case and surrounding
// blanks; a band's member list keeps each address as its member first gave
// it. Invite codes are stored in capitals and matched without regard to
// letter case.

import { randomInt, randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { readDataFile, removeStaleTempFiles, writeFailureReason, writeFileAtomically } from './data-file.mjs';

export const CODE_LIFETIME_MS = 10 * 60 * 1000;
export const MAX_CODE_ATTEMPTS = 5;
export const MAX_NAME_LENGTH = 100;
export const MAX_EMAIL_LENGTH = 254;

// No 0/O, 1/I/L: codes are read aloud and typed by hand.
const INVITE_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';

export const errors = {
  noEmail: 'An e-mail address is required.',
  badEmail: 'That does not look like an e-mail address.',
  noCode: 'Enter the 6-digit code from the sign-up page.',
  noCodeIssued: 'No code was given out for this address. Get one from the sign-up page.',
  wrongCode: 'Wrong code. Check it or get a new one from the sign-up page.',
  usedCode: 'This code was already used. Get a new one from the sign-up page.',
  expiredCode: 'This code has expired. Get a new one from the sign-up page.',
  tooManyAttempts: 'Too many wrong codes. Get a new one from the sign-up page.',
  notSignedIn: 'Sign in first.',
  blankName: 'Enter a band name.',
  longName: `A band name has at most ${MAX_NAME_LENGTH} characters.`,
  noInviteCode: 'Enter an invite code.',
  unknownInviteCode: 'No band has this invite code.',
};

const emptyData = () => ({ members: {}, codes: {}, bands: [] });

/** The key under which an address is known: trimmed, in small letters. */
export const addressKey = (email) => email.trim().toLowerCase();

/** A text that can be an address: something@something, no blanks inside. */
export function checkEmail(email) {
  if (typeof email !== 'string' || email.trim() === '') return errors.noEmail;
  const e = email.trim();
  if (e.length > MAX_EMAIL_LENGTH || !/^[^\s@]+@[^\s@]+$/.test(e)) return errors.badEmail;
  return null;
}

/** A change that could not be written to disk; nothing of it was kept. */
export class SaveError extends Error {
  constructor(cause) {
    super(`The change was not saved (${writeFailureReason(cause)}). Nothing was changed; try again later.`);
    this.cause = cause;
  }
}

/**
 * @param {{dataFile: string, now?: () => number, log?: (line: string) => void}} options
 */
export function openAccountStore({ dataFile, now = Date.now, log = (line) => process.stderr.write(`${line}\n`) }) {
  mkdirSync(dirname(dataFile), { recursive: true });
  const { removed, failed } = removeStaleTempFiles(dataFile);
  if (removed.length > 0) log(`removed ${removed.length} temporary file(s) left by an earlier run`);
  if (failed.length > 0) log(`could not remove the temporary file(s) ${failed.join(', ')}`);
  let data = readDataFile(dataFile) ?? emptyData();

  /**
   * Runs `change` on a copy of the data, saves the copy and only then makes
   * it the data; returns what `change` returned. Throws SaveError when the
   * copy could not be saved.
   */
  function update(change) {
    const next = structuredClone(data);
    const result = change(next);
    for (const [key, entry] of Object.entries(next.codes)) {
      if (entry.expiresAt <= now()) delete next.codes[key];
    }
    try {
      writeFileAtomically(dataFile, JSON.stringify(next, null, 2) + '\n', {
        onDirectorySyncError: (e) => log(`could not flush the folder of ${dataFile}: ${e.message}`),
      });
    } catch (e) {
      log(`could not save ${dataFile}: ${e.message}`);
      throw new SaveError(e);
    }
    data = next;
    return result;
  }

  const isMember = (key) => data.members[key]?.verified === true;
  const findByInvite = (bands, code) => bands.find((b) => b.inviteCode === code.trim().toUpperCase());
  const memberOf = (band, key) => band.members.some((m) => addressKey(m) === key);
  const copy = (band) => ({ id: band.id, name: band.name, inviteCode: band.inviteCode, members: [...band.members] });

  function newInviteCode() {
    for (;;) {
      let code = '';
      for (let i = 0; i < 6; i++) code += INVITE_ALPHABET[randomInt(INVITE_ALPHABET.length)];
      if (!findByInvite(data.bands, code)) return code;
    }
  }

  return {
    /** Gives out a fresh six-digit sign-in code for the address; an older one stops working. */
    issueCode(email) {
      const bad = checkEmail(email);
      if (bad) return { error: bad };
      const code = String(randomInt(1_000_000)).padStart(6, '0');
      const entry = { code, expiresAt: now() + CODE_LIFETIME_MS, used: false, attempts: 0 };
      update((next) => {
        next.codes[addressKey(email)] = entry;
      });
      return { code: entry.code, expiresAt: entry.expiresAt };
    },

    status(email) {
      return { verified: typeof email === 'string' && isMember(addressKey(email)) };
    },

    /** Checks a sign-in code; a right one confirms the address and is used up. */
    verify(email, code) {
      const bad = checkEmail(email);
      if (bad) return { ok: false, error: bad };
      if (typeof code !== 'string' || code.trim() === '') return { ok: false, error: errors.noCode };
      const key = addressKey(email);
      const entry = data.codes[key];
      if (!entry) return { ok: false, error: errors.noCodeIssued };
      if (entry.used) return { ok: false, error: errors.usedCode };
      if (entry.expiresAt <= now()) return { ok: false, error: errors.expiredCode };
      if (entry.attempts >= MAX_CODE_ATTEMPTS) return { ok: false, error: errors.tooManyAttempts };
      if (code.trim() !== entry.code) {
        const attempts = update((next) => (next.codes[key].attempts += 1));
        return { ok: false, error: attempts >= MAX_CODE_ATTEMPTS ? errors.tooManyAttempts : errors.wrongCode };
      }
      update((next) => {
        next.codes[key].used = true;
        next.members[key] = { verified: true, since: new Date(now()).toISOString() };
      });
      return { ok: true };
    },

    /** The bands the member belongs to, in the order they were made. */
    listBands(email) {
      const bad = checkEmail(email);
      if (bad) return { error: bad };
      const key = addressKey(email);
      return data.bands.filter((b) => memberOf(b, key)).map(copy);
    },

    createBand(name, email) {
      const bad = checkEmail(email);
      if (bad) return { error: bad };
      if (!isMember(addressKey(email))) return { error: errors.notSignedIn };
      if (typeof name !== 'string' || name.trim() === '') return { error: errors.blankName };
      if (name.trim().length > MAX_NAME_LENGTH) return { error: errors.longName };
      const band = { id: randomUUID(), name: name.trim(), inviteCode: newInviteCode(), members: [email.trim()] };
      update((next) => next.bands.push(band));
      return copy(band);
    },

    joinBand(code, email) {
      const bad = checkEmail(email);
      if (bad) return { error: bad };
      if (!isMember(addressKey(email))) return { error: errors.notSignedIn };
      if (typeof code !== 'string' || code.trim() === '') return { error: errors.noInviteCode };
      const found = findByInvite(data.bands, code);
      if (!found) return { error: errors.unknownInviteCode };
      const alreadyMember = memberOf(found, addressKey(email));
      const band = alreadyMember
        ? found
        : update((next) => {
            const saved = next.bands.find((b) => b.id === found.id);
            saved.members.push(email.trim());
            return saved;
          });
      return { ...copy(band), alreadyMember };
    },

    /** The band with this invite code, for the invite page; null when none. */
    bandByInvite(code) {
      const band = typeof code === 'string' ? findByInvite(data.bands, code) : undefined;
      return band ? copy(band) : null;
    },
  };
}
