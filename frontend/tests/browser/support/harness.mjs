// Browser-test harness: the real back end (ruvane-test-host, serving the
// compiled-in front end and the command interface), the local services, and
// Chromium driven by playwright-core.
//
//   const host = await startTestHost({ audio: 'virtual' });
//   const browser = await launchChromium();
//   const page = await openApp(browser, host, { storage: { ruvane_setup_dismissed: 'true' } });
//   ...
//   await browser.close(); await host.stop();
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(fileURLToPath(import.meta.url), '../../../../..');

/** The test host binary: RUVANE_TEST_HOST, or the release build's. */
export const testHostPath =
  process.env.RUVANE_TEST_HOST || path.join(repoRoot, 'build/release/tools/test-host/ruvane-test-host');

/** The built-in settings the page was built with (the CMake defaults unless the test says otherwise). */
export const builtIn = {
  apiBaseUrl: process.env.RUVANE_API_BASE_URL || 'http://127.0.0.1:8787',
  signalingServerUrl: process.env.RUVANE_SIGNALING_SERVER_URL || 'ws://127.0.0.1:8788',
};

/**
 * Starts a child process and waits for the first line of its standard output
 * that matches `ready`; resolves with the match. Everything it prints is
 * kept for the test's failure messages.
 */
export function startProcess(command, args, { ready, env = {}, timeoutMs = 60000, name = command } = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stderr.on('data', (chunk) => output.push(chunk.toString()));
  const lines = createInterface({ input: child.stdout });
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start:\n${output.join('')}`)), timeoutMs);
    lines.on('line', (line) => {
      output.push(line + '\n');
      const match = line.match(ready);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} ended with ${code} before it was ready:\n${output.join('')}`));
    });
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
  };
  return { child, started, stop, output: () => output.join('') };
}

/**
 * The back end without the window, on a free loopback port.
 * @param {{audio?: 'virtual'|'none'|'jack', args?: string[], env?: object}} options
 */
export async function startTestHost({ audio = 'virtual', args = [], env = {} } = {}) {
  const hostArgs = ['--listen', '127.0.0.1:0', '--audio', audio, ...args];
  const proc = startProcess(testHostPath, hostArgs, {
    ready: /listening on (http:\/\/127\.0\.0\.1:(\d+))/,
    env: { NO_COLOR: '1', ...env },
    name: 'ruvane-test-host',
  });
  const [, url, port] = await proc.started;
  const invoke = async (cmd, cmdArgs = {}) => {
    const response = await fetch(`${url}/invoke`, { method: 'POST', body: JSON.stringify({ cmd, args: cmdArgs }) });
    const body = await response.json();
    if ('error' in body) throw body.error;
    return body.ok;
  };
  return { url, port: Number(port), invoke, log: proc.output, stop: proc.stop };
}

/** The local signaling server (tools/devservices), on a free loopback port. */
export async function startSignalingServer() {
  const script = path.join(repoRoot, 'tools/devservices/signaling-server.mjs');
  const proc = startProcess(process.execPath, [script, '--port', '0'], {
    ready: /listening on (ws:\/\/\S+)/,
    name: 'signaling server',
  });
  const [, url] = await proc.started;
  return { url, stop: proc.stop, log: proc.output };
}

/**
 * A bandmate that the test plays itself: a bare WebSocket client (the local
 * services' own ws package) that joins a band's signaling session and
 * offers no endpoint. Resolves once the server has answered the join with
 * SessionJoined; `messages` keeps everything the server sends after that.
 */
export async function joinSignalingSession(url, { bandId, memberId, displayName }) {
  const WebSocket = createRequire(path.join(repoRoot, 'tools/devservices/package.json'))('ws');
  const socket = new WebSocket(url);
  const messages = [];
  let answered = false;
  const joined = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no SessionJoined from ${url}`)), 60000);
    socket.on('error', reject);
    const join = { type: 'JoinSession', band_id: bandId, member_id: memberId, display_name: displayName };
    socket.on('open', () => socket.send(JSON.stringify(join)));
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.type === 'SessionJoined' && !answered) {
        answered = true;
        clearTimeout(timer);
        resolve(message);
      } else messages.push(message);
    });
  });
  const closed = new Promise((resolve) => socket.on('close', resolve));
  return {
    joined,
    messages,
    async leave() {
      socket.close();
      await closed;
    },
  };
}

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Debian's Chromium (never a downloaded browser). */
export function launchChromium(options = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs, ...options });
}

/**
 * Opens the real front end from the test host in a new browser context, as
 * the window would show it: the command bridge posts to the host's /invoke,
 * local storage starts with `storage`, requests to the built-in account
 * service go to `apiUrl`, and connect_signaling is pointed at `signalingUrl`.
 * @returns {Promise<import('playwright-core').Page>}
 */
export async function openApp(
  browser,
  host,
  { storage = {}, apiUrl, signalingUrl, viewport = { width: 520, height: 700 }, context: existing } = {},
) {
  const context = existing ?? (await browser.newContext({ viewport }));
  await context.addInitScript(
    ({ hostUrl, storage: preset, signalingUrl: signal }) => {
      if (location.origin === new URL(hostUrl).origin && !sessionStorage.getItem('__ruvane_preset')) {
        sessionStorage.setItem('__ruvane_preset', '1');
        for (const [key, value] of Object.entries(preset)) localStorage.setItem(key, value);
      }
      window.webkit = {
        messageHandlers: {
          invoke: {
            postMessage: async ({ cmd, args }) => {
              const sent = signal && cmd === 'connect_signaling' ? { ...args, signalUrl: signal } : args;
              const response = await fetch(`${hostUrl}/invoke`, {
                method: 'POST',
                body: JSON.stringify({ cmd, args: sent }),
              });
              const body = await response.json();
              if ('error' in body) throw new Error(body.error);
              return body.ok;
            },
          },
        },
      };
    },
    { hostUrl: host.url, storage, signalingUrl: signalingUrl ?? null },
  );
  if (apiUrl) {
    await context.route(`${builtIn.apiBaseUrl}/**`, (route) =>
      route.continue({ url: route.request().url().replace(builtIn.apiBaseUrl, apiUrl) }),
    );
  }
  const page = await context.newPage();
  // Every wait of a test ends as soon as what it waits for shows; a busy
  // machine may take long to start the back end's steps and draw them.
  page.setDefaultTimeout(60000);
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  await page.goto(`${host.url}/`);
  return page;
}
