// The setup wizard's sound check when the engine's audio fails, in Chromium
// against the real back end. A dummy JACK server stands in for the machine's
// sound devices (the device lister sees its ports). With no ASIO driver at
// all (`--audio none`) the engine's start failure takes the place of
// "Listening..."; on the product's JACK host a server frozen for a while is
// a stall, shown until the driver calls back again.
//
//   node --test tests/browser/wizard-audio-failure.test.mjs
//   (screenshots go to $RUVANE_SHOTS when it is set)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, launchChromium, openApp } from './support/harness.mjs';
import { startJackServer } from './support/jack.mjs';
import { style, shot } from './support/page.mjs';

const noDrivers = 'No ASIO drivers found. Install an ASIO driver for your audio interface.';
const stalled = 'ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.';

let jack, browser;
const hosts = [];

before(async () => {
  jack = await startJackServer();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const host of hosts) await host.stop();
  await jack?.stop();
});

async function soundCheckOn(audio) {
  const host = await startTestHost({ audio, env: { JACK_DEFAULT_SERVER: jack.name } });
  hosts.push(host);
  const page = await openApp(browser, host, { viewport: { width: 1000, height: 760 } });
  await page.getByRole('button', { name: 'Get started' }).click();
  await page.getByRole('button', { name: 'Test audio input' }).click();
  await page.getByRole('button', { name: 'I can hear it' }).waitFor();
  return { host, page };
}

/** The meter's fill as a share of its width, once its 80 ms transition has ended. */
const meterFill = (page) =>
  page.getByRole('meter', { name: 'Input level' }).evaluate(async (meter) => {
    await Promise.all(meter.firstElementChild.getAnimations().map((a) => a.finished));
    return meter.firstElementChild.getBoundingClientRect().width / meter.getBoundingClientRect().width;
  });

/** Checks the failure line as a member reads it: the wizard's failure colour, wrapped within the step. */
async function assertFailureShown(page, text, host) {
  const line = page.getByRole('alert');
  await page.getByText(`We couldn't start the sound check: ${text}`).waitFor();
  assert.equal(await line.textContent(), `We couldn't start the sound check: ${text}`, host.log());
  assert.equal(await page.getByText('Listening...').count(), 0);
  assert.equal(await page.getByText('We can hear you.').count(), 0);
  assert.equal((await style(line, 'color')).color, 'rgb(252, 129, 129)');
  const fit = await line.evaluate((el) => ({
    lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
    overflows: el.scrollWidth > el.clientWidth,
    width: el.getBoundingClientRect().width,
    meter: document.querySelector('[role="meter"]').getBoundingClientRect().width,
  }));
  const wraps = fit.lines >= 2 && !fit.overflows && fit.width === fit.meter;
  assert.ok(wraps, `the line does not wrap within the step: ${JSON.stringify(fit)}`);
  assert.ok(Math.abs((await meterFill(page)) - 0.03) < 0.005, 'the meter shows no level');
}

test('with no ASIO driver the sound check says so in place of "Listening..."', async () => {
  const { host, page } = await soundCheckOn('none');
  await assertFailureShown(page, noDrivers, host);
  await shot(page, 'wizard-sound-check-no-driver');
  assert.equal((await host.invoke('net_status')).asio_error, noDrivers);
});

test('a JACK server frozen under the sound check shows the stall until it thaws', async () => {
  const { host, page } = await soundCheckOn('jack');
  await page.getByText('Listening...').waitFor();
  assert.equal(await page.getByRole('alert').count(), 0, host.log());

  process.kill(jack.pid, 'SIGSTOP');
  try {
    await assertFailureShown(page, stalled, host);
    await shot(page, 'wizard-sound-check-stalled');
  } finally {
    process.kill(jack.pid, 'SIGCONT');
  }
  await page.getByText('Listening...').waitFor();
  assert.equal(await page.getByRole('alert').count(), 0, host.log());
  assert.equal((await host.invoke('net_status')).asio_error, null);
});
