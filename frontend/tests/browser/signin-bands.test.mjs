// Sign-in and bands in Chromium: the real front end from the test host
// against the real local account and band service. Two members, each in a
// browser context of their own, meet in one band; the service is killed and
// started again in the middle.
//
//   node --test tests/browser/signin-bands.test.mjs
//   (screenshots go to $RUVANE_SHOTS when it is set)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startTestHost, startSignalingServer, launchChromium, openApp, builtIn } from './support/harness.mjs';
import { startAccountService, signupCodeInBrowser } from './support/services.mjs';

const shots = process.env.RUVANE_SHOTS;
if (shots) mkdirSync(shots, { recursive: true });
const shot = (page, name) => (shots ? page.screenshot({ path: path.join(shots, `${name}.png`) }) : null);

let host, signaling, accounts, browser;

before(async () => {
  accounts = await startAccountService();
  signaling = await startSignalingServer();
  // STUN goes to loopback ports where nothing answers: the jam screen's
  // connection check stays on this machine.
  host = await startTestHost({ audio: 'virtual', args: ['--stun1', '127.0.0.1:9', '--stun2', '127.0.0.1:9'] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await signaling?.stop();
  await accounts?.stop();
});

async function openAs(storage = {}) {
  const context = await browser.newContext({ viewport: { width: 520, height: 760 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url });
  const page = await openApp(browser, host, {
    context,
    storage: { ruvane_setup_dismissed: 'true', ...storage },
    apiUrl: accounts.url,
    signalingUrl: signaling.url,
  });
  return page;
}

async function signIn(page, email, { screenshots = false } = {}) {
  const code = await signupCodeInBrowser(page.context(), accounts.url, email);
  assert.match(code, /^\d{6}$/);
  await page.getByPlaceholder('Your email').fill(email);
  if (screenshots) await shot(page, 'login-address');
  await page.getByRole('button', { name: 'Continue' }).click();
  const codeField = page.getByPlaceholder('000000');
  await codeField.pressSequentially(code.slice(0, 5));
  const verify = page.getByRole('button', { name: 'Verify' });
  assert.equal(await verify.isDisabled(), true);
  await codeField.pressSequentially(code.slice(5) + '9');
  assert.equal(await codeField.inputValue(), code);
  if (screenshots) await shot(page, 'login-code');
  await verify.click();
  await page.getByRole('heading', { name: 'Your Bands' }).waitFor();
}

const style = (locator, ...props) =>
  locator.evaluate((el, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(el)[n]])), props);

test('two members meet in a band across a restart of the service, and a jam starts', async () => {
  // A new member signs in and sees the empty-list intro.
  const ann = await openAs();
  await ann.getByPlaceholder('Your email').waitFor();
  assert.deepEqual(await style(ann.getByRole('button', { name: 'Continue' }), 'backgroundColor', 'borderRadius', 'fontWeight'), {
    backgroundColor: 'rgb(229, 62, 62)',
    borderRadius: '10px',
    fontWeight: '700',
  });
  await signIn(ann, 'ann+band@example.com', { screenshots: true });
  await ann.getByRole('heading', { name: 'Find your band' }).waitFor();
  await ann.getByText('or', { exact: true }).waitFor();
  await shot(ann, 'bands-empty');
  assert.equal(await ann.evaluate(() => localStorage.getItem('ruvane_email')), 'ann+band@example.com');

  // Ann creates a band.
  await ann.getByRole('button', { name: 'Create a band' }).click();
  await ann.getByPlaceholder('Band name').fill('  The Loopbacks ');
  await ann.getByRole('button', { name: 'Create', exact: true }).click();
  const created = ann.getByText(/^Band created! Invite code: [A-Z0-9]{6}$/);
  await created.waitFor();
  const inviteCode = (await created.textContent()).slice(-6);
  await ann.getByRole('heading', { name: 'The Loopbacks' }).waitFor();
  assert.equal(await ann.getByText('1 member', { exact: true }).count(), 1);

  // The invite link goes to the clipboard and opens the service's invite page.
  await ann.getByRole('button', { name: 'Copy invite link' }).click();
  await ann.getByText('Invite link copied!').waitFor();
  const link = await ann.evaluate(() => navigator.clipboard.readText());
  assert.equal(link, `${builtIn.apiBaseUrl}/join/${inviteCode}`);
  const invite = await ann.context().newPage();
  await invite.goto(link.replace(builtIn.apiBaseUrl, accounts.url));
  await invite.getByRole('heading', { name: 'Join The Loopbacks on Ruvane' }).waitFor();
  await invite.close();
  await ann.getByRole('button', { name: inviteCode }).click();
  await ann.getByText('Invite code copied!').waitFor();
  assert.equal(await ann.evaluate(() => navigator.clipboard.readText()), inviteCode);

  // The service goes down hard and comes back: nothing is lost.
  await accounts.kill();
  await accounts.start();

  // A second member joins with the code typed in small letters.
  const bob = await openAs();
  await signIn(bob, 'bob@example.com');
  const joinField = bob.getByPlaceholder('Enter invite code');
  await joinField.fill(inviteCode.toLowerCase());
  assert.equal((await style(joinField, 'textTransform')).textTransform, 'uppercase');
  await shot(bob, 'bands-join-typed');
  await bob.getByRole('button', { name: 'Join', exact: true }).click();
  await bob.getByText('Joined The Loopbacks!').waitFor();
  await bob.getByText('2 members', { exact: true }).waitFor();
  assert.equal(await joinField.inputValue(), '');

  // Ann's list shows both after a reload; her remembered address signs her in at once.
  await ann.reload();
  await ann.getByRole('heading', { name: 'The Loopbacks' }).waitFor();
  await ann.getByText('2 members', { exact: true }).waitFor();
  const start = ann.getByRole('button', { name: 'Start Jam 🎶' });
  const card = ann.getByRole('listitem').filter({ hasText: 'The Loopbacks' });
  assert.deepEqual(await style(card, 'backgroundColor', 'borderRadius', 'padding'), {
    backgroundColor: 'rgb(26, 26, 46)',
    borderRadius: '12px',
    padding: '16px',
  });
  assert.equal((await style(start, 'backgroundColor')).backgroundColor, 'rgb(56, 161, 105)');
  await start.hover();
  assert.equal((await style(start, 'backgroundColor')).backgroundColor, 'rgb(47, 133, 90)');
  await ann.getByRole('button', { name: 'Settings' }).click();
  await ann.getByRole('menuitem', { name: 'Run setup again' }).waitFor();
  await shot(ann, 'bands-listed-menu');
  await ann.getByRole('button', { name: 'Settings' }).click();

  // "Start Jam 🎶" leaves for the jam screen of that band.
  await start.click();
  await ann.getByRole('heading', { name: 'The Loopbacks' }).waitFor();
  await ann.getByRole('button', { name: 'Leave Jam' }).waitFor();
  await shot(ann, 'jam');
  await ann.getByRole('button', { name: 'Leave Jam' }).click();
  await ann.getByRole('heading', { name: 'Your Bands' }).waitFor();

  // Signing out forgets only the address.
  await ann.getByRole('button', { name: 'Sign out' }).click();
  await ann.getByPlaceholder('Your email').waitFor();
  assert.deepEqual(await ann.evaluate(() => ({ ...localStorage })), { ruvane_setup_dismissed: 'true' });

  await ann.context().close();
  await bob.context().close();
});

test('a remembered address the service does not know waits on the address step', async () => {
  const context = await browser.newContext();
  const statusAnswered = new Promise((resolve) =>
    context.on('requestfinished', (request) => request.url().includes('/api/status?') && resolve(request.url())),
  );
  const page = await openApp(browser, host, {
    context,
    storage: { ruvane_setup_dismissed: 'true', ruvane_email: 'stranger@example.com' },
    apiUrl: accounts.url,
  });
  assert.ok((await statusAnswered).endsWith('/api/status?email=stranger%40example.com'));
  await page.getByPlaceholder('Your email').waitFor();
  assert.equal(await page.getByPlaceholder('Your email').inputValue(), '');
  assert.equal(await page.getByRole('heading', { name: 'Your Bands' }).count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('ruvane_email')), 'stranger@example.com');
  await context.close();
});
