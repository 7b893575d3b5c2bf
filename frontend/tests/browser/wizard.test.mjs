// The first start of the program in Chromium: the setup wizard against the
// real back end (virtual driver with a tone on its inputs, STUN servers on
// loopback) and the local account service, from "Get started" to the
// bands screen; then a second start.
//
// RUVANE_SHOTS=/some/dir keeps a screenshot of every step there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, launchChromium, openApp, builtIn } from './support/harness.mjs';
import { startAccountService, signupCodeInBrowser } from './support/services.mjs';
import { startCoturn } from './support/coturn.mjs';
import { style, shot } from './support/page.mjs';

const TONE = 0.1; // peak of the input tone: the meter reads four times it
const ann = 'ann.first@example.com';

let host;
let accounts;
let stuns = [];
let browser;

before(async () => {
  stuns = [await startCoturn(), await startCoturn()];
  accounts = await startAccountService();
  host = await startTestHost({
    audio: 'virtual',
    args: ['--input-tone', String(TONE), '--stun1', stuns[0].setting, '--stun2', stuns[1].setting],
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await accounts?.stop();
  for (const stun of stuns) await stun.stop();
});

const heading = (page, name) => page.getByRole('heading', { level: 1, name, exact: true });
const meterFill = (page) =>
  page.getByRole('meter', { name: 'Input level' }).evaluate((meter) => {
    const fill = meter.firstElementChild.getBoundingClientRect().width;
    return fill / meter.getBoundingClientRect().width;
  });

test('the first start: three checks, sign-in, a first band, then the bands screen; a second start signs in', async () => {
  const page = await openApp(browser, host, { apiUrl: accounts.url, viewport: { width: 1000, height: 760 } });
  const context = page.context();

  await heading(page, "Let's get you set up in 60 seconds").waitFor();
  await shot(page, 'wizard-0-welcome');
  await page.getByRole('button', { name: 'Get started' }).click();

  // Sound check: the virtual driver is the machine's device and its driver.
  await heading(page, 'Check your sound').waitFor();
  await page.getByText('Default audio input:').waitFor();
  assert.equal(await page.getByText('Default audio input:').locator('strong').textContent(), 'Virtual Test Driver');
  assert.equal(await page.getByText('Recommended output:').locator('strong').textContent(), 'Virtual Test Driver');
  const drivers = page.getByLabel('Audio driver');
  assert.deepEqual(await drivers.locator('option').allTextContents(), ['Choose automatically', 'Virtual Test Driver']);
  assert.equal(await drivers.inputValue(), '');
  assert.equal(await page.getByRole('progressbar').getAttribute('aria-label'), 'Setup step 1 of 6');
  await shot(page, 'wizard-1-audio');
  await page.getByRole('button', { name: 'Test audio input' }).click();
  await page.getByText('We can hear you.').waitFor();
  // The tone's peak times four, after the 80 ms width transition.
  await page.waitForFunction(() => {
    const meter = document.querySelector('[role="meter"]');
    return meter && meter.firstElementChild.getBoundingClientRect().width / meter.getBoundingClientRect().width > 0.35;
  });
  const fill = await meterFill(page);
  assert.ok(Math.abs(fill - 4 * TONE) < 0.02, `meter filled ${fill}`);
  assert.deepEqual(await style(page.getByRole('meter', { name: 'Input level' }), 'height', 'backgroundColor'), {
    height: '12px',
    backgroundColor: 'rgb(32, 32, 42)',
  });
  assert.equal((await style(page.getByText('We can hear you.'), 'color')).color, 'rgb(104, 211, 145)');
  await shot(page, 'wizard-2-sound-check');
  await page.getByRole('button', { name: 'I can hear it' }).click();

  // Response check: the sound check still runs and has seen the buffer's
  // delay, two 256-frame buffers at 48 kHz.
  await heading(page, 'Does your setup feel immediate?').waitFor();
  await page.getByText('10.7 ms', { exact: true }).waitFor();
  await page.getByText('Good for playing together.').waitFor();
  await shot(page, 'wizard-3-latency');
  await page.getByRole('button', { name: 'Continue' }).click();

  // Connection check against the two STUN servers on loopback: the mapped
  // port is the local port.
  await heading(page, 'Can bandmates reach you?').waitFor();
  assert.equal((await host.invoke('get_meters')).buffer_size, 256, 'audio still runs for the sound check');
  await page.getByRole('button', { name: 'Check connection' }).click();
  await page.getByText('Connection ready').waitFor();
  await page.getByText('Your network supports direct connections.').waitFor();
  await shot(page, 'wizard-4-network');
  await page.getByRole('button', { name: 'Continue' }).click();

  // Sign-in with a code from the sign-up page; the checks are over, audio stopped.
  await heading(page, 'Sign in to Ruvane').waitFor();
  assert.deepEqual(await host.invoke('get_meters'), { peak: 0, buffer_size: 0, latency_ms: 0 });
  await page.getByPlaceholder('Your email').fill(ann);
  await shot(page, 'wizard-5-signin');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Enter the 6-digit code from the signup page.').waitFor();
  assert.deepEqual(await style(page.getByRole('button', { name: 'Sign in' }), 'opacity', 'cursor'), { opacity: '0.55', cursor: 'wait' });
  assert.deepEqual(await style(page.getByPlaceholder('000000'), 'textTransform', 'letterSpacing'), {
    textTransform: 'uppercase',
    letterSpacing: '4px',
  });
  const code = await signupCodeInBrowser(context, accounts.url, ann);
  await page.getByPlaceholder('000000').fill(code === '000000' ? '111111' : '000000');
  await page.getByRole('button', { name: 'Sign in' }).click();
  assert.deepEqual(await style(page.getByRole('alert'), 'color', 'fontSize', 'textAlign'), {
    color: 'rgb(252, 129, 129)',
    fontSize: '14.4px',
    textAlign: 'center',
  });
  await page.getByPlaceholder('000000').fill(code);
  await shot(page, 'wizard-6-code');
  await page.getByRole('button', { name: 'Sign in' }).click();

  // A new member has no band yet: a first one.
  await heading(page, 'Who are you playing with?').waitFor();
  assert.equal(await page.getByRole('progressbar').getAttribute('aria-label'), 'Setup step 5 of 6');
  assert.deepEqual(await style(page.getByRole('button', { name: 'Create a band' }), 'backgroundColor', 'color'), {
    backgroundColor: 'rgb(47, 133, 90)',
    color: 'rgb(255, 255, 255)',
  });
  assert.notEqual((await style(page.getByRole('button', { name: 'Join a band' }), 'backgroundColor')).backgroundColor, 'rgb(47, 133, 90)');
  await page.getByPlaceholder('Band name').fill('  First Light ');
  await shot(page, 'wizard-7-band');
  await page.getByRole('button', { name: 'Create band' }).click();

  await heading(page, "You're ready to jam!").waitFor();
  assert.equal(await page.getByRole('button', { name: 'Not now' }).count(), 0);
  await shot(page, 'wizard-8-done');
  await page.getByRole('button', { name: 'See my bands' }).click();

  await page.getByRole('heading', { name: 'Your Bands' }).waitFor();
  await page.getByText('First Light', { exact: true }).waitFor();
  await shot(page, 'wizard-9-bands');
  const storage = await page.evaluate(() => ({ ...localStorage }));
  assert.deepEqual(
    Object.fromEntries(Object.entries(storage).sort()),
    {
      [`ruvane_account_setup_${ann}`]: 'true',
      ruvane_email: ann,
      ruvane_setup_audio: 'true',
      ruvane_setup_complete: 'true',
      ruvane_setup_latency: 'true',
      ruvane_setup_network: 'true',
    },
  );

  // Second start: the sign-in screen, which signs the remembered member in.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route(`${builtIn.apiBaseUrl}/api/status**`, async (route) => {
    await held;
    await route.continue({ url: route.request().url().replace(builtIn.apiBaseUrl, accounts.url) });
  });
  await page.reload();
  await page.getByRole('heading', { name: '🎸 Ruvane' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Get started' }).count(), 0);
  await shot(page, 'wizard-10-second-start');
  release();
  await page.getByRole('heading', { name: 'Your Bands' }).waitFor();
  await context.close();
});

test('the look: sizes, colours and the narrow window', async () => {
  const wide = await openApp(browser, host, { viewport: { width: 1000, height: 760 } });
  await heading(wide, "Let's get you set up in 60 seconds").waitFor();
  const look = await wide.evaluate(() => {
    const css = (el) => getComputedStyle(el);
    const section = document.querySelector('section');
    const h1 = section.querySelector('h1');
    const eyebrow = h1.previousElementSibling;
    const start = [...section.querySelectorAll('button')].find((b) => b.textContent === 'Get started');
    const notNow = [...section.querySelectorAll('button')].find((b) => b.textContent === 'Not now');
    const text = section.querySelector('.text');
    const content = h1.parentElement;
    return {
      section: [section.getBoundingClientRect().width, css(section).minHeight, css(section).padding, css(section).overflowY],
      label: section.getAttribute('aria-labelledby') === h1.id,
      heading: css(h1).fontSize,
      eyebrow: [css(eyebrow).color, css(eyebrow).fontSize, css(eyebrow).fontWeight, css(eyebrow).textTransform],
      text: [css(text).color, css(text).lineHeight],
      content: [content.getBoundingClientRect().width, css(content).textAlign],
      start: [css(start).backgroundColor, css(start).color, css(start).fontWeight, css(start).borderRadius, start.getBoundingClientRect().height >= 48],
      notNow: [css(notNow).color, css(notNow).fontSize, notNow.getBoundingClientRect().right > section.getBoundingClientRect().right - 40, notNow.getBoundingClientRect().top - section.getBoundingClientRect().top < 40],
    };
  });
  assert.deepEqual(look, {
    section: [600, '500px', '44px 32px 32px', 'auto'],
    label: true,
    heading: '43.2px',
    eyebrow: ['rgb(104, 211, 145)', '12.8px', '700', 'uppercase'],
    text: ['rgb(160, 174, 192)', '25.6px'],
    content: [500, 'center'],
    start: ['rgb(229, 62, 62)', 'rgb(255, 255, 255)', '700', '8px', true],
    notNow: ['rgb(113, 128, 150)', '13.6px', true, true],
  });
  await wide.getByRole('button', { name: 'Get started' }).hover();
  assert.equal(await wide.getByRole('button', { name: 'Get started' }).evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(197, 48, 48)');
  await wide.getByRole('button', { name: 'Not now' }).hover();
  assert.equal(await wide.getByRole('button', { name: 'Not now' }).evaluate((b) => getComputedStyle(b).color), 'rgb(226, 232, 240)');

  // The sound-check step: the narrower left-aligned column, the note panel.
  await wide.getByRole('button', { name: 'Get started' }).click();
  await heading(wide, 'Check your sound').waitFor();
  await wide.getByRole('button', { name: 'Test audio input' }).waitFor();
  const audio = await wide.evaluate(() => {
    const css = (el) => getComputedStyle(el);
    const content = document.querySelector('h1').parentElement;
    const note = document.querySelector('.note');
    const track = document.querySelector('.progress .track');
    return {
      content: [content.getBoundingClientRect().width, css(content).textAlign],
      note: [css(note).borderLeft, css(note).backgroundColor, css(note).color],
      track: [css(track).height, css(track).backgroundColor, track.firstElementChild.getBoundingClientRect().width / track.getBoundingClientRect().width],
      step: document.querySelector('.progress .label').textContent,
    };
  });
  assert.deepEqual(audio.content, [460, 'left']);
  assert.deepEqual(audio.note, ['3px solid rgb(104, 211, 145)', 'rgb(27, 27, 36)', 'rgb(203, 213, 224)']);
  assert.deepEqual(audio.track.slice(0, 2), ['3px', 'rgb(37, 37, 47)']);
  assert.ok(Math.abs(audio.track[2] - 1 / 6) < 0.01, `fill ${audio.track[2]}`);
  assert.equal(audio.step, 'Step 1 of 6');
  await shot(wide, 'wizard-look-audio');
  await wide.getByRole('button', { name: 'Not now' }).click();
  await wide.context().close();

  const narrow = await openApp(browser, host, { viewport: { width: 400, height: 640 } });
  await heading(narrow, "Let's get you set up in 60 seconds").waitFor();
  const small = await narrow.evaluate(() => {
    const section = document.querySelector('section');
    const box = section.getBoundingClientRect();
    return {
      box: [box.width, box.height],
      padding: getComputedStyle(section).padding,
      heading: getComputedStyle(section.querySelector('h1')).fontSize,
    };
  });
  assert.deepEqual(small, { box: [368, 640], padding: '56px 20px 32px', heading: '32px' });
  await shot(narrow, 'wizard-look-narrow');
  await narrow.context().close();
});
