import { describe, it, expect, vi } from 'vitest';
import { render, screen, waitFor, cleanup } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import LoginScreen from '../../src/screens/LoginScreen.svelte';
import { signupSiteLabel } from '../../src/lib/settings.js';
import { scriptCommands, fail, deferred } from './support/commands.js';
import { scriptService, answer, unreachable } from './support/webService.js';

const ann = 'ann+band@example.com';

function open({ routes = {}, devices = [] } = {}) {
  const service = scriptService({ 'GET /api/status': { verified: false }, ...routes });
  const backend = scriptCommands({ list_audio_devices: devices });
  const onlogin = vi.fn();
  const user = userEvent.setup();
  render(LoginScreen, { onlogin });
  return { service, backend, onlogin, user };
}

const emailField = () => screen.getByPlaceholderText('Your email');
const codeField = () => screen.getByPlaceholderText('000000');

async function toCodeStep(user) {
  await user.type(emailField(), ann);
  await user.click(screen.getByRole('button', { name: 'Continue' }));
  await screen.findByPlaceholderText('000000');
}

describe('opening', () => {
  it('a remembered address the service confirms signs in at once, without listing devices', async () => {
    localStorage.setItem('ruvane_email', ann);
    const { onlogin, backend, service } = open({ routes: { 'GET /api/status': { verified: true } } });
    await waitFor(() => expect(onlogin).toHaveBeenCalledWith({ email: ann }));
    expect(service.requests[0].query).toEqual({ email: ann });
    expect(backend.names()).toEqual([]);
  });

  it.each([
    ['not confirmed', { verified: false }],
    ['a reply without verified', {}],
    ['"true" as text', { verified: 'true' }],
    ['an error status with a JSON body', answer(500, '{"error":"down"}')],
    ['a body that is not JSON', answer(200, '<html></html>')],
    ['a request that cannot be made', unreachable],
  ])('a remembered address with %s asks for an address and stays remembered', async (_, reply) => {
    localStorage.setItem('ruvane_email', ann);
    const { onlogin, backend } = open({ routes: { 'GET /api/status': reply } });
    await waitFor(() => expect(backend.names()).toEqual(['list_audio_devices']));
    expect(emailField()).toHaveValue('');
    expect(onlogin).not.toHaveBeenCalled();
    expect(localStorage.getItem('ruvane_email')).toBe(ann);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('without a remembered address asks nothing of the service', async () => {
    const { backend, service } = open();
    await waitFor(() => expect(backend.names()).toEqual(['list_audio_devices']));
    expect(service.requests).toEqual([]);
  });

  it('counts input and output devices', async () => {
    open({
      devices: [
        { name: 'Mic', is_input: true, is_default: true },
        { name: 'Speakers', is_input: false, is_default: true },
        { name: 'HDMI', is_input: false, is_default: false },
      ],
    });
    expect(await screen.findByText('🎧 1 input, 2 output devices detected')).toBeInTheDocument();
  });

  it.each([
    ['no devices', []],
    ['a failed device list', fail('RtAudio: no API')],
  ])('shows no device line with %s', async (_, devices) => {
    const { backend } = open({ devices });
    await waitFor(() => expect(backend.names()).toEqual(['list_audio_devices']));
    await Promise.resolve();
    expect(screen.queryByText(/devices detected/)).toBeNull();
  });
});

describe('late replies', () => {
  it('a remembered address confirmed after a member signed in by code signs nobody in again', async () => {
    localStorage.setItem('ruvane_email', 'old@example.com');
    const remembered = deferred();
    const { user, onlogin, service } = open({
      routes: {
        'GET /api/status': ({ query }) => (query.email === 'old@example.com' ? remembered.promise : { verified: false }),
        'POST /api/verify': { ok: true },
      },
    });
    await toCodeStep(user);
    await user.type(codeField(), '123456');
    await user.click(screen.getByRole('button', { name: 'Verify' }));
    await waitFor(() => expect(onlogin).toHaveBeenCalledWith({ email: ann }));
    remembered.resolve({ verified: true });
    await new Promise((r) => setTimeout(r, 20));
    expect(onlogin).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('ruvane_email')).toBe(ann);
    expect(service.requestsTo('GET /api/status')).toHaveLength(2);
  });

  it('a code accepted after the remembered address signed in changes nothing', async () => {
    localStorage.setItem('ruvane_email', 'old@example.com');
    const remembered = deferred();
    const verified = deferred();
    const { user, onlogin, backend } = open({
      routes: {
        'GET /api/status': ({ query }) => (query.email === 'old@example.com' ? remembered.promise : { verified: false }),
        'POST /api/verify': () => verified.promise,
      },
    });
    await toCodeStep(user);
    await user.type(codeField(), '123456');
    await user.click(screen.getByRole('button', { name: 'Verify' }));
    remembered.resolve({ verified: true });
    await waitFor(() => expect(onlogin).toHaveBeenCalledWith({ email: 'old@example.com' }));
    verified.resolve({ ok: true });
    await new Promise((r) => setTimeout(r, 20));
    expect(onlogin).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('ruvane_email')).toBe('old@example.com');
    expect(backend.names()).toEqual([]);
  });

  it('a screen left before the remembered address is answered raises nothing and lists no devices', async () => {
    localStorage.setItem('ruvane_email', ann);
    const remembered = deferred();
    const { onlogin, backend } = open({ routes: { 'GET /api/status': () => remembered.promise } });
    cleanup();
    remembered.resolve({ verified: true });
    await new Promise((r) => setTimeout(r, 20));
    expect(onlogin).not.toHaveBeenCalled();
    expect(backend.names()).toEqual([]);
  });
});

