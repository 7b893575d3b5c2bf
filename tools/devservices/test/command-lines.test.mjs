// The command lines of both services: every value a service takes starts
// it, and every value it does not take is refused with a text that says
// why and exit code 2, never a stack trace.
//
//   node --test tools/devservices/test/

import { describe, it, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { removeTempDirs, tempDir } from '../test-support/accounts.mjs';
import { DEADLINE_MS } from '../test-support/signaling.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const services = {
  signaling: (args) => [join(here, '..', 'signaling-server.mjs'), '--port', '0', ...args],
  accounts: (args) => [join(here, '..', 'account-service.mjs'), '--port', '0', '--data', join(tempDir(), 'accounts.json'), ...args],
};

after(removeTempDirs);

/**
 * Runs a service until it prints its address (then stops it) or exits;
 * resolves with {started, code, stderr}.
 */
function run(service, args) {
  const child = spawn(process.execPath, services[service](args), { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  return new Promise((resolve, reject) => {
    let started = false;
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`neither started nor exited within ${DEADLINE_MS} ms: ${stderr}`));
    }, DEADLINE_MS);
    child.stdout.on('data', (c) => {
      out += c;
      if (!started && /listening on /.test(out)) {
        started = true;
        child.kill('SIGTERM');
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ started, code, stderr });
    });
  });
}

const starts = 'starts';
const seconds = (name) => new RegExp(`^signaling-server: ${name} takes a number of seconds from 0\\.001 to 86400\\n$`);
const whole = (service, name, range) => new RegExp(`^${service}: ${name} takes a whole number ${range}\\n$`);

// [service, arguments, what comes of them: starts, or the refusal's text]
const cases = [
  ['signaling', ['--join-timeout', '1.2345'], starts],
  ['signaling', ['--join-timeout', '0.001'], starts],
  ['signaling', ['--join-timeout', '86400'], starts],
  ['signaling', ['--join-timeout', '0.0004'], seconds('--join-timeout')],
  ['signaling', ['--join-timeout', '86400.01'], seconds('--join-timeout')],
  ['signaling', ['--join-timeout', '0'], seconds('--join-timeout')],
  ['signaling', ['--join-timeout', ''], seconds('--join-timeout')],
  ['signaling', ['--idle-timeout', '0.0015'], starts],
  ['signaling', ['--idle-timeout', '7.77777'], starts],
  ['signaling', ['--idle-timeout', '-1'], seconds('--idle-timeout')],
  ['signaling', ['--idle-timeout', 'Infinity'], seconds('--idle-timeout')],
  ['signaling', ['--idle-timeout', 'soon'], seconds('--idle-timeout')],
  ['signaling', ['--port', '70000'], whole('signaling-server', '--port', 'from 0 to 65535')],
  ['signaling', ['--port', '80.5'], whole('signaling-server', '--port', 'from 0 to 65535')],
  ['signaling', ['--port', 'http'], whole('signaling-server', '--port', 'from 0 to 65535')],
  ['signaling', ['--port', ''], whole('signaling-server', '--port', 'from 0 to 65535')],
  ...['--max-connections', '--max-per-client', '--max-pending', '--max-pending-per-client', '--max-unsent-total'].flatMap((name) => [
    ['signaling', [name, '1'], starts],
    ['signaling', [name, '1e6'], starts],
    ['signaling', [name, '0'], whole('signaling-server', name, 'from 1')],
    ['signaling', [name, '2.5'], whole('signaling-server', name, 'from 1')],
    ['signaling', [name, '1e400'], whole('signaling-server', name, 'from 1')],
  ]),
  ['signaling', ['--tls-cert', '/nonexistent/cert.pem', '--tls-key', '/nonexistent/key.pem'], /^signaling-server: .*no such file.*\n$/],
  ['signaling', ['--tls-cert', 'cert.pem'], /^signaling-server: --tls-cert and --tls-key go together\n$/],
  ['signaling', ['--nope'], /^signaling-server: unknown argument --nope\n$/],
  ['accounts', ['--port', '0'], starts],
  ['accounts', ['--port', '65536'], whole('account-service', '--port', 'from 0 to 65535')],
  ['accounts', ['--port', 'x'], whole('account-service', '--port', 'from 0 to 65535')],
  ['accounts', ['--port'], /^account-service: --port needs a value\n$/],
  ['accounts', ['--host'], /^account-service: --host needs a value\n$/],
  ['accounts', ['--code-limit', '1000000'], starts],
  ['accounts', ['--code-limit', '0'], whole('account-service', '--code-limit', 'from 1 to 1000000')],
  ['accounts', ['--code-window', '86400'], starts],
  ['accounts', ['--code-window', '86401'], whole('account-service', '--code-window', 'from 1 to 86400')],
  ['accounts', ['--code-window', '1.5'], whole('account-service', '--code-window', 'from 1 to 86400')],
  ['accounts', ['--code-window', ''], whole('account-service', '--code-window', 'from 1 to 86400')],
  ['accounts', ['--nope'], /^account-service: unknown argument --nope\n$/],
];

describe('the command lines of the services', () => {
  for (const [service, args, outcome] of cases) {
    const shown = args.map((a) => (a === '' ? "''" : a)).join(' ');
    it(`${service} ${shown}: ${outcome === starts ? 'starts' : 'refused'}`, async () => {
      const { started, code, stderr } = await run(service, args);
      if (outcome === starts) {
        assert.ok(started, `exited with ${code} without starting: ${stderr}`);
      } else {
        assert.ok(!started, 'it started');
        assert.equal(code, 2, `exit code; it printed ${stderr}`);
        assert.match(stderr, outcome);
      }
    });
  }
});
