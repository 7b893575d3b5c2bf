// Members, sign-in codes and bands of the local account and band service,
// kept in one JSON file. Every change is written to a temporary file beside
// it, flushed to disk and renamed over the old one before the caller
// answers, so a reader (or a restart after a kill) sees either the old or
// the new data, never half of it.
//
// Addresses are matched without regard to letter case and surrounding
// blanks; a band's member list keeps each address as its member first gave
// it. Invite codes are stored in capitals and matched without regard to
// letter case.

import { randomInt, randomUUID } from 'node:crypto';
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, unlinkSync, writeSync } from 'node:fs';
import { dirname } from 'node:path';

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

function readData(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return emptyData();
    throw e;
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    // Never start over on top of data we cannot read: the member would lose it.
    throw new Error(`data file ${file} is not valid JSON: ${e.message}`);
  }
  if (!data || typeof data !== 'object' || !Array.isArray(data.bands)) {
    throw new Error(`data file ${file} does not hold account data`);
  }
  return { ...emptyData(), ...data };
}

let tempCounter = 0;

/** Writes the text to the file so that it is replaced whole or not at all. */
export function writeFileAtomically(file, text) {
  const temp = `${file}.tmp-${process.pid}-${tempCounter++}`;
  const fd = openSync(temp, 'w', 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } catch (e) {
    closeSync(fd);
    unlinkSync(temp);
    throw e;
  }
  closeSync(fd);
  renameSync(temp, file);
  // The rename itself lasts only once the directory is on disk.
  const dir = openSync(dirname(file), 'r');
  try {
    fsyncSync(dir);
  } finally {
    closeSync(dir);
  }
}

/**
 * @param {{dataFile: string, now?: () => number}} options
 */
export function openAccountStore({ dataFile, now = Date.now }) {
  mkdirSync(dirname(dataFile), { recursive: true });
  const data = readData(dataFile);

  function save() {
    for (const [key, entry] of Object.entries(data.codes)) {
      if (entry.expiresAt <= now()) delete data.codes[key];
    }
    writeFileAtomically(dataFile, JSON.stringify(data, null, 2) + '\n');
  }

  const isMember = (key) => data.members[key]?.verified === true;
  const findByInvite = (code) => data.bands.find((b) => b.inviteCode === code.trim().toUpperCase());
  const memberOf = (band, key) => band.members.some((m) => addressKey(m) === key);
  const copy = (band) => ({ id: band.id, name: band.name, inviteCode: band.inviteCode, members: [...band.members] });

  function newInviteCode() {
    for (;;) {
      let code = '';
      for (let i = 0; i < 6; i++) code += INVITE_ALPHABET[randomInt(INVITE_ALPHABET.length)];
      if (!findByInvite(code)) return code;
    }
  }

  return {
    /** Gives out a fresh six-digit sign-in code for the address; an older one stops working. */
    issueCode(email) {
      const bad = checkEmail(email);
      if (bad) return { error: bad };
      const code = String(randomInt(1_000_000)).padStart(6, '0');
      data.codes[addressKey(email)] = { code, expiresAt: now() + CODE_LIFETIME_MS, used: false, attempts: 0 };
      save();
      return { code, expiresAt: data.codes[addressKey(email)].expiresAt };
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
        entry.attempts += 1;
        save();
        return { ok: false, error: entry.attempts >= MAX_CODE_ATTEMPTS ? errors.tooManyAttempts : errors.wrongCode };
      }
      entry.used = true;
      data.members[key] = { verified: true, since: new Date(now()).toISOString() };
      save();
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
      data.bands.push(band);
      save();
      return copy(band);
    },

    joinBand(code, email) {
      const bad = checkEmail(email);
      if (bad) return { error: bad };
      if (!isMember(addressKey(email))) return { error: errors.notSignedIn };
      if (typeof code !== 'string' || code.trim() === '') return { error: errors.noInviteCode };
      const band = findByInvite(code);
      if (!band) return { error: errors.unknownInviteCode };
      const alreadyMember = memberOf(band, addressKey(email));
      if (!alreadyMember) {
        band.members.push(email.trim());
        save();
      }
      return { ...copy(band), alreadyMember };
    },

    /** The band with this invite code, for the invite page; null when none. */
    bandByInvite(code) {
      const band = findByInvite(code);
      return band ? copy(band) : null;
    },
  };
}
