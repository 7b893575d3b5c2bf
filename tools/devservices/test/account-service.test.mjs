// The account and band service over real HTTP on loopback: each request,
// its error replies, bad input, the sign-up and invite pages, and a data
// file that survives restarts and kills.
//
//   node --test tools/devservices/test/

import { describe, it, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { request as httpRequest } from 'node:http';
import { createAccountService, limitErrors, MAX_BODY_BYTES } from '../account-service.mjs';
import { CODE_LIFETIME_MS, MAX_CODE_ATTEMPTS, errors } from '../account-store.mjs';
import {
  call,
  listen,
  removeTempDirs,
  signIn,
  signupCode,
  startService,
  stopServices,
  tempDir,
} from '../test-support/accounts.mjs';

after(async () => {
  await stopServices();
  removeTempDirs();
});

describe('in process', () => {
  let server, base, clock, dataFile;
  beforeEach(async () => {
    if (server) await new Promise((r) => server.close(r));
    clock = { now: Date.parse('2026-12-14T12:00:00Z') };
    dataFile = join(tempDir(), 'accounts.json');
    server = createAccountService({ dataFile, now: () => clock.now });
    base = await listen(server);
  });
  after(() => server?.close());

  describe('sign-in', () => {
    it('confirms an address with the code its sign-up page gave out, once', async () => {
      const email = 'ann+band@example.com';
      assert.deepEqual((await call(base, 'GET', `/api/status?email=${encodeURIComponent(email)}`)).body, { verified: false });
      const { code, html } = await signupCode(base, email);
      assert.match(code, /^\d{6}$/);
      assert.match(html, /ann\+band@example\.com/);
      assert.deepEqual((await call(base, 'POST', '/api/verify', { email, code })).body, { ok: true });
      assert.deepEqual((await call(base, 'GET', `/api/status?email=${encodeURIComponent(email)}`)).body, { verified: true });
      // Letter case and surrounding blanks do not make another member.
      assert.deepEqual((await call(base, 'GET', '/api/status?email=ANN%2BBAND%40EXAMPLE.COM')).body, { verified: true });
      const again = await call(base, 'POST', '/api/verify', { email, code });
      assert.deepEqual(again.body, { ok: false, error: errors.usedCode });
    });

    const cases = [
      ['a code never given out', async () => ({ email: 'x@example.com', code: '123456' }), errors.noCodeIssued],
      [
        'a wrong code',
        async () => {
          const { code } = await signupCode(base, 'w@example.com');
          return { email: 'w@example.com', code: code === '000000' ? '000001' : '000000' };
        },
        errors.wrongCode,
      ],
      [
        'an expired code',
        async () => {
          const { code } = await signupCode(base, 'e@example.com');
          clock.now += CODE_LIFETIME_MS;
          return { email: 'e@example.com', code };
        },
        errors.expiredCode,
      ],
      [
        'a code replaced by a newer one',
        async () => {
          const first = await signupCode(base, 'r@example.com');
          let second;
          do second = await signupCode(base, 'r@example.com');
          while (second.code === first.code);
          return { email: 'r@example.com', code: first.code };
        },
        errors.wrongCode,
      ],
      ['no code', async () => ({ email: 'n@example.com' }), errors.noCode],
      ['no address', async () => ({ code: '123456' }), errors.noEmail],
      ['an address that is not one', async () => ({ email: 'not an address', code: '123456' }), errors.badEmail],
      ['a number for the address', async () => ({ email: 42, code: '123456' }), errors.noEmail],
    ];
    for (const [name, make, error] of cases) {
      it(`refuses ${name}`, async () => {
        const body = await make();
        const reply = await call(base, 'POST', '/api/verify', body);
        assert.deepEqual(reply.body, { ok: false, error });
        if (typeof body.email === 'string') {
          const status = await call(base, 'GET', `/api/status?email=${encodeURIComponent(body.email)}`);
          assert.equal(status.body.verified, false);
        }
      });
    }

    it('burns a code after too many wrong tries, even for the right one', async () => {
      const email = 'guess@example.com';
      const { code } = await signupCode(base, email);
      const wrong = code === '999999' ? '999998' : '999999';
      const texts = [];
      for (let i = 0; i < MAX_CODE_ATTEMPTS; i++) texts.push((await call(base, 'POST', '/api/verify', { email, code: wrong })).body.error);
      assert.deepEqual(texts, [...Array(MAX_CODE_ATTEMPTS - 1).fill(errors.wrongCode), errors.tooManyAttempts]);
      assert.deepEqual((await call(base, 'POST', '/api/verify', { email, code })).body, { ok: false, error: errors.tooManyAttempts });
      // A new code from the sign-up page works again.
      await signIn(base, email);
    });

    it('the sign-up page offers a form and refuses a bad address on it', async () => {
      const form = await fetch(`${base}/signup`);
      assert.equal(form.status, 200);
      assert.match(await form.text(), /<form method="post" action="\/signup">/);
      const refused = await signupCode(base, 'nobody');
      assert.equal(refused.status, 400);
      assert.equal(refused.code, undefined);
      assert.match(refused.html, /does not look like an e-mail address/);
    });
  });

  describe('bands', () => {
    const ann = 'Ann@Example.com';
    const bob = 'bob@example.com';
    beforeEach(async () => {
      await signIn(base, ann);
      await signIn(base, bob);
    });

    it('creates, lists and joins, members in the order they joined', async () => {
      const created = await call(base, 'POST', '/api/bands', { name: '  The Tests  ', email: ann });
      assert.equal(created.status, 201);
      const band = created.body;
      assert.equal(band.name, 'The Tests');
      assert.match(band.inviteCode, /^[A-Z2-9]{6}$/);
      assert.deepEqual(band.members, [ann]);
      assert.equal(typeof band.id, 'string');

      assert.deepEqual((await call(base, 'GET', `/api/bands?email=${encodeURIComponent(bob)}`)).body, []);
      const joined = await call(base, 'POST', '/api/bands/join', { code: band.inviteCode.toLowerCase(), email: bob });
      assert.deepEqual(joined.body, { ...band, members: [ann, bob], alreadyMember: false });
      const again = await call(base, 'POST', '/api/bands/join', { code: ` ${band.inviteCode} `, email: 'BOB@example.com' });
      assert.deepEqual(again.body, { ...band, members: [ann, bob], alreadyMember: true });

      const second = (await call(base, 'POST', '/api/bands', { name: 'Second', email: bob })).body;
      assert.notEqual(second.inviteCode, band.inviteCode);
      assert.deepEqual((await call(base, 'GET', `/api/bands?email=${encodeURIComponent(bob)}`)).body, [
        { ...band, members: [ann, bob] },
        second,
      ]);
      assert.deepEqual((await call(base, 'GET', '/api/bands?email=ann%40example.com')).body, [{ ...band, members: [ann, bob] }]);
    });

    const refusals = [
      ['a blank name', 'POST', '/api/bands', { name: '   ', email: ann }, errors.blankName],
      ['a missing name', 'POST', '/api/bands', { email: ann }, errors.blankName],
      ['a name that is not text', 'POST', '/api/bands', { name: ['x'], email: ann }, errors.blankName],
      ['a long name', 'POST', '/api/bands', { name: 'x'.repeat(101), email: ann }, errors.longName],
      ['creating without an address', 'POST', '/api/bands', { name: 'A' }, errors.noEmail],
      ['creating for an address never confirmed', 'POST', '/api/bands', { name: 'A', email: 'eve@example.com' }, errors.notSignedIn],
      ['an unknown invite code', 'POST', '/api/bands/join', { code: 'ZZZZZZ', email: bob }, errors.unknownInviteCode],
      ['a blank invite code', 'POST', '/api/bands/join', { code: ' ', email: bob }, errors.noInviteCode],
      ['an invite code that is not text', 'POST', '/api/bands/join', { code: 123456, email: bob }, errors.noInviteCode],
      ['joining for an address never confirmed', 'POST', '/api/bands/join', { code: 'ABCDEF', email: 'eve@example.com' }, errors.notSignedIn],
      ['listing without an address', 'GET', '/api/bands', undefined, errors.noEmail],
    ];
    for (const [name, method, path, body, error] of refusals) {
      it(`answers ${name} with an error text`, async () => {
        const reply = await call(base, method, path, body);
        assert.deepEqual(reply.body, { error });
        assert.ok(reply.status >= 400);
      });
    }

    // Every field of every request, given a value of another type than text.
    const fields = [
      ['/api/verify', { email: ann, code: '123456' }, 'email', { ok: false, error: errors.noEmail }],
      ['/api/verify', { email: ann, code: '123456' }, 'code', { ok: false, error: errors.noCode }],
      ['/api/bands', { name: 'A', email: ann }, 'name', { error: errors.blankName }],
      ['/api/bands', { name: 'A', email: ann }, 'email', { error: errors.noEmail }],
      ['/api/bands/join', { code: 'ABCDEF', email: bob }, 'code', { error: errors.noInviteCode }],
      ['/api/bands/join', { code: 'ABCDEF', email: bob }, 'email', { error: errors.noEmail }],
    ];
    const wrongValues = [{ toString: 1 }, ['x'], 42, null, true, {}];
    for (const [path, body, field, answer] of fields) {
      it(`answers ${path} with ${field} of another type than text with an error text`, async () => {
        for (const value of wrongValues) {
          const reply = await call(base, 'POST', path, { ...body, [field]: value });
          assert.deepEqual({ status: reply.status, body: reply.body }, { status: 400, body: answer }, JSON.stringify(value));
        }
        assert.deepEqual((await call(base, 'GET', `/api/bands?email=${encodeURIComponent(ann)}`)).body, []);
      });
    }
  });

  describe('bad input', () => {
    const cases = [
      ['malformed JSON', '/api/verify', '{"email":', 'The request body is not valid JSON.', 400],
      ['an empty body', '/api/bands', '', 'The request body is not valid JSON.', 400],
      ['a JSON array', '/api/bands/join', '["ABCDEF"]', 'The request body must be a JSON object.', 400],
      ['JSON null', '/api/bands', 'null', 'The request body must be a JSON object.', 400],
      ['a huge body', '/api/bands', JSON.stringify({ name: 'x'.repeat(MAX_BODY_BYTES), email: 'a@b.c' }), 'Request body too large.', 413],
    ];
    for (const [name, path, body, error, status] of cases) {
      it(`answers ${name} with an error`, async () => {
        const reply = await call(base, 'POST', path, body);
        assert.equal(reply.status, status);
        assert.deepEqual(reply.body, { error });
      });
    }

    it('refuses a huge body sent in pieces without a length, and keeps serving', async () => {
      const reply = await new Promise((resolve, reject) => {
        const req = httpRequest(`${base}/api/bands`, { method: 'POST' }, (res) => {
          let text = '';
          res.on('data', (c) => (text += c));
          res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
        });
        req.on('error', reject);
        const piece = 'x'.repeat(4096);
        for (let i = 0; i < 8; i++) req.write(piece);
        req.end();
      });
      assert.deepEqual(reply, { status: 413, body: { error: 'Request body too large.' } });
      assert.deepEqual((await call(base, 'GET', '/api/status?email=a%40b.c')).body, { verified: false });
    });

    it('answers unknown API paths with an error and every reply with open CORS', async () => {
      const reply = await call(base, 'GET', '/api/nothing');
      assert.equal(reply.status, 404);
      assert.deepEqual(reply.body, { error: 'Not found.' });
      for (const [method, path, body] of [
        ['GET', '/api/status?email=a%40b.c'],
        ['POST', '/api/verify', '{'],
        ['GET', '/api/nothing'],
      ]) {
        assert.equal((await call(base, method, path, body)).headers['access-control-allow-origin'], '*');
      }
      const preflight = await fetch(`${base}/api/bands`, { method: 'OPTIONS' });
      assert.equal(preflight.status, 204);
      assert.equal(preflight.headers.get('access-control-allow-origin'), '*');
    });

    it('a status request without an address is simply not confirmed', async () => {
      assert.deepEqual((await call(base, 'GET', '/api/status')).body, { verified: false });
    });
  });

  describe('invite page', () => {
    it('names the band of the code, in any letter case, and escapes its name', async () => {
      await signIn(base, 'ann@example.com');
      const band = (await call(base, 'POST', '/api/bands', { name: '<b>Loud</b>', email: 'ann@example.com' })).body;
      const response = await fetch(`${base}/join/${band.inviteCode.toLowerCase()}`);
      assert.equal(response.status, 200);
      const html = await response.text();
      assert.match(html, /Join &lt;b&gt;Loud&lt;\/b&gt; on Ruvane/);
      assert.ok(html.includes(`data-testid="invite-code">${band.inviteCode}<`));
      for (const path of ['/join/NOPE99', '/join/%E0%A4%A', '/join/']) assert.equal((await fetch(base + path)).status, 404, path);
    });
  });
});

describe('guessing limits', () => {
  const LIMIT = 3;
  const WINDOW_MS = 60_000;
  let server, base, clock;
  beforeEach(async () => {
    if (server) await new Promise((r) => server.close(r));
    clock = { now: Date.parse('2026-12-14T12:00:00Z') };
    server = createAccountService({
      dataFile: join(tempDir(), 'accounts.json'),
      now: () => clock.now,
      codeLimit: LIMIT,
      codeWindowMs: WINDOW_MS,
    });
    base = await listen(server);
  });
  after(() => server?.close());

  // Other clients: other loopback addresses, and clients behind a reverse
  // proxy on this machine, told apart by X-Forwarded-For.
  const attacker = { from: '127.0.0.1' };
  const member = { from: '127.0.0.2' };
  const proxied = (address) => ({ headers: { 'x-forwarded-for': `10.9.9.9, ${address}` } });
  /** A 429 whose text and Retry-After say to wait `wait` ms. */
  const tooMany = (reply, text, wait = WINDOW_MS) => {
    assert.equal(reply.status, 429);
    assert.equal(reply.headers['retry-after'], String(wait / 1000));
    const body = reply.body ?? reply.html;
    assert.equal(body.error ?? /role="alert">([^<]*)</.exec(body)?.[1], text);
  };

  it('invite codes: an address and a client past the limit wait; another member joins at once', async () => {
    // Each signs in from a client of its own.
    for (const [i, name] of ['ann', 'bob', 'cy', 'owner'].entries()) {
      await signIn(base, `${name}@example.com`, { from: `127.0.0.${20 + i}` });
    }
    const band = (await call(base, 'POST', '/api/bands', { name: 'Target', email: 'owner@example.com' })).body;
    const join = (code, email, options) => call(base, 'POST', '/api/bands/join', { code, email }, options);
    assert.equal(limitErrors.invite(WINDOW_MS), 'Too many wrong invite codes. Try again in 60 seconds.');

    for (let i = 0; i < LIMIT; i++) assert.equal((await join('ZZZZZ' + i, 'ann@example.com', attacker)).status, 404);
    // Past the limit even the right code waits, for that address and that client.
    tooMany(await join(band.inviteCode, 'ann@example.com', attacker), limitErrors.invite(WINDOW_MS));
    tooMany(await join(band.inviteCode, 'ann@example.com', member), limitErrors.invite(WINDOW_MS));
    tooMany(await join(band.inviteCode, 'bob@example.com', attacker), limitErrors.invite(WINDOW_MS));
    // Another member from another client is not held up.
    const bobJoined = await join(band.inviteCode, 'bob@example.com', member);
    assert.equal(bobJoined.status, 200);
    assert.deepEqual(bobJoined.body.members, ['owner@example.com', 'bob@example.com']);
    // Wrong codes behind a proxy count for the client the proxy names.
    for (let i = 0; i < LIMIT; i++) assert.equal((await join('YYYYY' + i, 'cy@example.com', proxied('203.0.113.5'))).status, 404);
    tooMany(await join(band.inviteCode, 'owner@example.com', proxied('203.0.113.5')), limitErrors.invite(WINDOW_MS));
    // A right code counts nothing; half a window later the wait is shorter.
    clock.now += WINDOW_MS / 2;
    tooMany(await join(band.inviteCode, 'ann@example.com', member), limitErrors.invite(WINDOW_MS / 2), WINDOW_MS / 2);
    clock.now += WINDOW_MS / 2;
    assert.equal((await join(band.inviteCode, 'ann@example.com', attacker)).status, 200);
    assert.equal((await join(band.inviteCode, 'cy@example.com', proxied('198.51.100.7'))).status, 200);
  });

  it('the invite page: wrong codes count with those sent to join; past the limit any code waits, another client still sees its band', async () => {
    for (const [i, name] of ['ann', 'owner'].entries()) await signIn(base, `${name}@example.com`, { from: `127.0.0.${20 + i}` });
    const band = (await call(base, 'POST', '/api/bands', { name: 'Target', email: 'owner@example.com' })).body;
    const open = (code, options) => call(base, 'GET', `/join/${encodeURIComponent(code)}`, undefined, options);
    const join = (code, email, options) => call(base, 'POST', '/api/bands/join', { code, email }, options);

    // A link without a code is no guess.
    for (let i = 0; i <= LIMIT; i++) assert.equal((await open('', attacker)).status, 404);
    for (let i = 0; i < LIMIT; i++) assert.equal((await open('ZZZZZ' + i, attacker)).status, 404);
    // Past the limit the page shows no band, for a right code too, and join waits as well.
    const refused = await open(band.inviteCode, attacker);
    tooMany(refused, limitErrors.invite(WINDOW_MS));
    assert.match(refused.headers['content-type'], /^text\/html/);
    assert.ok(!refused.body.includes(band.inviteCode), 'the refusal tells nothing of the code');
    tooMany(await open('ZZZZZ9', attacker), limitErrors.invite(WINDOW_MS));
    tooMany(await join(band.inviteCode, 'ann@example.com', attacker), limitErrors.invite(WINDOW_MS));
    // Another client opens the band's page.
    const page = await open(band.inviteCode.toLowerCase(), member);
    assert.equal(page.status, 200);
    assert.ok(page.body.includes(`data-testid="invite-code">${band.inviteCode}<`));

    // Wrong codes sent to join and asked for on the page add up.
    const proxy = proxied('203.0.113.5');
    assert.equal((await join('YYYYY0', 'ann@example.com', proxy)).status, 404);
    for (let i = 1; i < LIMIT; i++) assert.equal((await open('YYYYY' + i, proxy)).status, 404);
    tooMany(await open(band.inviteCode, proxy), limitErrors.invite(WINDOW_MS));

    clock.now += WINDOW_MS;
    assert.equal((await open(band.inviteCode, attacker)).status, 200);
    assert.equal((await join(band.inviteCode, 'ann@example.com', proxy)).status, 200);
  });

  describe('an IPv6 client is counted by its /64', () => {
    // Each kind of counted try, with a fresh e-mail address every time so
    // that only the client's count can hold it up.
    const kinds = [
      ['a code asked for on the sign-up page', (i, options) => signupCode(base, `new${i}@example.com`, options), 200, limitErrors.signUp],
      ['a sign-in code', (i, options) => call(base, 'POST', '/api/verify', { email: `x${i}@example.com`, code: '123456' }, options), 400, limitErrors.signIn],
      ['an invite code on the page', (i, options) => call(base, 'GET', `/join/WRONG${i}`, undefined, options), 404, limitErrors.invite],
    ];
    for (const [name, tryOnce, status, text] of kinds) {
      it(`for ${name}`, async () => {
        for (let i = 0; i < LIMIT; i++) assert.equal((await tryOnce(i, proxied(`2001:db8:1:2::${i + 1}`))).status, status);
        tooMany(await tryOnce(LIMIT, proxied('2001:DB8:1:2:ffff:ffff:ffff:ffff')), text(WINDOW_MS));
        assert.equal((await tryOnce(LIMIT + 1, proxied('2001:db8:1:3::1'))).status, status);
        assert.equal((await tryOnce(LIMIT + 2, proxied('::ffff:203.0.113.5'))).status, status);
      });
    }
  });

  it('sign-in codes: wrong ones are limited per address and per client; a right one from another member works', async () => {
    const ann = await signupCode(base, 'ann@example.com', attacker);
    const verify = (email, code, options) => call(base, 'POST', '/api/verify', { email, code }, options);
    const wrong = (code) => (code === '000000' ? '000001' : '000000');
    for (let i = 0; i < LIMIT; i++) {
      assert.deepEqual((await verify('ann@example.com', wrong(ann.code), attacker)).body, { ok: false, error: errors.wrongCode });
    }
    const refused = await verify('ann@example.com', ann.code, member);
    tooMany(refused, limitErrors.signIn(WINDOW_MS));
    assert.equal(refused.body.ok, false);
    // The attacker's client is held up for any address, a member elsewhere is not.
    const bob = await signupCode(base, 'bob@example.com', member);
    tooMany(await verify('bob@example.com', bob.code, attacker), limitErrors.signIn(WINDOW_MS));
    assert.deepEqual((await verify('bob@example.com', bob.code, member)).body, { ok: true });
    clock.now += WINDOW_MS;
    assert.deepEqual((await verify('ann@example.com', ann.code, attacker)).body, { ok: true });
  });

  it('the sign-up page gives out a limited number of codes per address and per client', async () => {
    for (let i = 0; i < LIMIT; i++) assert.match((await signupCode(base, 'ann@example.com', attacker)).code, /^\d{6}$/);
    const refused = await signupCode(base, 'ann@example.com', member);
    tooMany(refused, limitErrors.signUp(WINDOW_MS));
    assert.equal(refused.code, undefined);
    tooMany(await signupCode(base, 'bob@example.com', attacker), limitErrors.signUp(WINDOW_MS));
    assert.match((await signupCode(base, 'bob@example.com', member)).code, /^\d{6}$/);
    clock.now += WINDOW_MS;
    assert.match((await signupCode(base, 'ann@example.com', attacker)).code, /^\d{6}$/);
  });
});

describe('connections', () => {
  // A client that opens a connection and never finishes its request holds
  // it for the request's 10 s and a little more, not for minutes.
  it('a request whose headers never end is answered 408 and its connection closed', async () => {
    const server = createAccountService({ dataFile: join(tempDir(), 'accounts.json') });
    const base = new URL(await listen(server));
    try {
      const socket = connect(Number(base.port), base.hostname);
      let reply = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => (reply += chunk));
      const closed = new Promise((resolve) => socket.on('close', resolve));
      socket.write('GET /api/status?email=a%40example.com HTTP/1.1\r\nHost: x\r\n');
      const deadline = new Promise((resolve) => setTimeout(() => resolve('still open'), 20_000).unref());
      assert.equal(await Promise.race([closed.then(() => 'closed'), deadline]), 'closed', 'the connection stayed open 20 s');
      assert.match(reply, /^HTTP\/1\.1 408/);
    } finally {
      server.close();
      server.closeAllConnections();
    }
  });
});

