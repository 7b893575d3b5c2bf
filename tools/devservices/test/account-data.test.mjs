// The account service's data file under faults, with the service as a real
// process and its data on a real file system: a disk that fills up, a data
// folder that turns read-only, kills in the middle of writes, temporary
// files left behind, and data files of the wrong shape. Whatever happens,
// the file holds either the old or the new data, and a change answered with
// an error never shows, not even after a restart.
//
// The full disk and the read-only folder need a small file system of their
// own: a tmpfs, which only root can mount; elsewhere those tests are skipped.
//
//   node --test tools/devservices/test/

import { describe, it, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, openSync, readdirSync, readFileSync, statfsSync, statSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { call, removeTempDirs, signIn, signupCode, startService, stopServices, tempDir } from '../test-support/accounts.mjs';

const mounted = [];
after(async () => {
  await stopServices();
  for (const dir of mounted.splice(0)) spawnSync('umount', [dir]);
  removeTempDirs();
});

const mount = (...args) => spawnSync('mount', args, { encoding: 'utf8' });

/** A fresh 128 KiB tmpfs in a folder of its own, or null when this user cannot mount one. */
function smallFileSystem() {
  const dir = tempDir();
  if (process.getuid?.() !== 0) return null;
  if (mount('-t', 'tmpfs', '-o', 'size=128k,mode=0700', 'tmpfs', dir).status !== 0) return null;
  mounted.push(dir);
  return dir;
}

function remount(dir, mode) {
  const result = mount('-o', `remount,${mode}`, dir);
  assert.equal(result.status, 0, `remount ${mode}: ${result.stderr}`);
}

const cannotMount = 'needs root to mount a small tmpfs (mount -t tmpfs -o size=128k)';
const ann = 'ann@example.com';
const bandsOf = async (url, email = ann) => (await call(url, 'GET', `/api/bands?email=${encodeURIComponent(email)}`)).body;
const createBand = (url, name, email = ann) => call(url, 'POST', '/api/bands', { name, email });

/** The data file as it is on disk; throws when it is not whole JSON. */
const onDisk = (dataFile) => JSON.parse(readFileSync(dataFile, 'utf8'));

/** Restarts the service on the same file and returns the names of the member's bands. */
async function bandNamesAfterRestart(service, dataFile) {
  await service.stop();
  const again = startService(dataFile);
  const { url } = await again.ready;
  const names = (await bandsOf(url)).map((b) => b.name);
  await again.stop();
  return names;
}

describe('the data file', () => {
  it('a disk that fills up: what was answered 201 stays, what was refused never shows, the file stays whole', async (t) => {
    const dir = smallFileSystem();
    if (!dir) return t.skip(cannotMount);
    const dataFile = join(dir, 'accounts.json');
    const service = startService(dataFile);
    const { url } = await service.ready;
    await signIn(url, ann);
    const created = [];
    for (let i = 0; i < 30; i++) {
      const name = `Band ${i} ${'x'.repeat(80)}`;
      assert.equal((await createBand(url, name)).status, 201);
      created.push(name);
    }

    // Fill the disk up to three pages more than the file takes now.
    const filler = join(dir, 'filler');
    const { bavail, bsize } = statfsSync(dir);
    const room = bavail * bsize - statSync(dataFile).size - 3 * bsize;
    const fd = openSync(filler, 'w');
    try {
      writeSync(fd, Buffer.alloc(Math.max(0, room)));
    } catch (e) {
      if (e.code !== 'ENOSPC') throw e; // a full disk is what this is for
    } finally {
      closeSync(fd);
    }

    // Creates go on until the disk refuses a few of them.
    const refused = [];
    for (let i = 0; refused.length < 3 && i < 200; i++) {
      const name = `Full ${i} ${'y'.repeat(80)}`;
      const reply = await createBand(url, name);
      if (reply.status === 201) created.push(name);
      else {
        assert.deepEqual(
          { status: reply.status, body: reply.body },
          { status: 503, body: { error: 'The change was not saved (the disk is full). Nothing was changed; try again later.' } },
        );
        refused.push(name);
      }
      assert.deepEqual(onDisk(dataFile).bands.map((b) => b.name), created);
      assert.deepEqual((await bandsOf(url)).map((b) => b.name), created);
    }
    assert.equal(refused.length, 3, 'the disk never filled up');
    // A refused sign-up code says so on its page, and gives out no code.
    const signup = await signupCode(url, 'bob@example.com');
    assert.equal(signup.status, 503);
    assert.equal(signup.code, undefined);
    assert.match(signup.html, /the disk is full/);

    // Room again: the next create is saved, and nothing refused comes back with it.
    unlinkSync(filler);
    assert.equal((await createBand(url, 'After')).status, 201);
    created.push('After');
    assert.deepEqual(readdirSync(dir), ['accounts.json']);
    assert.deepEqual(await bandNamesAfterRestart(service, dataFile), created);
  });

  it('a data folder that turns read-only: changes are refused and never show, even once it is writable again', async (t) => {
    const dir = smallFileSystem();
    if (!dir) return t.skip(cannotMount);
    const dataFile = join(dir, 'accounts.json');
    const service = startService(dataFile);
    const { url } = await service.ready;
    await signIn(url, ann);
    await signIn(url, 'bob@example.com');
    const first = (await createBand(url, 'First')).body;
    const before = readFileSync(dataFile, 'utf8');

    remount(dir, 'ro');
    const refusal = { error: 'The change was not saved (the data folder is read-only). Nothing was changed; try again later.' };
    for (const name of ['Second', 'Third', 'Fourth']) {
      const reply = await createBand(url, name);
      assert.deepEqual({ status: reply.status, body: reply.body }, { status: 503, body: refusal });
    }
    const joined = await call(url, 'POST', '/api/bands/join', { code: first.inviteCode, email: 'bob@example.com' });
    assert.deepEqual({ status: joined.status, body: joined.body }, { status: 503, body: refusal });
    assert.deepEqual((await bandsOf(url)).map((b) => b.name), ['First']);
    assert.deepEqual(await bandsOf(url, 'bob@example.com'), []);
    assert.equal(readFileSync(dataFile, 'utf8'), before);

    remount(dir, 'rw');
    assert.equal((await createBand(url, 'Fifth')).status, 201);
    assert.deepEqual((await bandsOf(url)).map((b) => b.name), ['First', 'Fifth']);
    assert.deepEqual(onDisk(dataFile).bands.map((b) => b.name), ['First', 'Fifth']);
    assert.deepEqual(await bandNamesAfterRestart(service, dataFile), ['First', 'Fifth']);
  });

  it('kills in the middle of writes lose no answered change, and the next start clears the temporary files', async () => {
    const dir = tempDir();
    const dataFile = join(dir, 'accounts.json');
    const answered = [];
    let service = startService(dataFile);
    let { url, port } = await service.ready;
    await signIn(url, ann);
    for (let round = 0; round < 3; round++) {
      // Four members' worth of creates at once, and a kill once some are answered.
      let stop = false;
      const worker = async (w) => {
        for (let i = 0; !stop; i++) {
          const name = `R${round} W${w} #${i} ${'z'.repeat(60)}`;
          try {
            if ((await createBand(url, name)).status === 201) answered.push(name);
          } catch {
            return; // the service is gone
          }
        }
      };
      const workers = [0, 1, 2, 3].map(worker);
      const target = answered.length + 20;
      const deadline = Date.now() + 20_000;
      while (answered.length < target) {
        assert.ok(Date.now() < deadline, `only ${answered.length} creates answered`);
        await new Promise((resolve) => setImmediate(resolve));
      }
      service.child.kill('SIGKILL');
      await service.exited;
      stop = true;
      await Promise.all(workers);

      // A temporary file of an earlier run that was killed, as large as a whole data file.
      writeFileSync(join(dir, `accounts.json.tmp-99999-${round}`), 'x'.repeat(172 * 1024));
      const names = onDisk(dataFile).bands.map((b) => b.name);
      for (const name of answered) assert.ok(names.includes(name), `${name} was answered 201 and is gone`);

      service = startService(dataFile, { port });
      ({ url, port } = await service.ready);
      assert.deepEqual(readdirSync(dir), ['accounts.json']);
      assert.match(service.stderr(), /removed \d+ temporary file\(s\) left by an earlier run/);
      const listed = (await bandsOf(url)).map((b) => b.name);
      assert.deepEqual(listed, names);
    }
    await service.stop();
  });

  describe('a data file of the wrong shape stops the start, naming the file and the field', () => {
    const good = () => ({
      members: { 'ann@example.com': { verified: true, since: '2026-12-14T12:00:00.000Z' } },
      codes: { 'bob@example.com': { code: '123456', expiresAt: 1, used: false, attempts: 0 } },
      bands: [{ id: 'b1', name: 'One', inviteCode: 'ABCDEF', members: ['ann@example.com'] }],
    });
    const cases = [
      ['a band that is null', (d) => (d.bands = [null]), 'field bands[0] must be an object, found null'],
      ['members null', (d) => (d.members = null), 'field members must be an object, found null'],
      ['codes null', (d) => (d.codes = null), 'field codes must be an object, found null'],
      ['no bands', (d) => delete d.bands, 'field bands must be a list, found missing'],
      ['bands an object', (d) => (d.bands = {}), 'field bands must be a list, found an object'],
      ['members a list', (d) => (d.members = []), 'field members must be an object, found a list'],
      ['a band without invite code', (d) => delete d.bands[0].inviteCode, 'field bands[0].inviteCode must be a text, found missing'],
      ['a band member that is a number', (d) => d.bands[0].members.push(7), 'field bands[0].members[1] must be a text, found a number'],
      ['band members null', (d) => (d.bands[0].members = null), 'field bands[0].members must be a list, found null'],
      [
        'a member not marked',
        (d) => (d.members['ann@example.com'].verified = 'yes'),
        'field members["ann@example.com"].verified must be true or false, found a string',
      ],
      [
        'a code with negative attempts',
        (d) => (d.codes['bob@example.com'].attempts = -1),
        'field codes["bob@example.com"].attempts must be a whole number, found a number',
      ],
      ['a list', { whole: [] }, 'the file must hold an object, found a list'],
      ['null', { whole: null }, 'the file must hold an object, found null'],
    ];
    for (const [what, change, field] of cases) {
      it(what, async () => {
        const dataFile = join(tempDir(), 'accounts.json');
        const data = good();
        if (typeof change === 'function') change(data);
        const text = JSON.stringify(typeof change === 'function' ? data : change.whole);
        writeFileSync(dataFile, text);
        const service = startService(dataFile);
        await assert.rejects(service.ready);
        const { code, stderr } = await service.exited;
        assert.equal(code, 2);
        assert.equal(stderr, `account-service: data file ${dataFile} does not hold account data: ${field}\n`);
        assert.equal(readFileSync(dataFile, 'utf8'), text);
      });
    }

    it('the shape the service writes starts', async () => {
      const dataFile = join(tempDir(), 'accounts.json');
      writeFileSync(dataFile, JSON.stringify(good()));
      const service = startService(dataFile);
      const { url } = await service.ready;
      assert.deepEqual((await bandsOf(url)).map((b) => b.name), ['One']);
      await service.stop();
    });
  });
});
