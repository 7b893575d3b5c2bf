// A local STUN server (coturn, STUN only) for browser tests, on an address
// and port of the test's choosing, ready once it answers a Binding request.
//
//   const stun = await startStunServer('127.0.0.1', 3478);
//   ... --stun1 127.0.0.1:3478 ...
//   await stun.stop();
import dgram from 'node:dgram';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startProcess } from './harness.mjs';

const MAGIC_COOKIE = 0x2112a442;

/** One Binding request to ip:port; resolves true when a Binding success answer comes within `ms`. */
export function stunAnswers(ip, port, ms = 200) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    const request = Buffer.alloc(20);
    request.writeUInt16BE(0x0001, 0); // Binding request, no attributes
    request.writeUInt32BE(MAGIC_COOKIE, 4);
    const transaction = randomBytes(12);
    transaction.copy(request, 8);
    const done = (answered) => {
      clearTimeout(timer);
      socket.close();
      resolve(answered);
    };
    const timer = setTimeout(() => done(false), ms);
    socket.on('message', (reply) => {
      if (reply.length >= 20 && reply.readUInt16BE(0) === 0x0101 && reply.subarray(8, 20).equals(transaction)) done(true);
    });
    socket.on('error', () => done(false));
    socket.send(request, port, ip);
  });
}

/** Starts coturn in STUN-only mode listening on ip:port. */
export async function startStunServer(ip, port) {
  const dir = mkdtempSync(path.join(tmpdir(), 'ruvane-stun-'));
  const proc = startProcess(
    'turnserver',
    ['-n', '--stun-only', '--no-cli', '--no-tls', '--no-dtls', '-L', ip, '-p', String(port),
      '--log-file=stdout', '--no-software-attribute', '--pidfile', path.join(dir, 'turnserver.pid')],
    { ready: /^$/, name: 'coturn' },
  );
  proc.started.catch(() => {}); // readiness is judged by its answers, not its output
  for (let i = 0; i < 100; i++) {
    if (await stunAnswers(ip, port)) return { setting: `${ip}:${port}`, stop: proc.stop, log: proc.output };
    if (proc.child.exitCode !== null) break;
  }
  await proc.stop();
  throw new Error(`coturn on ${ip}:${port} did not answer:\n${proc.output()}`);
}
