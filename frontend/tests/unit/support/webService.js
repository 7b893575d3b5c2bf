// A scripted account and band web service for component tests: replaces
// fetch, routes each request by method and path, records every request.
//
//   const service = scriptService({ 'GET /api/status': { verified: false } });
//   service.routes['POST /api/verify'] = ({ body }) => ({ ok: body.code === '123456' });
//   service.routes['GET /api/bands'] = unreachable;
//   service.requestsTo('POST /api/bands')  // [{ query, body }, ...]
//
// A route is a reply value (sent as JSON), a function of the request
// returning one (or a promise of one), `answer(status, text)` for a raw
// body, `unreachable` for a request that cannot be made, or `silent` for a
// service that takes the request and never answers. A request without a
// route cannot be made either. Like the browser's fetch, a request ends
// when the client aborts it, and its record says so (`aborted`).
import { vi } from 'vitest';

const RAW = Symbol('raw');

/** A raw reply: this HTTP status and body text. */
export const answer = (status, text) => ({ [RAW]: true, status, text });

/** A route for a request that cannot be made. */
export const unreachable = () => {
  throw new TypeError('Failed to fetch');
};

/** A route for a service that takes the request and never answers it. */
export const silent = () => new Promise(() => {});

const abortError = () => new DOMException('The operation was aborted.', 'AbortError');

export function scriptService(routes = {}) {
  const requests = [];
  const service = {
    routes,
    requests,
    requestsTo: (route) => requests.filter((r) => r.route === route),
  };
  vi.stubGlobal('fetch', async (url, init = {}) => {
    const parsed = new URL(url);
    const method = init.method ?? 'GET';
    const route = `${method} ${parsed.pathname}`;
    const request = {
      route,
      url,
      init,
      query: Object.fromEntries(parsed.searchParams),
      body: init.body === undefined ? undefined : JSON.parse(init.body),
      aborted: false,
    };
    requests.push(request);
    if (!(route in service.routes)) unreachable();
    const handler = service.routes[route];
    const aborted = new Promise((_, reject) => {
      init.signal?.addEventListener('abort', () => {
        request.aborted = true;
        reject(abortError());
      });
    });
    const reply = await Promise.race([typeof handler === 'function' ? handler(request) : handler, aborted]);
    if (reply && reply[RAW]) return new Response(reply.text, { status: reply.status });
    return new Response(JSON.stringify(reply), { status: 200 });
  });
  return service;
}
