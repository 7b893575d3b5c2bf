// The web service client against a real HTTP server on loopback: what goes
// over the wire (paths, query encoding, body key order, headers) and how
// replies are read.
import { describe, it, expect, beforeAll, afterAll, beforeEach, vi } from 'vitest';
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
      const { status = 200, text = '{}' } = answer;
      res.writeHead(status, { 'Access-Control-Allow-Origin': '*' });
      res.end(text);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
});
afterAll(() => new Promise((r) => server.close(r)));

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
    // Nothing added by the client: a GET goes bare, a POST only with method and body.
    expect(calls[0][1]).toEqual(method === 'GET' ? undefined : { method, body });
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
