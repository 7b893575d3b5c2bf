// A JACK server with the dummy backend (no sound card needed) for browser
// tests, started the way the C++ tests start theirs: `jackd -n NAME -R -d
// dummy`, falling back to -r when real-time mode is refused, on a name of
// the test's own, and stopped by its PID with SIGTERM (so it leaves libjack's
// registry of servers clean).
//
//   const jack = await startJackServer();
//   const host = await startTestHost({ audio: 'jack', env: { JACK_DEFAULT_SERVER: jack.name } });
//   await jack.stop();           // the server dies under its clients
//   const again = await startJackServer({ name: jack.name });
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

let started = 0;

/** A server name that no other test uses. */
export const uniqueJackName = () => `ruvane-browser-${process.pid}-${started++}`;

/** Whether a client can reach the server `name` now. */
export const jackReachable = (name) => spawnSync('jack_lsp', ['-s', name], { stdio: 'ignore' }).status === 0;

/**
 * Starts jackd and waits (up to 20 s per attempt) until a client can reach it.
 * @returns {Promise<{name: string, pid: number, stop(): Promise<void>}>}
 */
export async function startJackServer({ name = uniqueJackName(), rate = 48000, period = 256 } = {}) {
  for (const mode of ['-R', '-r']) {
    const server = await launch(name, mode, rate, period);
    if (server) return server;
  }
  throw new Error(`jackd could not start a server named ${name}`);
}

async function launch(name, mode, rate, period) {
  const child = spawn('jackd', ['-n', name, mode, '-d', 'dummy', '-r', String(rate), '-p', String(period)], {
    env: { ...process.env, JACK_NO_AUDIO_RESERVATION: '1' },
    stdio: 'ignore',
  });
  let ended = false;
  const exited = new Promise((resolve) => child.once('exit', () => resolve((ended = true))));
  const stopOnExit = () => child.kill('SIGTERM');
  process.once('exit', stopOnExit);
  const stop = async () => {
    process.off('exit', stopOnExit);
    if (ended) return;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  };
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && !ended) {
    if (jackReachable(name)) return { name, pid: child.pid, stop };
    await sleep(50);
  }
  await stop();
  return null;
}
