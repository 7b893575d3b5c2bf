// A crowd of clients of the signaling server in a process of its own (see
// client-crowd.mjs), started through `prefix` (e.g. ["ip", "netns", "exec",
// NAME]) to run it where the server runs.

import { spawn } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEADLINE_MS, withDeadline } from './signaling.mjs';

const crowdScript = join(dirname(fileURLToPath(import.meta.url)), 'client-crowd.mjs');

export function startCrowd({ prefix = [] } = {}) {
  const command = [...prefix, process.execPath, crowdScript];
  const child = spawn(command[0], command.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const waiting = new Map(); // id -> resolve
  let nextId = 1;
  let out = '';
  child.stdout.on('data', (chunk) => {
    out += chunk;
    for (let end; (end = out.indexOf('\n')) >= 0; out = out.slice(end + 1)) {
      const { id, ...answer } = JSON.parse(out.slice(0, end));
      waiting.get(id)?.(answer);
      waiting.delete(id);
    }
  });
  const gone = exited.then((code) => {
    throw new Error(`the crowd exited with ${code}: ${stderr}`);
  });
  gone.catch(() => {});

  function ask(cmd, args = {}, ms = DEADLINE_MS) {
    const id = nextId++;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    child.stdin.write(JSON.stringify({ id, cmd, ...args }) + '\n');
    return withDeadline(Promise.race([answered, gone]), `answer to ${cmd} from the crowd`, ms);
  }

  return {
    /** Idle connections, `each` from every address of `from`, opened again as they close with `reopen`. */
    hold: (url, from, each, { reopen = false } = {}) => ask('hold', { url, from, each, reopen }),
    /** {opened, open, resets, ends, failed} of the idle connections (see client-crowd.mjs). */
    count: () => ask('count'),
    /** A member opens a connection and joins: {joined, ms} or {joined: false, error}. */
    join: (url, { from, headers, within }) => ask('join', { url, from, headers, within }),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}
