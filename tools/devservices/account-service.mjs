#!/usr/bin/env node
// Ruvane's account and band service for tests, local use and a band's own
// host.
//
//   node account-service.mjs [--host 127.0.0.1] [--port 8787] [--data FILE]
//                            [--code-limit 10] [--code-window 60]
//
// Listens on the given host, 127.0.0.1 unless told otherwise (port 0 picks a
// free port), and prints "listening on http://HOST:PORT" once ready. The
// data file defaults to $XDG_DATA_HOME/ruvane-devservices/accounts.json.
//
// The requests the front end makes (every reply is JSON, and carries
// Access-Control-Allow-Origin: *):
//   GET  /api/status?email=E        {verified}
//   POST /api/verify {email, code}  {ok, error?}
//   GET  /api/bands?email=E         [Band] of the member
//   POST /api/bands {name, email}   Band, or {error}
//   POST /api/bands/join {code, email}  Band with alreadyMember, or {error}
// A Band is {id, name, inviteCode, members}. Request bodies are JSON
// whatever their content type says.
//
// Pages for people:
//   GET /signup, POST /signup (form field email)  gives out a six-digit
//                                                 sign-in code for the address
//   GET /join/CODE                                the page an invite link opens
//
// Guessing is slowed down: wrong sign-in codes, wrong invite codes and codes
// asked for on the sign-up page are each counted per address and per client,
// and past --code-limit within --code-window seconds the answer is 429, with
// Retry-After, until the window has moved on. Wrong codes on the invite page
// count with those sent to join, and a client past that limit gets 429 there
// for any code, a right one too: otherwise the page would tell it which code
// is right. The client is the connection's address; for a connection from
// the reverse proxy on this machine (from 127.0.0.1 or ::1) it is the last
// address of its X-Forwarded-For header, when it has one. An IPv6 client is
// counted by its /64, which one subscriber usually holds whole. A client
// being told to wait stays counted however many other clients come.
//
// A change that cannot be written to disk (a full disk, a read-only folder)
// is answered 503 and is not made.
//
// The e-mail address is the only identity in every request: whoever knows
// an address can list and join bands as that member.

import { createServer } from 'node:http';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { addressKey, errors, openAccountStore, SaveError } from './account-store.mjs';
import { createAttemptLimiter } from './attempt-limiter.mjs';
import { clientOf, limitKeyOf } from './client-address.mjs';
import { readCommandLine, wholeNumber } from './command-line.mjs';

export const MAX_BODY_BYTES = 16 * 1024;

class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const declared = Number(request.headers['content-length']);
    if (declared > MAX_BODY_BYTES) {
      reject(new RequestError(413, 'Request body too large.'));
      return;
    }
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new RequestError(413, 'Request body too large.'));
        request.pause();
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

async function readJsonObject(request) {
  const text = await readBody(request);
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new RequestError(400, 'The request body is not valid JSON.');
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new RequestError(400, 'The request body must be a JSON object.');
  }
  return value;
}

const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

