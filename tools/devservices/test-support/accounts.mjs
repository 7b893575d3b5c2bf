// Test support for the account and band service: requests the way the front
// end makes them, a signed-in member, and the service as a process of its
// own. (Kept out of test/, which node --test runs file by file.)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { request as httpRequest } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const serviceScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'account-service.mjs');

/** Temporary folders, removed by removeTempDirs() (call it from an after hook). */
const tempDirs = [];
export const tempDir = () => {
  const dir = mkdtempSync(join(tmpdir(), 'ruvane-accounts-'));
  tempDirs.push(dir);
  return dir;
};
export const removeTempDirs = () => tempDirs.splice(0).forEach((d) => rmSync(d, { recursive: true, force: true }));

/**
 * A request the way the front end makes it: no header added, so a POST body
 * goes as text/plain. `from` sends it from another loopback address (another
 * client), `headers` adds headers. Resolves with {status, headers, body}.
 */
export function call(base, method, path, body, { from, headers = {} } = {}) {
  const text = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = httpRequest(`${base}${path}`, { method, headers, localAddress: from }, (response) => {
      let reply = '';
      response.setEncoding('utf8');
      response.on('data', (c) => (reply += c));
      response.on('end', () => {
        const isJson = /json/.test(response.headers['content-type'] ?? '');
        resolve({ status: response.statusCode, headers: response.headers, body: isJson ? JSON.parse(reply) : reply });
      });
    });
    request.on('error', reject);
    request.end(text);
  });
}

/** Asks the sign-up page for a code: {status, html, code}. */
export async function signupCode(base, email, options = {}) {
  const form = new URLSearchParams({ email }).toString();
  const headers = { 'content-type': 'application/x-www-form-urlencoded', ...options.headers };
  const reply = await call(base, 'POST', '/signup', form, { ...options, headers });
  const code = /data-testid="code">(\d{6})</.exec(reply.body)?.[1];
  return { status: reply.status, html: reply.body, code, headers: reply.headers };
}

/** A member confirmed with a code from the sign-up page. */
export async function signIn(base, email, options = {}) {
  const { code } = await signupCode(base, email, options);
  const reply = await call(base, 'POST', '/api/verify', { email, code }, options);
  assert.deepEqual(reply.body, { ok: true });
}

export function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
}

const running = new Set();

/** Kills every service a test started and left running (call it from an after hook). */
export async function stopServices() {
  await Promise.all([...running].map((service) => service.stop()));
}

/**
 * The service as ./ruvane run and the browser tests start it. `ready`
 * resolves with {url, port} once it prints its address; `exited` with
 * {code, signal, stderr}.
 */
export function startService(dataFile, { port = 0, args = [] } = {}) {
  const child = spawn(process.execPath, [serviceScript, '--port', String(port), '--data', dataFile, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/([\d.]+):(\d+))\n/.exec(out);
      if (m) resolve({ url: m[1], host: m[2], port: Number(m[3]) });
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}: ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return exited;
  };
  const service = { child, ready, exited, stop, stderr: () => stderr };
  running.add(service);
  exited.then(() => running.delete(service));
  return service;
}
