// The local account and band service (tools/devservices) for browser tests,
// and the sign-up page's codes.
//
//   const accounts = await startAccountService({ dataFile });
//   const code = await signupCode(accounts.url, 'ann@example.com');
//   await accounts.restart();   // same port, same data file
//   await accounts.stop();
import path from 'node:path';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { repoRoot, startProcess } from './harness.mjs';

const script = path.join(repoRoot, 'tools/devservices/account-service.mjs');

/**
 * Starts the service on a free loopback port. Its data lives in `dataFile`
 * (a fresh temporary file when none is given); restart() stops it and starts
 * it again on the same port with the same file, as a member would see after
 * the service went down.
 * @returns {Promise<{url: string, port: number, dataFile: string, stop(): Promise<void>, restart(): Promise<void>, kill(): Promise<void>, log(): string}>}
 */
export async function startAccountService({ dataFile } = {}) {
  const file = dataFile ?? path.join(mkdtempSync(path.join(tmpdir(), 'ruvane-accounts-')), 'accounts.json');
  let proc = await launch(0);
  const port = proc.port;
  const service = {
    url: `http://127.0.0.1:${port}`,
    port,
    dataFile: file,
    stop: () => proc.stop(),
    log: () => proc.output(),
    async restart() {
      await proc.stop();
      proc = await launch(port);
    },
    /** Ends the service at once, without its exit steps. */
    async kill() {
      if (proc.child.exitCode !== null || proc.child.signalCode !== null) return;
      const ended = new Promise((resolve) => proc.child.once('exit', resolve));
      proc.child.kill('SIGKILL');
      await ended;
    },
    async start() {
      proc = await launch(port);
    },
  };
  return service;

  async function launch(onPort) {
    const p = startProcess(process.execPath, [script, '--port', String(onPort), '--data', file], {
      ready: /listening on http:\/\/127\.0\.0\.1:(\d+)/,
      name: 'account service',
    });
    const [, started] = await p.started;
    return { ...p, port: Number(started) };
  }
}

/** Reads a sign-in code off the sign-up page's answer for the address. */
export async function signupCode(serviceUrl, email) {
  const response = await fetch(`${serviceUrl}/signup`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ email }).toString(),
  });
  return codeFromSignupPage(await response.text());
}

/** The six-digit code shown on the sign-up page's answer. */
export function codeFromSignupPage(html) {
  const code = /data-testid="code">(\d{6})</.exec(html)?.[1];
  if (!code) throw new Error(`no sign-in code on the sign-up page:\n${html}`);
  return code;
}

/** Gets a code the way a member does: the sign-up page in a browser tab. */
export async function signupCodeInBrowser(context, serviceUrl, email) {
  const page = await context.newPage();
  await page.goto(`${serviceUrl}/signup`);
  await page.getByPlaceholder('Your email').fill(email);
  await page.getByRole('button', { name: 'Get my code' }).click();
  const code = (await page.getByTestId('code').textContent()).trim();
  await page.close();
  return code;
}

/** A member the service already knows: a code from the sign-up page, confirmed. */
export async function confirmedMember(serviceUrl, email) {
  const code = await signupCode(serviceUrl, email);
  const reply = await (await fetch(`${serviceUrl}/api/verify`, { method: 'POST', body: JSON.stringify({ email, code }) })).json();
  if (reply.ok !== true) throw new Error(`could not confirm ${email}: ${JSON.stringify(reply)}`);
  return email;
}