const page = (title, body) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>${escapeHtml(title)}</title>
<style>
  body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif; background: #0a0a0a; color: #e0e0e0;
         max-width: 420px; margin: 64px auto; padding: 0 16px; text-align: center; }
  input, button { font: inherit; padding: 12px 16px; border-radius: 10px; }
  input { background: #1a1a1a; color: #fff; border: 1px solid #333; width: 100%; box-sizing: border-box; margin-bottom: 12px; }
  button { background: #e53e3e; color: #fff; border: 0; font-weight: bold; cursor: pointer; }
  .code { font-family: monospace; font-size: 2.5rem; letter-spacing: 8px; color: #68d391; }
  .error { color: #fc8181; }
  p { color: #a0aec0; }
  a { color: #63b3ed; }
</style></head>
<body>${body}</body></html>
`;

const signupForm = (error = '') => `<h1>Ruvane sign-up</h1>
<p>Enter your e-mail address to get a sign-in code.</p>
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/signup">
  <input type="email" name="email" placeholder="Your email" aria-label="Email" required autocomplete="email">
  <button type="submit">Get my code</button>
</form>`;

const codeShown = (email, code) => `<h1>Your sign-in code</h1>
<p>for <strong>${escapeHtml(email)}</strong></p>
<p class="code" data-testid="code">${code}</p>
<p>Enter it in Ruvane within 10 minutes. It works once.</p>
<p><a href="/signup">Get a code for another address</a></p>`;

const invitePage = (band) => `<h1>Join ${escapeHtml(band.name)} on Ruvane</h1>
<p>Open Ruvane, sign in, and enter this invite code under "Your Bands":</p>
<p class="code" data-testid="invite-code">${escapeHtml(band.inviteCode)}</p>`;

const unknownInvitePage = `<h1>Invite not found</h1><p>No band has this invite code. Ask for a new invite link.</p>`;

const limitPage = (text) => `<h1>Too many tries</h1>
<p class="error" role="alert">${escapeHtml(text)}</p>`;

const seconds = (ms) => {
  const n = Math.max(1, Math.ceil(ms / 1000));
  return n === 1 ? '1 second' : `${n} seconds`;
};

export const limitErrors = {
  signIn: (wait) => `Too many wrong codes. Try again in ${seconds(wait)}.`,
  invite: (wait) => `Too many wrong invite codes. Try again in ${seconds(wait)}.`,
  signUp: (wait) => `Too many codes asked for. Try again in ${seconds(wait)}.`,
};

/**
 * The HTTP side of the service, over an account store.
 * @param {{dataFile: string, now?: () => number, codeLimit?: number, codeWindowMs?: number,
 *          log?: (line: string) => void}} options
 */
export function createAccountService({ codeLimit = 10, codeWindowMs = 60_000, ...options }) {
  const store = openAccountStore(options);
  const limiter = () => createAttemptLimiter({ limit: codeLimit, windowMs: codeWindowMs, now: options.now });
  const wrongSignInCodes = limiter();
  const wrongInviteCodes = limiter();
  const codesGivenOut = limiter();
  // Failures that come from trying a code, as opposed to a request that named no code at all.
  const signInGuesses = new Set([errors.noCodeIssued, errors.wrongCode, errors.usedCode, errors.expiredCode, errors.tooManyAttempts]);

  function send(response, status, type, body, headers = {}) {
    response.writeHead(status, {
      'Content-Type': type,
      'Access-Control-Allow-Origin': '*',
      'Cache-Control': 'no-store',
      ...headers,
    });
    response.end(body);
  }
  const sendJson = (response, value, status = 200, headers) =>
    send(response, status, 'application/json; charset=utf-8', JSON.stringify(value), headers);
  const sendHtml = (response, html, status = 200, headers) => send(response, status, 'text/html; charset=utf-8', html, headers);
  const retryAfter = (wait) => ({ 'Retry-After': String(Math.max(1, Math.ceil(wait / 1000))) });
  // Failures of a request the store refused still read as JSON with an error text.
  const statusOf = (reply) => (reply && reply.error ? 400 : 200);
  const clientKey = (request) => `client ${limitKeyOf(clientOf(request))}`;
  const limitKeys = (request, email) => [
    clientKey(request),
    ...(typeof email === 'string' && email.trim() !== '' ? [`address ${addressKey(email)}`] : []),
  ];

  async function route(request, response) {
    let url;
    try {
      url = new URL(request.url, 'http://localhost');
    } catch {
      throw new RequestError(400, 'Bad request.');
    }
    const route = `${request.method} ${url.pathname}`;
    const query = (name) => url.searchParams.get(name) ?? undefined;

    if (request.method === 'OPTIONS') {
      response.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Methods': 'GET, POST',
        'Access-Control-Allow-Headers': 'Content-Type',
      });
      response.end();
      return;
    }

    switch (route) {
      case 'GET /api/status':
        return sendJson(response, store.status(query('email')));
      case 'POST /api/verify': {
        const { email, code } = await readJsonObject(request);
        const keys = limitKeys(request, email);
        const wait = wrongSignInCodes.waitFor(...keys);
        if (wait > 0) return sendJson(response, { ok: false, error: limitErrors.signIn(wait) }, 429, retryAfter(wait));
        const reply = store.verify(email, code);
        if (signInGuesses.has(reply.error)) wrongSignInCodes.count(...keys);
        return sendJson(response, reply, reply.ok ? 200 : 400);
      }
      case 'GET /api/bands': {
        const reply = store.listBands(query('email'));
        return sendJson(response, reply, statusOf(reply));
      }
      case 'POST /api/bands': {
        const { name, email } = await readJsonObject(request);
        const reply = store.createBand(name, email);
        return sendJson(response, reply, reply.error ? 400 : 201);
      }
      case 'POST /api/bands/join': {
        const { code, email } = await readJsonObject(request);
        const keys = limitKeys(request, email);
        const wait = wrongInviteCodes.waitFor(...keys);
        if (wait > 0) return sendJson(response, { error: limitErrors.invite(wait) }, 429, retryAfter(wait));
        const reply = store.joinBand(code, email);
        if (reply.error === errors.unknownInviteCode) {
          wrongInviteCodes.count(...keys);
          return sendJson(response, reply, 404);
        }
        return sendJson(response, reply, reply.error ? 400 : 200);
      }
      case 'GET /signup':
        return sendHtml(response, page('Ruvane sign-up', signupForm()));
      case 'POST /signup': {
        const email = new URLSearchParams(await readBody(request)).get('email') ?? '';
        const keys = limitKeys(request, email);
        const wait = codesGivenOut.waitFor(...keys);
        if (wait > 0) return sendHtml(response, page('Ruvane sign-up', signupForm(limitErrors.signUp(wait))), 429, retryAfter(wait));
        let reply;
        try {
          reply = store.issueCode(email);
        } catch (e) {
          if (!(e instanceof SaveError)) throw e;
          return sendHtml(response, page('Ruvane sign-up', signupForm(e.message)), 503);
        }
        if (reply.error) return sendHtml(response, page('Ruvane sign-up', signupForm(reply.error)), 400);
        codesGivenOut.count(...keys);
        return sendHtml(response, page('Your Ruvane sign-in code', codeShown(email.trim(), reply.code)));
      }
    }
    if (request.method === 'GET' && url.pathname.startsWith('/join/')) {
      let code;
      try {
        code = decodeURIComponent(url.pathname.slice('/join/'.length));
      } catch {
        code = '';
      }
      // Wrong codes here count with those sent to join: a client past the
      // limit waits whatever code it asks for, so the page tells it nothing.
      const key = clientKey(request);
      const wait = wrongInviteCodes.waitFor(key);
      if (wait > 0) return sendHtml(response, page('Too many tries', limitPage(limitErrors.invite(wait))), 429, retryAfter(wait));
      const band = store.bandByInvite(code);
      if (band) return sendHtml(response, page(`Join ${band.name}`, invitePage(band)));
      if (code.trim() !== '') wrongInviteCodes.count(key);
      return sendHtml(response, page('Invite not found', unknownInvitePage), 404);
    }
    if (url.pathname.startsWith('/api/')) return sendJson(response, { error: 'Not found.' }, 404);
    return sendHtml(response, page('Not found', '<h1>Not found</h1>'), 404);
  }

  // A request has 10 s for its headers and its body. Node looks for
  // requests past their time every connectionsCheckingInterval (30 s unless
  // set), so that sets how late the time-out strikes.
  const timeouts = { requestTimeout: 10_000, headersTimeout: 10_000, connectionsCheckingInterval: 2_500 };
  const server = createServer(timeouts, (request, response) => {
    route(request, response).catch((e) => {
      if (response.headersSent) return response.destroy();
      let status = 500;
      let message = 'The service failed to answer.';
      if (e instanceof RequestError || e instanceof SaveError) {
        status = e instanceof SaveError ? 503 : e.status;
        message = e.message;
      } else {
        process.stderr.write(`account-service: ${request.method} request failed: ${e?.message ?? e}\n`);
      }
      // A refused body is not read further; the connection closes after the reply.
      if (status === 413) response.setHeader('Connection', 'close');
      sendJson(response, { error: message }, status);
    });
  });
  return server;
}

function parseArguments(argv) {
  const dataHome = process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share');
  const options = {
    host: '127.0.0.1',
    port: 8787,
    dataFile: join(dataHome, 'ruvane-devservices', 'accounts.json'),
    codeLimit: 10,
    codeWindowMs: 60_000,
  };
  readCommandLine(argv, {
    '--host': (v) => (options.host = v),
    '--port': (v) => (options.port = wholeNumber('--port', v, 0, 65535)),
    '--data': (v) => (options.dataFile = v),
    '--code-limit': (v) => (options.codeLimit = wholeNumber('--code-limit', v, 1, 1_000_000)),
    '--code-window': (v) => (options.codeWindowMs = wholeNumber('--code-window', v, 1, 86_400) * 1000),
  });
  return options;
}

function main() {
  let options;
  let server;
  try {
    options = parseArguments(process.argv.slice(2));
    const { dataFile, codeLimit, codeWindowMs } = options;
    server = createAccountService({ dataFile, codeLimit, codeWindowMs });
  } catch (e) {
    process.stderr.write(`account-service: ${e.message}\n`);
    process.exit(2);
  }
  server.on('error', (e) => {
    process.stderr.write(`account-service: ${e.message}\n`);
    process.exit(1);
  });
  server.listen(options.port, options.host, () => {
    const { address, port } = server.address();
    const host = address.includes(':') ? `[${address}]` : address;
    process.stdout.write(`listening on http://${host}:${port}\n`);
  });
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
