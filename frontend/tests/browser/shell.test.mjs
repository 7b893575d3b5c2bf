// The real build, served by the test host, in Chromium: the page as the
// window loads it, and the command bridge end to end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestHost, launchChromium, openApp } from './support/harness.mjs';
import { style } from './support/page.mjs';

let host;
let browser;

before(async () => {
  host = await startTestHost({ audio: 'none' });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('a fresh start shows the setup wizard in a dark page that never scrolls', async () => {
  const page = await openApp(browser, host);
  assert.equal(await page.title(), 'Ruvane');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  const body = await page.evaluate(() => {
    const style = getComputedStyle(document.body);
    return { background: style.backgroundColor, color: style.color, overflow: style.overflow };
  });
  assert.deepEqual(body, { background: 'rgb(10, 10, 10)', color: 'rgb(224, 224, 224)', overflow: 'hidden' });
  const main = await page.locator('main').evaluate((el) => ({
    height: el.getBoundingClientRect().height,
    background: getComputedStyle(el).backgroundImage,
  }));
  assert.equal(main.height, 700);
  assert.match(main.background, /linear-gradient\(135deg, rgb\(10, 10, 10\).*rgb\(26, 26, 46\)/);
  // The wizard is the first screen of a fresh start.
  await page.getByText(/Step 1 of 6|Welcome|Get started/i).first().waitFor();
  await page.context().close();
});

// WCAG's contrast ratio of two computed colours "rgb(r, g, b)".
function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/\d+/g).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

test('the page draws a light ring around keyboard focus; a focused text field keeps its red border instead', async () => {
  const page = await openApp(browser, host);
  const start = page.getByRole('button', { name: 'Get started' });
  await start.waitFor();
  // "Not now", then "Get started".
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await start.evaluate((b) => b === document.activeElement), true);
  // A solid ring away from the button, not the engine's own.
  const { outlineColor, ...ring } = await style(start, 'outlineStyle', 'outlineWidth', 'outlineOffset', 'outlineColor');
  assert.deepEqual(ring, { outlineStyle: 'solid', outlineWidth: '2px', outlineOffset: '2px' });
  // Light on the page's darkest and lightest background.
  for (const background of ['rgb(10, 10, 10)', 'rgb(26, 26, 46)']) {
    assert.ok(contrast(outlineColor, background) >= 3, `${outlineColor} on ${background}`);
  }
  await page.context().close();

  const signIn = await openApp(browser, host, { storage: { ruvane_setup_complete: 'true' } });
  const email = signIn.getByRole('textbox', { name: 'Email' });
  await email.waitFor();
  await signIn.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Email');
  assert.deepEqual(await style(email, 'outlineStyle', 'borderTopColor'), {
    outlineStyle: 'none',
    borderTopColor: 'rgb(229, 62, 62)',
  });
  await signIn.context().close();
});

test('a remembered member starts on the sign-in screen', async () => {
  const page = await openApp(browser, host, { storage: { ruvane_setup_complete: 'true' } });
  await page.getByRole('textbox').first().waitFor();
  assert.equal(await page.getByText(/Get started/).count(), 0);
  await page.context().close();
});

test('commands reach the back end from the page and failures carry the exact text', async () => {
  const page = await openApp(browser, host, { storage: { ruvane_setup_complete: 'true' } });
  const results = await page.evaluate(async () => {
    const call = (cmd, args = {}) =>
      window.webkit.messageHandlers.invoke.postMessage({ cmd, args }).then(
        (ok) => ({ ok }),
        (e) => ({ error: e.message }),
      );
    return {
      build: await call('build_info'),
      unknown: await call('Build_info'),
      missing: await call('connect_peer', { peerIp: '127.0.0.1' }),
    };
  });
  assert.match(results.build.ok, /^[0-9a-f]{7}$/);
  assert.deepEqual(results.unknown, { error: 'Command Build_info not found' });
  assert.deepEqual(results.missing, {
    error: 'invalid args `listenPort` for command `connect_peer`: command connect_peer missing required key listenPort',
  });
  await page.context().close();
});