describe('address step', () => {
  it('moves on to the code whatever verified says, and names the sign-up site', async () => {
    const { user, service } = open();
    await toCodeStep(user);
    expect(service.requestsTo('GET /api/status').map((r) => r.query)).toEqual([{ email: ann }]);
    const hint = screen.getByText(/Enter the 6-digit code from the signup page at/);
    expect(hint).toHaveTextContent(`Enter the 6-digit code from the signup page at ${signupSiteLabel}`);
    expect(hint.querySelector('strong')).toHaveTextContent(signupSiteLabel);
    expect(screen.getByRole('button', { name: '← Back' })).toBeInTheDocument();
  });

  it('reads "Checking..." and is disabled while the service answers', async () => {
    const held = deferred();
    const { user } = open({ routes: { 'GET /api/status': () => held.promise } });
    await user.type(emailField(), ann);
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByRole('button', { name: 'Checking...' })).toBeDisabled();
    held.resolve({ verified: true });
    expect(await screen.findByPlaceholderText('000000')).toBeInTheDocument();
  });

  it.each([
    ['a request that cannot be made', unreachable],
    ['a body that is not JSON', answer(502, 'Bad Gateway')],
  ])('stays with the failure text after %s', async (_, reply) => {
    const { user } = open({ routes: { 'GET /api/status': reply } });
    await user.type(emailField(), ann);
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not reach server. Check your connection.');
    expect(emailField()).toHaveValue(ann);
    expect(screen.getByRole('button', { name: 'Continue' })).toBeEnabled();
  });

  it.each([
    ['an empty address', ''],
    ['a malformed address', 'not an address'],
  ])('sends nothing for %s', async (_, typed) => {
    const { user, service } = open();
    if (typed) await user.type(emailField(), typed);
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(service.requests).toEqual([]);
    expect(emailField()).toBeInTheDocument();
  });
});

describe('code step', () => {
  it('enables Verify only at exactly six characters and takes no seventh', async () => {
    const { user } = open();
    await toCodeStep(user);
    const verify = screen.getByRole('button', { name: 'Verify' });
    expect(verify).toBeDisabled();
    await user.type(codeField(), '12345');
    expect(verify).toBeDisabled();
    await user.type(codeField(), '67');
    expect(codeField()).toHaveValue('123456');
    expect(verify).toBeEnabled();
    await user.clear(codeField());
    await user.type(codeField(), 'abc-de');
    expect(verify).toBeEnabled();
  });

  it('a right code remembers the address and signs in', async () => {
    const held = deferred();
    const { user, service, onlogin } = open({ routes: { 'POST /api/verify': () => held.promise } });
    await toCodeStep(user);
    await user.type(codeField(), '042917');
    await user.click(screen.getByRole('button', { name: 'Verify' }));
    expect(screen.getByRole('button', { name: 'Verifying...' })).toBeDisabled();
    held.resolve({ ok: true });
    await waitFor(() => expect(onlogin).toHaveBeenCalledWith({ email: ann }));
    expect(service.requestsTo('POST /api/verify')[0].init.body).toBe(`{"email":"${ann}","code":"042917"}`);
    expect(localStorage.getItem('ruvane_email')).toBe(ann);
  });

  it.each([
    ['the service\'s error text', { ok: false, error: 'Wrong code' }, 'Wrong code'],
    ['an error text with an error status', answer(400, '{"ok":false,"error":"This code has expired"}'), 'This code has expired'],
    ['no error text', { ok: false }, 'Invalid code'],
    ['an empty error text', { ok: false, error: '' }, 'Invalid code'],
    ['ok that is not true', { ok: 'yes' }, 'Invalid code'],
    ['a request that cannot be made', unreachable, 'Could not reach server.'],
    ['a body that is not JSON', answer(200, 'OK'), 'Could not reach server.'],
  ])('a refused code shows %s and another code can be tried', async (_, reply, text) => {
    const { user, service, onlogin } = open({ routes: { 'POST /api/verify': reply } });
    await toCodeStep(user);
    await user.type(codeField(), '111111');
    await user.click(screen.getByRole('button', { name: 'Verify' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('alert').textContent.trim()).toBe(text);
    expect(onlogin).not.toHaveBeenCalled();
    expect(localStorage.getItem('ruvane_email')).toBeNull();

    service.routes['POST /api/verify'] = { ok: true };
    await user.clear(codeField());
    await user.type(codeField(), '222222');
    await user.click(screen.getByRole('button', { name: 'Verify' }));
    await waitFor(() => expect(onlogin).toHaveBeenCalledWith({ email: ann }));
  });

  it('"← Back" returns to the address, keeping it and clearing the code and message', async () => {
    const { user } = open({ routes: { 'POST /api/verify': { ok: false, error: 'Wrong code' } } });
    await toCodeStep(user);
    await user.type(codeField(), '123456');
    await user.click(screen.getByRole('button', { name: 'Verify' }));
    await screen.findByRole('alert');
    await user.click(screen.getByRole('button', { name: '← Back' }));
    expect(emailField()).toHaveValue(ann);
    expect(screen.queryByRole('alert')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(await screen.findByPlaceholderText('000000')).toHaveValue('');
  });
});

describe('keyboard', () => {
  it('each step opens with its field ready for typing', async () => {
    const { user } = open();
    await waitFor(() => expect(emailField()).toHaveFocus());
    await user.keyboard(`${ann}{Enter}`);
    await screen.findByPlaceholderText('000000');
    expect(codeField()).toHaveFocus();
  });
});
