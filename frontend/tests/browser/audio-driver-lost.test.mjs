// A member jams on the product's JACK host (a dummy JACK server the test
// starts), and the server dies under the running jam. The engine's watchdog
// notices that the driver no longer calls back; the jam screen must then say
// so instead of carrying on as if all were well, and leaving and rejoining
// (with a server back) must bring the driver back.
//
//   node --test tests/browser/audio-driver-lost.test.mjs
//   (screenshots go to $RUVANE_SHOTS when it is set)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, startSignalingServer, launchChromium, openApp } from './support/harness.mjs';
import { startAccountService, confirmedMember } from './support/services.mjs';
import { startJackServer } from './support/jack.mjs';
import { style, shot } from './support/page.mjs';

const stalled = 'ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.';

let jack, host, signaling, accounts, browser;

before(async () => {
  accounts = await startAccountService();
  signaling = await startSignalingServer();
  jack = await startJackServer();
  // STUN goes to loopback ports where nothing answers: the jam screen's
  // connection check stays on this machine.
  host = await startTestHost({
    audio: 'jack',
    args: ['--stun1', '127.0.0.1:9', '--stun2', '127.0.0.1:9'],
    env: { JACK_DEFAULT_SERVER: jack.name },
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await jack?.stop();
  await signaling?.stop();
  await accounts?.stop();
});

test('a JACK server that dies under a jam is shown as an ASIO failure until the member leaves and rejoins', async () => {
  const email = 'ann@example.com';
  await confirmedMember(accounts.url, email);
  const response = await fetch(`${accounts.url}/api/bands`, {
    method: 'POST',
    body: JSON.stringify({ name: 'The Dummies', email }),
  });
  assert.equal((await response.json()).error ?? null, null);
  const page = await openApp(browser, host, {
    storage: { ruvane_setup_dismissed: 'true', ruvane_email: email },
    apiUrl: accounts.url,
    signalingUrl: signaling.url,
  });
  await page.getByRole('heading', { name: 'The Dummies' }).waitFor();
  const driver = `JACK (${jack.name})`;
  const asioBox = page.locator('p.asio');

  /** Opens the jam and waits until the net status names the running driver. */
  async function startJam() {
    await page.getByRole('button', { name: 'Start Jam 🎶' }).click();
    await page.getByRole('button', { name: 'Leave Jam' }).waitFor();
    await page.getByRole('option', { name: `Auto (${driver})` }).waitFor({ state: 'attached', timeout: 60000 });
  }

  // The driver runs: no ASIO box, and the back end says all is well.
  await startJam();
  await asioBox.waitFor({ state: 'detached', timeout: 60000 });
  let status = await host.invoke('net_status');
  assert.equal(status.asio_ok, true);
  assert.equal(status.asio_error, null);

  // The server dies. Within the watchdog's 2 s (and the screen's poll) the
  // red box says what happened and what to do.
  await jack.stop();
  const failed = page.getByText(`ASIO failed: ${stalled}`, { exact: true });
  await failed.waitFor({ timeout: 60000 });
  assert.deepEqual(await style(failed, 'backgroundColor', 'borderTopColor', 'color'), {
    backgroundColor: 'rgb(45, 21, 21)',
    borderTopColor: 'rgb(229, 62, 62)',
    color: 'rgb(252, 129, 129)',
  });
  status = await host.invoke('net_status');
  assert.equal(status.asio_ok, false);
  assert.equal(status.asio_error, stalled);
  await shot(page, 'jam-driver-lost');

  // The server is back; the member leaves and rejoins as told: the new
  // start clears the failure and the driver runs again.
  jack = await startJackServer({ name: jack.name });
  await page.getByRole('button', { name: 'Leave Jam' }).click();
  await page.getByRole('heading', { name: 'Your Bands' }).waitFor();
  await startJam();
  await asioBox.waitFor({ state: 'detached', timeout: 60000 });
  status = await host.invoke('net_status');
  assert.equal(status.asio_ok, true);
  assert.equal(status.asio_error, null);
  await shot(page, 'jam-driver-back');
});
