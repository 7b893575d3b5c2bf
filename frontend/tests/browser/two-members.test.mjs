// Two members jam: each a page in Chromium on a test host of its own
// (virtual drivers), with the local signaling server, two local STUN servers
// (coturn) and the local account service. They find each other through the
// band's signaling session, stream, run the latency test, and one leaves and
// comes back.
//
//   node --test tests/browser/two-members.test.mjs     (as root)
//   (screenshots go to $RUVANE_SHOTS when it is set)
//
// Everything runs inside a network namespace that the test makes: this file
// starts itself again inside it, so the test hosts, the services, coturn and
// Chromium all live there. Its only addresses are its loopback and a veth
// pair with two addresses of the test's choosing, so whatever STUN and the
// local addresses yield stays inside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startTestHost, startSignalingServer, launchChromium, openApp } from './support/harness.mjs';
import { startAccountService, confirmedMember } from './support/services.mjs';
import { startCoturn } from './support/coturn.mjs';
import { style, shot } from './support/page.mjs';

const INSIDE = 'RUVANE_TWO_MEMBERS_NETNS';
const STUN_1 = '10.231.0.1';
const STUN_2 = '10.231.0.2';

if (process.env[INSIDE]) {
  twoMembers();
} else {
  test('two members jam inside a network namespace of their own', async (t) => {
    const ns = `ruvane-jam-${process.pid}`;
    if (!makeNamespace(ns)) {
      t.skip('network namespaces cannot be made here (needs root and ip netns)');
      return;
    }
    try {
      const { code, output } = await runInside(ns);
      assert.equal(code, 0, `the flow inside ${ns} failed:\n${output}`);
      for (const line of output.split('\n').filter((l) => /^\s*(ok \d|# (measured|pass|fail))/.test(l))) {
        t.diagnostic(line.trim().replace(/^# /, ''));
      }
    } finally {
      ip(['netns', 'del', ns]);
    }
  });
}

function ip(args) {
  return spawnSync('ip', args, { stdio: 'ignore' }).status === 0;
}

/** A namespace with loopback and one veth pair whose ends carry the two STUN addresses. */
function makeNamespace(ns) {
  ip(['netns', 'del', ns]);
  if (!ip(['netns', 'add', ns])) return false;
  const inNs = (...args) => {
    if (!ip(['netns', 'exec', ns, 'ip', ...args])) throw new Error(`in ${ns}: ip ${args.join(' ')} failed`);
  };
  try {
    inNs('link', 'set', 'lo', 'up');
    inNs('link', 'add', 'jam0', 'type', 'veth', 'peer', 'name', 'jam1');
    inNs('addr', 'add', `${STUN_1}/24`, 'dev', 'jam0');
    inNs('addr', 'add', `${STUN_2}/24`, 'dev', 'jam1');
    inNs('link', 'set', 'jam0', 'up');
    inNs('link', 'set', 'jam1', 'up');
    return true;
  } catch (e) {
    ip(['netns', 'del', ns]);
    throw e;
  }
}

/** Runs this file inside the namespace; resolves with its exit code and output. */
function runInside(ns) {
  const env = { ...process.env, [INSIDE]: ns };
  delete env.NODE_TEST_CONTEXT; // the inner run reports on its own
  const child = spawn('ip', ['netns', 'exec', ns, process.execPath, fileURLToPath(import.meta.url)], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = [];
  child.stdout.on('data', (c) => output.push(c.toString()));
  child.stderr.on('data', (c) => output.push(c.toString()));
  return new Promise((resolve) => child.on('close', (code) => resolve({ code, output: output.join('') })));
}

// --- the flow, inside the namespace ---------------------------------------------

function twoMembers() {
  const stunArgs = ['--stun1', `${STUN_1}:3478`, '--stun2', `${STUN_2}:3478`];
  let stun1, stun2, signaling, accounts, ann, bob, browser;
  const members = {};

  before(async () => {
    [stun1, stun2] = await Promise.all([startCoturn({ ip: STUN_1, port: 3478 }), startCoturn({ ip: STUN_2, port: 3478 })]);
    [signaling, accounts, ann, bob] = await Promise.all([
      startSignalingServer(),
      startAccountService(),
      startTestHost({ audio: 'virtual', args: stunArgs }),
      startTestHost({ audio: 'virtual', args: stunArgs }),
    ]);
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await Promise.all([ann?.stop(), bob?.stop(), signaling?.stop(), accounts?.stop(), stun1?.stop(), stun2?.stop()]);
  });

  /** A confirmed member's remembered address opens the bands screen at once. */
  async function openAs(host, email) {
    const page = await openApp(browser, host, {
      storage: { ruvane_setup_dismissed: 'true', ruvane_email: email },
      apiUrl: accounts.url,
      signalingUrl: signaling.url,
      viewport: { width: 520, height: 900 },
    });
    await page.getByRole('heading', { name: 'The Namespaces' }).waitFor();
    return page;
  }

  const post = async (route, body) =>
    (await fetch(`${accounts.url}${route}`, { method: 'POST', body: JSON.stringify(body) })).json();

  const statusLine = (page) => page.locator('p.status');
  const item = (page, label) =>
    page.getByRole('list', { name: 'Stream diagnostics' }).getByRole('listitem').filter({ hasText: label }).locator('b');
  const count = async (page, label) => Number(await item(page, label).first().textContent());
  const audioEndpoint = async (page) =>
    (await page.getByText(/^Audio endpoint: /).textContent()).replace('Audio endpoint: ', '');

  /** Waits until the counter under `label` has grown by more than `by` (a deadline of `ms`). */
  async function rising(page, label, { by = 20, ms = 60000 } = {}) {
    const first = await count(page, label);
    let last = first;
    for (const until = Date.now() + ms; Date.now() < until && last <= first + by; ) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      last = await count(page, label);
    }
    assert.ok(last > first + by, `${label} went from ${first} to ${last} within ${ms} ms`);
  }

  /** Waits until the counter under `label` has stayed the same for 2 s (a deadline of 60 s); its value. */
  async function settled(page, label) {
    let value = await count(page, label);
    let since = Date.now();
    for (const until = Date.now() + 60000; Date.now() < until && Date.now() - since < 2000; ) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const now = await count(page, label);
      if (now !== value) [value, since] = [now, Date.now()];
    }
    assert.ok(Date.now() - since >= 2000, `${label} went on rising after the bandmate left: ${value}`);
    return value;
  }

  /** Both see each other: "Connected automatically to" an endpoint of the other, and RX rising. */
  async function connected(a, b) {
    for (const [page, other] of [[a, b], [b, a]]) {
      const port = (await audioEndpoint(other)).split(':')[1];
      const line = statusLine(page);
      const expected = new RegExp(`^Connected automatically to 10\\.231\\.0\\.[12]:${port}$`);
      await line.filter({ hasText: expected }).waitFor({ timeout: 60000 }).catch(async (e) => {
        const shown = await line.textContent().catch(() => '(no status line)');
        const items = await page.getByRole('list', { name: 'Stream diagnostics' }).textContent().catch(() => '(no diagnostics)');
        throw new Error(`${e.message.split('\n')[0]}; the status line reads "${shown}"; diagnostics: ${items}`);
      });
    }
    await Promise.all([rising(a, 'TX:'), rising(a, 'RX:'), rising(b, 'TX:'), rising(b, 'RX:')]);
  }

  const green = 'rgb(104, 211, 145)';

  async function startJam(page) {
    await page.getByRole('button', { name: 'Start Jam 🎶' }).click();
    await page.getByRole('button', { name: 'Leave Jam' }).waitFor();
    await page.getByRole('button', { name: 'Show diagnostics' }).click();
    await page.getByText(/^Audio endpoint: 10\.231\.0\.1:\d+$/).waitFor({ timeout: 60000 });
  }

  test('find each other, stream, measure latency, leave and come back', async (t) => {
    try {
      await findEachOtherStreamMeasureLeaveAndComeBack(t);
    } catch (error) {
      // What each member saw when the flow failed.
      for (const [name, page] of Object.entries(members)) {
        await shot(page, `failed-${name}`).catch(() => {});
        const text = await page.locator('body').innerText().catch(() => '(no page)');
        t.diagnostic(`measured: ${name}'s page when it failed: ${text.replace(/\s+/g, ' ').slice(0, 600)}`);
      }
      throw error;
    }
  });

  async function findEachOtherStreamMeasureLeaveAndComeBack(t) {
    await confirmedMember(accounts.url, 'ann@example.com');
    await confirmedMember(accounts.url, 'bob@example.com');
    const band = await post('/api/bands', { name: 'The Namespaces', email: 'ann@example.com' });
    assert.equal(band.error ?? null, null);
    const joined = await post('/api/bands/join', { code: band.inviteCode, email: 'bob@example.com' });
    assert.equal(joined.error ?? null, null);
    members.ann = await openAs(ann, 'ann@example.com');
    members.bob = await openAs(bob, 'bob@example.com');

    // Both open the band's jam and find each other within seconds.
    let started = Date.now();
    await Promise.all([startJam(members.ann), startJam(members.bob)]);
    await connected(members.ann, members.bob);
    t.diagnostic(`measured: both connected and streaming ${Date.now() - started} ms after Start Jam`);
    await shot(members.ann, 'jam-connected-ann');

    // The diagnostics as drawn.
    const toggle = members.ann.getByRole('button', { name: 'Hide diagnostics' });
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await style(toggle, 'width', 'height', 'borderRadius', 'color', 'borderTopColor'), {
      width: '28px', height: '28px', borderRadius: '50%', color: green, borderTopColor: 'rgb(51, 51, 51)',
    });
    const panel = members.ann.getByRole('list', { name: 'Stream diagnostics' });
    assert.deepEqual(await style(panel, 'backgroundColor', 'fontSize', 'flexWrap'), {
      backgroundColor: 'rgb(17, 17, 17)', fontSize: '12.8px', flexWrap: 'wrap',
    });
    assert.deepEqual(await style(item(members.ann, 'RX:').first(), 'color', 'fontWeight'), { color: green, fontWeight: '700' });
    assert.deepEqual(await style(members.ann.getByText(/^LAN endpoint: /), 'color', 'fontSize'), { color: green, fontSize: '12.8px' });
    const testButton = members.ann.getByRole('button', { name: 'Test Latency' });
    assert.deepEqual(await style(testButton, 'borderTopColor', 'backgroundColor', 'fontSize', 'color'), {
      borderTopColor: 'rgb(74, 85, 104)', backgroundColor: 'rgb(26, 26, 26)', fontSize: '12.8px', color: 'rgb(160, 174, 192)',
    });
    await testButton.hover();
    assert.deepEqual(await style(testButton, 'borderTopColor', 'color'), { borderTopColor: green, color: green });

    // Ann measures; Bob's side answers and says so, with his own test
    // button disabled: both seen in one frame (on a busy machine the test
    // may be over before a second look).
    const bobResponding = members.bob.waitForFunction(
      () => {
        const note = [...document.querySelectorAll('body *')].some(
          (e) => e.children.length === 0 && e.textContent.trim() === 'Your bandmate is measuring latency. Audio is muted briefly.',
        );
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Test Latency');
        return note && button?.disabled === true;
      },
      null,
      { timeout: 60000, polling: 'raf' },
    );
    await members.ann.getByRole('button', { name: 'Test Latency' }).click();
    await bobResponding;
    await shot(members.bob, 'jam-responding-bob');
    const result = members.ann.getByRole('status', { name: 'Latency result' });
    await result.getByText(/^\d+\.\d ms$/).waitFor({ timeout: 60000 });
    const text = await result.textContent();
    assert.match(text, /\d+\.\d ms one-way/);
    assert.match(text, /(🟢|🟡|🟠|🔴|⛔) \S/);
    assert.match(text, /min \d+\.\d ms · max \d+\.\d ms · jitter \d+\.\d ms/);
    assert.deepEqual(await style(result, 'borderLeftWidth', 'borderLeftColor', 'backgroundColor'), {
      borderLeftWidth: '3px', borderLeftColor: green, backgroundColor: 'rgb(22, 22, 29)',
    });
    assert.deepEqual(await style(result.getByText(/^\d+\.\d ms$/), 'fontSize', 'fontWeight', 'color'), {
      fontSize: '24px', fontWeight: '700', color: green,
    });
    t.diagnostic(`measured: ${text.match(/\d+\.\d ms one-way/)[0]} between the two test hosts`);
    await shot(members.ann, 'jam-latency-ann');

    // Ann leaves: she is back on the bands screen and Bob receives nothing more.
    const annBefore = await audioEndpoint(members.ann);
    await members.ann.getByRole('button', { name: 'Leave Jam' }).click();
    await members.ann.getByRole('heading', { name: 'Your Bands' }).waitFor();
    const leftAt = Date.now();
    await settled(members.bob, 'RX:');
    t.diagnostic(`measured: Bob's RX stood still ${Date.now() - leftAt - 2000} ms after Ann left`);

    // Ann starts the jam again: new socket, new endpoints; Bob does nothing.
    started = Date.now();
    await startJam(members.ann);
    assert.notEqual(await audioEndpoint(members.ann), annBefore);
    await connected(members.ann, members.bob);
    t.diagnostic(`measured: both streaming again ${Date.now() - started} ms after Ann's second Start Jam`);
    // Her back end still holds the first jam's test; this jam has none yet.
    assert.equal(await members.ann.getByRole('status', { name: 'Latency result' }).count(), 0);
    await shot(members.bob, 'jam-reconnected-bob');
  }
}
