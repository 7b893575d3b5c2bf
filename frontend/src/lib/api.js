// The account and band web service. The e-mail address is the only
// identity in any request: no header, cookie or token is added, so a POST
// body goes as plain text and needs no preflight. Every reply body is read
// as JSON whatever the HTTP status; a request that cannot be made, or whose
// body is not JSON, rejects, and the screen shows its own fixed text. So
// does a request that has not been answered, reply body included, within
// the time limit: the connection is dropped and the member can try again.
import { apiBaseUrl } from './settings.js';

/** How long a request may take, from sending to the end of the reply body. */
export const REQUEST_TIME_LIMIT_MS = 15000;

async function request(path, init = {}) {
  const controller = new AbortController();
  let timer;
  // Aborting drops the connection; the race makes sure the caller is
  // answered at the limit even if an abort is not acted on at once.
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error('No reply within the time limit'));
    }, REQUEST_TIME_LIMIT_MS);
  });
  const exchange = (async () => {
    const response = await fetch(apiBaseUrl + path, { ...init, signal: controller.signal });
    return await response.json();
  })();
  try {
    return await Promise.race([exchange, limit]);
  } finally {
    clearTimeout(timer);
  }
}

const post = (path, body) => request(path, { method: 'POST', body: JSON.stringify(body) });

/** {verified} for the address. */
export const getStatus = (email) => request(`/api/status?email=${encodeURIComponent(email)}`);

/** {ok, error?}: the code as entered. */
export const verifyCode = (email, code) => post('/api/verify', { email, code });

/** The member's bands. */
export const listBands = (email) => request(`/api/bands?email=${encodeURIComponent(email)}`);

/** The new band, or {error}. */
export const createBand = async (name, email) => post('/api/bands', { name: name.trim(), email });

/** The band with alreadyMember, or {error}. The code keeps the letter case typed. */
export const joinBand = async (code, email) => post('/api/bands/join', { code: code.trim(), email });

/** The link that invites others into the band. */
export const inviteLink = (band) => `${apiBaseUrl}/join/${band.inviteCode}`;

/** The reply's error text when it has a non-empty one, else null. */
export function replyError(reply) {
  const error = reply !== null && typeof reply === 'object' ? reply.error : undefined;
  return typeof error === 'string' && error !== '' ? error : null;
}

/** The service confirmed the address: only an explicit true counts. */
export const isVerified = (reply) => reply !== null && typeof reply === 'object' && reply.verified === true;
