// The jam screen's count of who is online, in Chromium against the real back
// end (virtual driver, STUN servers on loopback), the local signaling server
// and the local account service. The bandmate is a bare WebSocket client
// that the test plays: it joins the band's session and offers no endpoint,
// so no connection to it is ever under way.
//
//   node --test tests/browser/jam-session.test.mjs
//   (screenshots go to $RUVANE_SHOTS when it is set)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, startSignalingServer, launchChromium, openApp, joinSignalingSession } from './support/harness.mjs';
import { startAccountService, confirmedMember } from './support/services.mjs';
import { startCoturn } from './support/coturn.mjs';
import { style, shot } from './support/page.mjs';

let stuns = [];
let signaling, accounts, host, browser;

before(async () => {
  stuns = [await startCoturn(), await startCoturn()];
  [signaling, accounts] = await Promise.all([startSignalingServer(), startAccountService()]);
  host = await startTestHost({ audio: 'virtual', args: ['--stun1', stuns[0].setting, '--stun2', stuns[1].setting] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await Promise.all([host?.stop(), signaling?.stop(), accounts?.stop()]);
  for (const stun of stuns) await stun.stop();
});

const post = async (route, body) =>
  (await fetch(`${accounts.url}${route}`, { method: 'POST', body: JSON.stringify(body) })).json();

test('a member alone counts once; a bandmate in the session makes two', async () => {
  await confirmedMember(accounts.url, 'ann@example.com');
  await confirmedMember(accounts.url, 'bob@example.com');
  const band = await post('/api/bands', { name: 'The Counters', email: 'ann@example.com' });
  assert.equal(band.error ?? null, null);
  assert.equal((await post('/api/bands/join', { code: band.inviteCode, email: 'bob@example.com' })).error ?? null, null);

  const page = await openApp(browser, host, {
    storage: { ruvane_setup_dismissed: 'true', ruvane_email: 'ann@example.com' },
    apiUrl: accounts.url,
    signalingUrl: signaling.url,
  });
  await page.getByRole('button', { name: 'Start Jam 🎶' }).click();
  const status = page.getByRole('status');
  const online = (n) => status.filter({ hasText: new RegExp(`^Live session · ${n} online$`) });

  // Alone in the session.
  await online(1).waitFor({ timeout: 60000 });
  assert.equal((await style(status, 'color')).color, 'rgb(104, 211, 145)');
  await shot(page, 'jam-alone');

  // Bob joins without offering an endpoint: the server lists Ann to him,
  // and Ann's screen counts two, with nothing to connect to.
  const bob = await joinSignalingSession(signaling.url, { bandId: band.id, memberId: 'bob@example.com', displayName: 'bob' });
  assert.deepEqual(
    bob.joined.members.map((m) => m.display_name),
    ['ann'],
  );
  await online(2).waitFor({ timeout: 60000 });
  // The tiles are the band's: Ann's own and one for Bob.
  await page.getByRole('group', { name: 'bob' }).waitFor();
  const tiles = page.getByRole('group').filter({ has: page.getByRole('slider', { name: 'Volume' }) });
  assert.deepEqual(await tiles.evaluateAll((tiles) => tiles.map((t) => t.getAttribute('aria-label'))), [
    'You (you)',
    'bob',
  ]);
  await shot(page, 'jam-two-online');

  // Bob leaves: Ann is alone again.
  await bob.leave();
  await online(1).waitFor({ timeout: 60000 });

  await page.getByRole('button', { name: 'Leave Jam' }).click();
  await page.getByRole('heading', { name: 'Your Bands' }).waitFor();
  await page.context().close();
});
