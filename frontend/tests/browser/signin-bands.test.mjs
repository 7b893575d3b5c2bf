// Sign-in and bands in Chromium: the real front end from the test host
// against the real local account and band service. Two members, each in a
// browser context of their own, meet in one band; the service is killed and
// started again in the middle.
//
//   node --test tests/browser/signin-bands.test.mjs
//   (screenshots go to $RUVANE_SHOTS when it is set)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startTestHost, startSignalingServer, launchChromium, openApp, builtIn } from './support/harness.mjs';
import { startAccountService, signupCodeInBrowser } from './support/services.mjs';
import { style, shot } from './support/page.mjs';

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

// An account service that takes every request and never answers. Resolves
// the returned `arrived` promise with each request as it comes in.
async function startSilentService() {
  const requests = [];
  let next;
  const server = createServer((req) => {
    requests.push(req);
    next?.(req);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    arrived: () => new Promise((resolve) => (next = resolve)),
    stop: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The client's time limit for a request to the account service.
const REQUEST_TIME_LIMIT_MS = 15000;

/** `promise`, or a failure naming `what` when it has not settled within 60 s. */
function within(promise, what) {
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} did not happen within 60 s`)), 60000)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('a service that never answers: the address step gives up at the time limit and can be tried again', async () => {
  const silent = await startSilentService();
  const context = await browser.newContext({ viewport: { width: 520, height: 760 } });
  // The page's clock: the time limit passes without waiting for it.
  await context.clock.install();
  const page = await openApp(browser, host, { context, storage: { ruvane_setup_dismissed: 'true' }, apiUrl: silent.url });
  try {
    // Paused: the limit passes only when the test moves the clock on, however
    // slowly a busy machine runs the steps in between.
    await page.getByPlaceholder('Your email').waitFor();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.getByPlaceholder('Your email').fill('ann@example.com');
    const arrived = silent.arrived();
    await page.getByRole('button', { name: 'Continue' }).click();
    const request = await within(arrived, 'the status request');
    assert.equal(request.url, '/api/status?email=ann%40example.com');
    const dropped = new Promise((resolve) => request.socket.once('close', resolve));
    const checking = page.getByRole('button', { name: 'Checking...' });
    assert.equal(await checking.isDisabled(), true);

    await page.clock.fastForward(REQUEST_TIME_LIMIT_MS - 1000);
    assert.equal(await checking.isDisabled(), true, 'still waiting before the limit');
    assert.equal(await page.getByRole('alert').count(), 0);

    await page.clock.fastForward(1000);
    const failure = page.getByRole('alert');
    await failure.waitFor();
    assert.equal((await failure.textContent()).trim(), 'Could not reach server. Check your connection.');
    const cont = page.getByRole('button', { name: 'Continue' });
    assert.equal(await cont.isEnabled(), true);
    assert.equal(await page.getByPlaceholder('Your email').inputValue(), 'ann@example.com');
    await within(dropped, 'dropping the connection');
    await shot(page, 'login-no-reply');

    // A second try sends the address again.
    const again = silent.arrived();
    await cont.click();
    await within(again, 'the second status request');
    await checking.waitFor();
    assert.equal(silent.requests.length, 2);
  } finally {
    await context.close();
    await silent.stop();
  }
});

test('the look of the sign-in and bands screens', async () => {
  const page = await openAs();
  const box = (locator) => locator.evaluate((el) => el.getBoundingClientRect().toJSON());

  // Sign-in: a centred 360 px column; inputs and buttons as drawn.
  const email = page.getByPlaceholder('Your email');
  await email.waitFor();
  const column = page.locator('.login');
  assert.deepEqual(await style(column, 'width', 'textAlign'), { width: '360px', textAlign: 'center' });
  assert.deepEqual(await style(page.getByRole('heading', { name: '🎸 Ruvane' }), 'fontSize'), { fontSize: '40px' });
  assert.deepEqual(await style(page.getByText('Play together, feel the groove'), 'color', 'marginBottom'), {
    color: 'rgb(160, 174, 192)',
    marginBottom: '32px',
  });
  assert.equal(await email.evaluate((el) => el === document.activeElement), true, 'the address step opens in its field');
  await email.blur();
  assert.deepEqual(
    await style(email, 'padding', 'borderRadius', 'borderTop', 'backgroundColor', 'color', 'textAlign'),
    {
      padding: '14px 16px',
      borderRadius: '10px',
      borderTop: '1px solid rgb(51, 51, 51)',
      backgroundColor: 'rgb(26, 26, 26)',
      color: 'rgb(255, 255, 255)',
      textAlign: 'center',
    },
  );
  await email.focus();
  assert.equal((await style(email, 'borderTopColor')).borderTopColor, 'rgb(229, 62, 62)');
  assert.deepEqual(await style(page.locator('form'), 'flexDirection', 'rowGap'), { flexDirection: 'column', rowGap: '12px' });
  const cont = page.getByRole('button', { name: 'Continue' });
  await cont.hover();
  assert.equal((await style(cont, 'backgroundColor')).backgroundColor, 'rgb(197, 48, 48)');

  const member = 'lena@example.com';
  const code = await signupCodeInBrowser(page.context(), accounts.url, member);
  await email.fill(member);
  await cont.click();
  const codeField = page.getByPlaceholder('000000');
  assert.deepEqual(await style(codeField, 'fontSize', 'letterSpacing', 'textAlign'), {
    fontSize: '24px',
    letterSpacing: '8px',
    textAlign: 'center',
  });
  const hint = page.getByText(/Enter the 6-digit code/);
  assert.deepEqual(await style(hint, 'color', 'fontSize'), { color: 'rgb(160, 174, 192)', fontSize: '14.4px' });
  const verify = page.getByRole('button', { name: 'Verify' });
  assert.deepEqual(await style(verify, 'opacity', 'cursor'), { opacity: '0.6', cursor: 'wait' });
  const back = page.getByRole('button', { name: '← Back' });
  assert.deepEqual(await style(back, 'color', 'borderTopStyle'), { color: 'rgb(102, 102, 102)', borderTopStyle: 'none' });
  await back.hover();
  assert.equal((await style(back, 'color')).color, 'rgb(229, 62, 62)');
  await codeField.fill('000001');
  await verify.click();
  const refused = page.getByRole('alert');
  await refused.waitFor();
  assert.equal((await style(refused, 'color')).color, 'rgb(252, 129, 129)');
  await codeField.fill(code);
  await verify.click();

  // Bands: a 420 px column that scrolls inside itself, at most 90 % high.
  await page.getByRole('heading', { name: 'Find your band' }).waitFor();
  const bands = page.getByRole('region', { name: 'Your Bands' });
  assert.deepEqual(await style(bands, 'width', 'overflowY'), { width: '420px', overflowY: 'auto' });
  assert.equal((await style(page.getByRole('heading', { name: 'Your Bands' }), 'fontSize')).fontSize, '24px');
  const settings = page.getByRole('button', { name: 'Settings' });
  const signOut = page.getByRole('button', { name: 'Sign out' });
  for (const plain of [settings, signOut]) {
    assert.deepEqual(await style(plain, 'color', 'fontSize', 'borderTopStyle'), {
      color: 'rgb(102, 102, 102)',
      fontSize: '13.6px',
      borderTopStyle: 'none',
    });
  }
  const [settingsBox, signOutBox] = [await box(settings), await box(signOut)];
  assert.ok(Math.abs(settingsBox.top - signOutBox.top) < 0.25, 'the header buttons stand on one line');
  await signOut.hover();
  assert.equal((await style(signOut, 'color')).color, 'rgb(229, 62, 62)');
  await settings.click();
  const menu = page.getByRole('menu');
  assert.deepEqual(await style(menu, 'width', 'backgroundColor', 'borderTop', 'borderRadius'), {
    width: '160px',
    backgroundColor: 'rgb(23, 23, 29)',
    borderTop: '1px solid rgb(51, 51, 51)',
    borderRadius: '6px',
  });
  assert.notEqual((await style(menu, 'boxShadow')).boxShadow, 'none');
  assert.ok((await box(menu)).top >= settingsBox.bottom, 'the menu floats under the buttons');
  await settings.click();

  const invite = page.getByPlaceholder('Enter invite code');
  assert.deepEqual(await style(invite, 'textTransform', 'letterSpacing', 'textAlign'), {
    textTransform: 'uppercase',
    letterSpacing: '4px',
    textAlign: 'center',
  });
  const choice = page.getByRole('button', { name: 'Create a band' });
  assert.equal((await style(choice, 'borderTopStyle')).borderTopStyle, 'dashed');
  assert.ok(Math.abs((await box(choice)).width - (await box(invite.locator('xpath=..'))).width) < 1, 'full width');

  // Two bands: cards 12 px apart, the member count, the green message.
  for (const name of ['North', 'South']) {
    await page.getByRole('button', { name: /^(Create a band|\+ Create Band)$/ }).click();
    await page.getByPlaceholder('Band name').fill(name);
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByRole('heading', { name }).waitFor();
  }
  assert.equal((await style(page.getByRole('status'), 'color')).color, 'rgb(104, 211, 145)');
  const [north, south] = [await box(page.getByRole('listitem').first()), await box(page.getByRole('listitem').nth(1))];
  assert.equal(Math.round(south.top - north.bottom), 12);
  assert.equal((await style(page.getByRole('heading', { name: 'North' }), 'fontSize')).fontSize, '17.6px');
  const codeButton = page.getByRole('listitem').first().getByTitle('Click to copy code');
  assert.match((await style(codeButton, 'fontFamily')).fontFamily, /monospace/);
  assert.equal(await page.getByRole('listitem').first().getByTitle('Copy invite link').textContent(), '🔗');
  const create = page.getByRole('button', { name: '+ Create Band' });
  assert.equal((await style(create, 'borderTopStyle')).borderTopStyle, 'dashed');
  await create.click();
  assert.equal(await page.getByRole('button', { name: 'Cancel' }).count(), 1);
  await page.setViewportSize({ width: 520, height: 500 });
  assert.ok((await box(bands)).height <= 450, 'at most 90 % of the window high');
  await shot(page, 'bands-look');
  await page.context().close();
});
