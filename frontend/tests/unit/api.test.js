// The web service client against a real HTTP server on loopback: what goes
// over the wire (paths, query encoding, body key order, headers) and how
// replies are read, and how long the client waits for them.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { createServer } from 'node:http';
import * as api from '../../src/lib/api.js';
import { apiBaseUrl } from '../../src/lib/settings.js';

let server;
let serverUrl;
let received;
let answer;

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (typeof answer === 'function') return answer(req, res);
      const { status = 200, text = '{}' } = answer;
      res.writeHead(status, { 'Access-Control-Allow-Origin': '*' });
      res.end(text);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
});
afterAll(() => {
  server.closeAllConnections();
  return new Promise((r) => server.close(r));
});

const realFetch = globalThis.fetch;
let calls;
beforeEach(() => {
  received = [];
  calls = [];
  answer = {};
  // The client addresses the built-in base; the test server stands behind it.
  vi.stubGlobal('fetch', (url, ...rest) => {
    calls.push([url, ...rest]);
    return realFetch(url.replace(apiBaseUrl, serverUrl), ...rest);
  });
});

const email = 'ann+band @example.com';

describe('requests', () => {
  it.each([
    ['status', () => api.getStatus(email), 'GET', '/api/status?email=ann%2Bband%20%40example.com', ''],
    ['list bands', () => api.listBands(email), 'GET', '/api/bands?email=ann%2Bband%20%40example.com', ''],
    ['verify', () => api.verifyCode(email, '01234a'), 'POST', '/api/verify', '{"email":"ann+band @example.com","code":"01234a"}'],
    ['create band', () => api.createBand('  The  Tests ', email), 'POST', '/api/bands', '{"name":"The  Tests","email":"ann+band @example.com"}'],
    ['join band', () => api.joinBand(' abC12x ', email), 'POST', '/api/bands/join', '{"code":"abC12x","email":"ann+band @example.com"}'],
  ])('%s', async (_, call, method, url, body) => {
    await call();
    expect(received).toHaveLength(1);
    const [wire] = received;
    expect(wire.method).toBe(method);
    expect(wire.url).toBe(url);
    expect(wire.body).toBe(body);
    expect(calls[0][0]).toBe(apiBaseUrl + url);
    // Nothing added by the client but the signal that ends a request at the
    // time limit: a GET goes bare, a POST only with method and body.
    const { signal, ...init } = calls[0][1];
    expect(signal).toBeInstanceOf(AbortSignal);
    expect(init).toEqual(method === 'GET' ? {} : { method, body });
    expect(wire.headers.authorization).toBeUndefined();
    expect(wire.headers.cookie).toBeUndefined();
    if (method === 'POST') expect(wire.headers['content-type']).toBe('text/plain;charset=UTF-8');
  });
});

describe('replies', () => {
  it.each([
    ['a success', 200, '{"verified":true}', { verified: true }],
    ['an error status with a JSON body', 500, '{"error":"Down for maintenance"}', { error: 'Down for maintenance' }],
    ['a not-found status with a list', 404, '[]', []],
  ])('%s is read as JSON', async (_, status, text, expected) => {
    answer = { status, text };
    await expect(api.getStatus('a@b.c')).resolves.toEqual(expected);
  });

  it.each([
    ['an HTML page', 200, '<html>oops</html>'],
    ['an empty body', 204, ''],
    ['an error status with text', 502, 'Bad Gateway'],
  ])('%s rejects', async (_, status, text) => {
    answer = { status, text };
    await expect(api.createBand('x', 'a@b.c')).rejects.toBeTruthy();
  });

  it('a service that does not answer rejects', async () => {
    const closed = createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const deadUrl = `http://127.0.0.1:${closed.address().port}`;
    await new Promise((r) => closed.close(r));
    vi.stubGlobal('fetch', (url, ...rest) => realFetch(url.replace(apiBaseUrl, deadUrl), ...rest));
    await expect(api.joinBand('ABCDEF', 'a@b.c')).rejects.toBeTruthy();
  });
});

describe('time limit', () => {
  afterEach(() => vi.useRealTimers());

  // The server takes the request and answers with `respond`, which may hold
  // the reply; resolves with the request and its response once it arrived.
  function serveWith(respond) {
    return new Promise((resolve) => {
      answer = (req, res) => {
        respond(req, res);
        resolve({ req, res });
      };
    });
  }

  // Starts a status request under a fake clock; `outcome()` tells whether it has ended.
  function ask() {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let outcome = 'waiting';
    const asked = api.getStatus('a@b.c').then(
      (reply) => (outcome = reply),
      () => (outcome = 'failed'),
    );
    return { asked, outcome: () => outcome };
  }

  it.each([
    ['takes the request and never answers', () => {}],
    ['sends the head of a reply but never its end', (req, res) => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
      res.write('{"verified":');
    }],
  ])('a service that %s: the request fails at the limit and the connection is dropped', async (_, respond) => {
    const arrived = serveWith(respond);
    const { asked, outcome } = ask();
    const { req } = await arrived;
    const dropped = new Promise((resolve) => req.socket.once('close', resolve));
    await vi.advanceTimersByTimeAsync(api.REQUEST_TIME_LIMIT_MS - 1);
    expect(outcome()).toBe('waiting');
    await vi.advanceTimersByTimeAsync(1);
    await asked;
    expect(outcome()).toBe('failed');
    await dropped;
  });

  it('a reply that comes just inside the limit is used', async () => {
    const arrived = serveWith(() => {});
    const { asked, outcome } = ask();
    const { res } = await arrived;
    await vi.advanceTimersByTimeAsync(api.REQUEST_TIME_LIMIT_MS - 1);
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
    res.end('{"verified":true}');
    await asked;
    expect(outcome()).toEqual({ verified: true });
    // The limit of an answered request is gone: nothing fires later.
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('pure helpers', () => {
  it('the invite link is the base, /join/ and the code', () => {
    expect(api.inviteLink({ inviteCode: 'K7PQ2M' })).toBe(`${apiBaseUrl}/join/K7PQ2M`);
  });

  it.each([
    [{ error: 'No band' }, 'No band'],
    [{ error: 'x', id: 'b1', name: 'Band' }, 'x'],
    [{ error: '' }, null],
    [{ error: 42 }, null],
    [{ id: 'b1' }, null],
    [[], null],
    [null, null],
    ['error', null],
  ])('replyError(%j) is %j', (reply, expected) => {
    expect(api.replyError(reply)).toBe(expected);
  });

  it.each([
    [{ verified: true }, true],
    [{ verified: 'true' }, false],
    [{ verified: false }, false],
    [{}, false],
    [null, false],
  ])('isVerified(%j) is %j', (reply, expected) => {
    expect(api.isVerified(reply)).toBe(expected);
  });
});
