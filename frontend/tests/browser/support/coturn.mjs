// A coturn STUN-only server on a loopback port of its own, for browser
// tests whose back end runs the connection check. Started and stopped by
// its process id.
//
//   const stun = await startCoturn();   // stun.setting: "127.0.0.1:PORT"
//   await stun.stop();
//
// Inside a network namespace of the test's own, an address and port can be
// given: startCoturn({ ip: '10.231.0.1', port: 3478 }).
import { createSocket } from 'node:dgram';
import { randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';

const MAGIC_COOKIE = 0x2112a442;

/** A free even loopback UDP port (coturn may take the next one as well). */
async function freeEvenPort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const socket = createSocket('udp4');
    const port = await new Promise((resolve, reject) => {
      socket.once('error', reject);
      socket.bind(0, '127.0.0.1', () => resolve(socket.address().port));
    });
    socket.close();
    if (port % 2 === 0 && port < 65000) return port;
  }
  throw new Error('no free even UDP port');
}

/** Whether a STUN Binding request to the port is answered within `ms`. */
function answersBinding(ip, port, ms) {
  const request = Buffer.alloc(20);
  request.writeUInt16BE(0x0001, 0);
  request.writeUInt16BE(0, 2);
  request.writeUInt32BE(MAGIC_COOKIE, 4);
  randomBytes(12).copy(request, 8);
  const socket = createSocket('udp4');
  return new Promise((resolve) => {
    const done = (answered) => {
      clearTimeout(timer);
      socket.close();
      resolve(answered);
    };
    const timer = setTimeout(() => done(false), ms);
    socket.on('message', (reply) => done(reply.length >= 20 && reply.readUInt16BE(0) === 0x0101));
    socket.on('error', () => done(false));
    socket.send(request, port, ip);
  });
}

export async function startCoturn({ ip = '127.0.0.1', port: fixedPort } = {}) {
  for (let attempt = 0; attempt < (fixedPort ? 1 : 5); attempt++) {
    const port = fixedPort ?? (await freeEvenPort());
    const child = spawn(
      'turnserver',
      ['-n', '--stun-only', '--no-cli', '--no-tls', '--no-dtls', '-L', ip, '-p', String(port),
        '--log-file=stdout', '--no-software-attribute'],
      { stdio: 'ignore' },
    );
    const ended = new Promise((resolve) => child.once('exit', resolve));
    const stop = async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await ended;
      clearTimeout(timer);
    };
    for (let i = 0; i < 50 && child.exitCode === null; i++) {
      if (await answersBinding(ip, port, 200)) return { port, setting: `${ip}:${port}`, stop };
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await stop();
  }
  throw new Error('coturn did not start');
}
