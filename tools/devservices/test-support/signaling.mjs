// Test support for the signaling server: the server as a process of its
// own, a member's WebSocket connection, a band that must still be served,
// raw TCP exchanges and a throwaway TLS certificate. (Kept out of test/,
// which node --test runs file by file.)

import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const serverScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'signaling-server.mjs');
export const DEADLINE_MS = 20_000;

/**
 * The server on a free port of 127.0.0.1 (or of --host). With
 * `descriptorLimit` it runs under that limit of open files, soft and hard,
 * as a service usually does; with `prefix` (e.g. ["ip", "netns", "exec",
 * NAME]) through that command, which must exec it, so that the process
 * seen is the server's.
 */
export function startServer(args = [], { descriptorLimit, prefix = [] } = {}) {
  const server = [process.execPath, serverScript, '--port', '0', ...args];
  const limited = descriptorLimit ? ['sh', '-c', `ulimit -n ${descriptorLimit} && exec "$@"`, 'sh', ...server] : server;
  const command = [...prefix, ...limited];
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (wss?:\/\/\S+)\n/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`signaling server exited with ${code}: ${stderr}`)));
  });
  return {
    child,
    ready,
    exited,
    stderr: () => stderr,
    /** The server process's open file descriptors. */
    openDescriptors: () => readdirSync(`/proc/${child.pid}/fd`).length,
    /** Resident memory of the server process, in bytes. */
    rss: () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) * 1024,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** A member's connection that keeps every message it receives, in order. */
export class Client {
  /** `options` go to the WebSocket: headers, autoPong, localAddress. */
  static async open(url, options = {}) {
    const client = new Client(new WebSocket(url, options));
    await new Promise((resolve, reject) => {
      client.socket.once('open', resolve);
      client.socket.once('error', reject);
    });
    return client;
  }

  constructor(socket) {
    this.socket = socket;
    this.messages = [];
    this.received = 0; // every message, kept or not
    this.keep = () => true; // which messages to keep; a flood keeps few
    this.waiters = [];
    this.closed = new Promise((resolve) => socket.on('close', (code) => resolve(code)));
    socket.on('error', () => {});
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      this.received++;
      if (this.keep(message)) this.messages.push(message);
      this.waiters = this.waiters.filter((check) => !check());
    });
  }

  /** Waits until `condition()` holds, checked after every message. */
  until(condition, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`not ${what} within ${DEADLINE_MS} ms`)), DEADLINE_MS);
      const check = () => {
        if (!condition()) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  send(message) {
    this.socket.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  /** The first message from index `from` on that matches; waits for it. */
  next(matches, { from = 0, what = 'a message' } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(new Error(`no ${what} within ${DEADLINE_MS} ms; got ${JSON.stringify(this.messages).slice(0, 2000)}`));
      }, DEADLINE_MS);
      let index = from;
      const check = () => {
        while (index < this.messages.length) {
          const message = this.messages[index++];
          if (matches(message)) {
            clearTimeout(timer);
            resolve(message);
            return true;
          }
        }
        return false;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  ofType(type, from) {
    return this.next((m) => m.type === type, { from, what: type });
  }

  async join(bandId, name = 'member') {
    const from = this.messages.length;
    this.send({ type: 'JoinSession', band_id: bandId, member_id: `${name}@example.com`, display_name: name });
    return this.next((m) => m.type === 'SessionJoined' || m.type === 'Error', { from, what: 'an answer to JoinSession' });
  }

  close() {
    this.socket.close();
    return this.closed;
  }
}

let bandCounter = 0;
export const freshBand = () => `band-${process.pid}-${++bandCounter}`;

/** Two members of a band nobody else uses find each other at once. */
export async function servesAnotherBand(url) {
  const band = freshBand();
  const [ann, bob] = [await Client.open(url), await Client.open(url)];
  try {
    const annJoined = await ann.join(band, 'ann');
    assert.deepEqual(annJoined.members, []);
    const bobJoined = await bob.join(band, 'bob');
    assert.deepEqual(bobJoined.members, [{ peer_id: annJoined.peer_id, display_name: 'ann', endpoint: null }]);
    await ann.next((m) => m.type === 'PeerJoined' && m.peer_id === bobJoined.peer_id, { what: "bob's PeerJoined" });
    bob.send({ type: 'Offer', peer_id: 0, endpoint: '10.0.0.2:40000' });
    await ann.next((m) => m.type === 'PeerEndpoint' && m.endpoint === '10.0.0.2:40000', { what: "bob's PeerEndpoint" });
  } finally {
    await Promise.all([ann.close(), bob.close()]);
  }
}

/** The promise's value, or a failure once `ms` (DEADLINE_MS unless given) have passed. */
export async function withDeadline(promise, what, ms = DEADLINE_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Resolves once `check()` (which may be async) gives a true value, checked
 * every few milliseconds; fails after `ms` (DEADLINE_MS unless given),
 * with what `seen()` (when given) tells of the last check.
 */
export async function pollUntil(check, what, { ms = DEADLINE_MS, seen } = {}) {
  const deadline = performance.now() + ms;
  for (;;) {
    if (await check()) return;
    if (performance.now() > deadline) {
      throw new Error(`not ${what} within ${ms} ms${seen ? `: ${await seen()}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/**
 * A TCP connection to the server's port on which `act(socket)` writes what
 * it likes. Resolves with all the server sent once the server has ended the
 * connection. A reset ends it too: a server that closes a connection whose
 * client still writes cannot help the kernel resetting it, and whether the
 * client reads the end first or writes into the reset is up to the
 * scheduler.
 */
export function exchange(url, act) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect({ host: hostname, port: Number(port) }, () => act(socket));
    let received = Buffer.alloc(0);
    socket.on('data', (chunk) => (received = Buffer.concat([received, chunk])));
    socket.on('error', (error) => {
      if (error.code !== 'ECONNRESET') reject(error);
    });
    socket.on('end', () => socket.end());
    socket.on('close', () => resolve(received.toString('latin1')));
  });
}

/** A self-signed certificate for 127.0.0.1 in a new folder: {cert, key, remove()}. */
export function makeCertificate() {
  const dir = mkdtempSync(join(tmpdir(), 'ruvane-signaling-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { cert, key, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