describe('as a process', () => {
  it('prints its address, and a kill right after a reply loses nothing', async () => {
    const dir = tempDir();
    const dataFile = join(dir, 'nested', 'accounts.json');
    const first = startService(dataFile);
    const { url, port } = await first.ready;
    await signIn(url, 'ann@example.com');
    const band = (await call(url, 'POST', '/api/bands', { name: 'Kept', email: 'ann@example.com' })).body;
    first.child.kill('SIGKILL');
    await first.exited;

    const second = startService(dataFile, { port });
    const again = await second.ready;
    assert.equal(again.url, url);
    assert.deepEqual((await call(url, 'GET', '/api/status?email=ann%40example.com')).body, { verified: true });
    assert.deepEqual((await call(url, 'GET', '/api/bands?email=ann%40example.com')).body, [band]);
    second.child.kill('SIGTERM');
    assert.equal((await second.exited).code, 0);
    assert.deepEqual(readdirSync(dirname(dataFile)), ['accounts.json']);
  });

  it('the data file is whole at every moment of many writes', async () => {
    const dataFile = join(tempDir(), 'accounts.json');
    const service = startService(dataFile);
    const { url } = await service.ready;
    await signIn(url, 'ann@example.com');
    let reads = 0;
    let writing = true;
    const reader = (async () => {
      while (writing) {
        if (existsSync(dataFile)) {
          JSON.parse(readFileSync(dataFile, 'utf8')); // throws on a torn file
          reads++;
        }
        await new Promise((r) => setImmediate(r));
      }
    })();
    for (let i = 0; i < 200; i++) await call(url, 'POST', '/api/bands', { name: `Band ${i}`, email: 'ann@example.com' });
    writing = false;
    await reader;
    assert.ok(reads > 0);
    assert.equal(JSON.parse(readFileSync(dataFile, 'utf8')).bands.length, 200);
    service.child.kill('SIGTERM');
    await service.exited;
  });

  it('refuses to start on a data file it cannot read, and leaves it as it was', async () => {
    const dataFile = join(tempDir(), 'accounts.json');
    writeFileSync(dataFile, '{"bands": [');
    const service = startService(dataFile);
    await assert.rejects(service.ready, /not valid JSON/);
    const { code } = await service.exited;
    assert.equal(code, 2);
    assert.equal(readFileSync(dataFile, 'utf8'), '{"bands": [');
  });

  it('answers request lines it cannot read with 400, and prints no stack trace', async () => {
    const service = startService(join(tempDir(), 'accounts.json'));
    const { port } = await service.ready;
    const raw = (line) =>
      new Promise((resolve, reject) => {
        const socket = connect(port, '127.0.0.1', () => socket.end(`${line}\r\nHost: x\r\nConnection: close\r\n\r\n`));
        let reply = '';
        socket.on('data', (c) => (reply += c));
        socket.on('end', () => resolve(reply));
        socket.on('error', reject);
      });
    for (const line of ['GET //[ HTTP/1.1', 'GET http://x:99999/ HTTP/1.1', 'POST http://[::1 HTTP/1.1']) {
      const reply = await raw(line);
      assert.match(reply, /^HTTP\/1\.1 400 /, line);
      assert.ok(reply.includes('\r\n{"error":"Bad request."}'), reply);
    }
    // A request line in absolute form is read like any other.
    assert.match(await raw('GET http://x/api/status?email=a%40b.c HTTP/1.1'), /\r\n\{"verified":false\}\r\n/);
    await service.stop();
    assert.equal(service.stderr(), '');
  });

  it('listens on the host it is given', async () => {
    const service = startService(join(tempDir(), 'accounts.json'), { args: ['--host', '127.0.0.2'] });
    const { url, host } = await service.ready;
    assert.equal(host, '127.0.0.2');
    assert.deepEqual((await call(url, 'GET', '/api/status?email=a%40b.c')).body, { verified: false });
    await service.stop();
  });
});
