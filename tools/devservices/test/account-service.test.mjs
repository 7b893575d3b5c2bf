// The account and band service over real HTTP on loopback: each request,
// its error replies, bad input, the sign-up and invite pages, and a data
// file that survives restarts and kills.
//
//   node --test tools/devservices/test/

import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { request as httpRequest } from 'node:http';
import { createAccountService, MAX_BODY_BYTES } from '../account-service.mjs';
import { CODE_LIFETIME_MS, MAX_CODE_ATTEMPTS, errors } from '../account-store.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const serviceScript = join(here, '..', 'account-service.mjs');
const tempDirs = [];
const tempDir = () => {
  const dir = mkdtempSync(join(tmpdir(), 'ruvane-accounts-'));
  tempDirs.push(dir);
  return dir;
};
after(() => tempDirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

// Requests the way the front end makes them: no header added, so a POST
// body goes as text/plain.
async function call(base, method, path, body) {
  const init = { method };
  if (body !== undefined) init.body = typeof body === 'string' ? body : JSON.stringify(body);
  const response = await fetch(base + path, init);
  return { status: response.status, headers: response.headers, body: await response.json() };
}

async function signupCode(base, email) {
  const response = await fetch(`${base}/signup`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ email }).toString(),
  });
  const html = await response.text();
  const code = /data-testid="code">(\d{6})</.exec(html)?.[1];
  return { status: response.status, html, code };
}

async function signIn(base, email) {
  const { code } = await signupCode(base, email);
  const reply = await call(base, 'POST', '/api/verify', { email, code });
  assert.deepEqual(reply.body, { ok: true });
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
}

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
        assert.equal((await call(base, method, path, body)).headers.get('access-control-allow-origin'), '*');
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

// The service as ./ruvane run and the browser tests start it.
function startProcess(dataFile, port = 0) {
  const child = spawn(process.execPath, [serviceScript, '--port', String(port), '--data', dataFile], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:(\d+))\n/.exec(out);
      if (m) resolve({ url: m[1], port: Number(m[2]) });
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}: ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  return { child, ready, exited };
}

describe('as a process', () => {
  it('prints its address, and a kill right after a reply loses nothing', async () => {
    const dir = tempDir();
    const dataFile = join(dir, 'nested', 'accounts.json');
    const first = startProcess(dataFile);
    const { url, port } = await first.ready;
    await signIn(url, 'ann@example.com');
    const band = (await call(url, 'POST', '/api/bands', { name: 'Kept', email: 'ann@example.com' })).body;
    first.child.kill('SIGKILL');
    await first.exited;

    const second = startProcess(dataFile, port);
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
    const service = startProcess(dataFile);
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
    const service = startProcess(dataFile);
    await assert.rejects(service.ready, /not valid JSON/);
    const { code } = await service.exited;
    assert.equal(code, 2);
    assert.equal(readFileSync(dataFile, 'utf8'), '{"bands": [');
  });

  it('refuses unknown arguments and a bad port', async () => {
    for (const args of [['--nope'], ['--port', 'x'], ['--port']]) {
      const child = spawn(process.execPath, [serviceScript, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
      const code = await new Promise((r) => child.on('exit', r));
      assert.equal(code, 2, args.join(' '));
    }
  });
});
