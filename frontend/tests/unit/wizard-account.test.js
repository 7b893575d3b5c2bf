// The wizard's sign-in and band steps against a scripted web service, and
// how it ends: finished or put off, with exactly the keys it writes.
import { describe, it, expect } from 'vitest';
import { screen, fireEvent, waitFor } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { deferred } from './support/commands.js';
import { scriptService, answer, unreachable } from './support/webService.js';
import { openWizard, heading, button, message, stored } from './support/wizard.js';

const ann = 'ann+band@example.com';
const band = { id: 'b1', name: 'The Tests', inviteCode: 'ABC123', members: [ann] };
const allPassed = ['audio', 'latency', 'network'];

function open({ routes = {}, ...options } = {}) {
  const service = scriptService({
    'GET /api/status': { verified: false },
    'POST /api/verify': ({ body }) => ({ ok: body.code === '123456' }),
    'GET /api/bands': [],
    ...routes,
  });
  return { service, user: userEvent.setup(), ...openWizard({ passed: allPassed, ...options }) };
}

const emailField = () => screen.getByPlaceholderText('Your email');
const codeField = () => screen.getByPlaceholderText('000000');

async function toSignin(user) {
  await user.click(button('Get started'));
  await screen.findByRole('heading', { name: 'Sign in to Ruvane' });
}

async function toCode(user) {
  await toSignin(user);
  await user.type(emailField(), ann);
  await user.click(button('Continue'));
  await screen.findByPlaceholderText('000000');
}

async function signIn(user, code = '123456') {
  await toCode(user);
  await user.type(codeField(), code);
  await user.click(button('Sign in'));
}

describe('sign-in', () => {
  it('the address form: e-mail input, required, and a status request that leads to the code', async () => {
    const { user, service } = open({ routes: { 'GET /api/status': { verified: true } } });
    await toSignin(user);
    expect(emailField()).toHaveAttribute('type', 'email');
    expect(emailField()).toHaveAttribute('autocomplete', 'email');
    expect(emailField()).toBeRequired();
    await user.type(emailField(), ann);
    await user.click(button('Continue'));
    await screen.findByText('Enter the 6-digit code from the signup page.');
    expect(service.requestsTo('GET /api/status').map((r) => r.query)).toEqual([{ email: ann }]);
  });

  it.each([
    ['not confirmed', { verified: false }],
    ['an error status with a JSON body', answer(404, '{"error":"no such member"}')],
  ])('an address %s still moves on to the code', async (_, reply) => {
    const { user } = open({ routes: { 'GET /api/status': reply } });
    await toCode(user);
    expect(message()).toBeNull();
  });

  it.each([
    ['cannot be made', unreachable],
    ['answers with a body that is not JSON', answer(502, '<html>Bad gateway</html>')],
  ])('a status request that %s keeps the address step with its failure text', async (_, reply) => {
    const { user } = open({ routes: { 'GET /api/status': reply } });
    await toSignin(user);
    await user.type(emailField(), ann);
    await user.click(button('Continue'));
    await waitFor(() =>
      expect(message()).toBe('We could not reach Ruvane. Check your connection and try again.'),
    );
    expect(emailField()).toHaveValue(ann);
  });

  it('the code input and its button: disabled until exactly six characters', async () => {
    const { user } = open();
    await toCode(user);
    const field = codeField();
    expect(field).toHaveAttribute('maxlength', '6');
    expect(field).toHaveAttribute('inputmode', 'numeric');
    expect(field).toHaveAttribute('autocomplete', 'one-time-code');
    expect(button('Sign in')).toBeDisabled();
    await user.type(field, '12345');
    expect(button('Sign in')).toBeDisabled();
    await user.type(field, '67');
    expect(field).toHaveValue('123456');
    expect(button('Sign in')).toBeEnabled();
  });

  it('a right code signs in: the address is remembered and the member has no band yet', async () => {
    const { user, service } = open();
    await signIn(user);
    await screen.findByRole('heading', { name: 'Who are you playing with?' });
    expect(stored('ruvane_email')).toBe(ann);
    expect(service.requestsTo('POST /api/verify').map((r) => r.body)).toEqual([{ email: ann, code: '123456' }]);
    expect(service.requestsTo('GET /api/bands').map((r) => r.query)).toEqual([{ email: ann }]);
    expect(screen.getByRole('progressbar')).toHaveAccessibleName('Setup step 5 of 6');
  });

  it('a member who has bands goes on to done', async () => {
    const { user } = open({ routes: { 'GET /api/bands': [band] } });
    await signIn(user);
    await screen.findByRole('heading', { name: "You're ready to jam!" });
  });

  it.each([
    ['a wrong code', { ok: false }, 'That code did not work. Please try again.'],
    ['the service\'s own text', { ok: false, error: 'That code has expired.' }, 'That code has expired.'],
    ['an empty error text', { ok: false, error: '' }, 'That code did not work. Please try again.'],
    ['ok as text', { ok: 'true' }, 'That code did not work. Please try again.'],
    ['an unreachable service', unreachable, 'We could not reach Ruvane. Check your connection and try again.'],
    ['a body that is not JSON', answer(500, 'oops'), 'We could not reach Ruvane. Check your connection and try again.'],
  ])('%s keeps the code step: "%s"', async (_, reply, text) => {
    const { user } = open({ routes: { 'POST /api/verify': reply } });
    await signIn(user);
    await waitFor(() => expect(message()).toBe(text));
    expect(codeField()).toHaveValue('123456');
    expect(stored('ruvane_email')).toBeNull();
  });

  it('"Use another email" returns to the address with the code and the message cleared', async () => {
    const { user } = open({ routes: { 'POST /api/verify': { ok: false } } });
    await signIn(user, '999999');
    await waitFor(() => expect(message()).not.toBeNull());
    await user.click(button('Use another email'));
    expect(emailField()).toHaveValue(ann);
    expect(message()).toBeNull();
    await user.click(button('Continue'));
    await screen.findByPlaceholderText('000000');
    expect(codeField()).toHaveValue('');
  });

  it.each([
    ['address', 'Continue', 'Checking...', 'GET /api/status'],
    ['code', 'Sign in', 'Signing in...', 'POST /api/verify'],
  ])('the %s button reads "%s" while the request runs, and "Not now" stays usable', async (stage, idle, busy, route) => {
    const held = deferred();
    const { user } = open({ routes: { [route]: () => held.promise } });
    if (stage === 'address') {
      await toSignin(user);
      await user.type(emailField(), ann);
      await user.click(button(idle));
    } else {
      await signIn(user);
    }
    expect(button(busy)).toBeDisabled();
    expect(button('Not now')).toBeEnabled();
    held.resolve({ ok: false });
    await waitFor(() => expect(screen.queryByRole('button', { name: busy })).toBeNull());
  });
});

describe('band', () => {
  async function toBand(options = {}) {
    const opened = open({ initialUser: { email: ann }, ...options });
    await opened.user.click(button('Get started'));
    await screen.findByRole('heading', { name: 'Who are you playing with?' });
    return opened;
  }

  it('a failed band list still leads to the band step, with its text', async () => {
    await toBand({ routes: { 'GET /api/bands': unreachable } });
    expect(message()).toBe('We could not load your bands, but you can still create or join one.');
  });

  it('the switch draws the choice and keeps what was typed in either form', async () => {
    const { user } = await toBand();
    const group = screen.getByRole('group', { name: 'Create or join a band' });
    expect(group).toBeInTheDocument();
    expect(button('Create a band')).toHaveAttribute('aria-pressed', 'true');
    expect(button('Create a band')).toHaveClass('active');
    await user.type(screen.getByPlaceholderText('Band name'), 'Night Owls');
    await user.click(button('Join a band'));
    expect(button('Join a band')).toHaveClass('active');
    expect(button('Create a band')).not.toHaveClass('active');
    const code = screen.getByPlaceholderText('Invite code');
    expect(code).toHaveAttribute('maxlength', '6');
    expect(code).toBeRequired();
    await user.type(code, 'xy12');
    await user.click(button('Create a band'));
    expect(screen.getByPlaceholderText('Band name')).toHaveValue('Night Owls');
    await user.click(button('Join a band'));
    expect(screen.getByPlaceholderText('Invite code')).toHaveValue('xy12');
  });

  it.each([
    ['create', 'Band name', '  Night Owls ', 'Create band', 'POST /api/bands', { name: 'Night Owls', email: ann }],
    ['join', 'Invite code', ' ab12c ', 'Join band', 'POST /api/bands/join', { code: 'ab12c', email: ann }],
  ])('%s sends the text without blanks around it and leads to done', async (choice, placeholder, text, submit, route, body) => {
    const { user, service } = await toBand({ routes: { [route]: { ...band, alreadyMember: false } } });
    if (choice === 'join') await user.click(button('Join a band'));
    await user.type(screen.getByPlaceholderText(placeholder), text);
    await user.click(button(submit));
    await screen.findByRole('heading', { name: "You're ready to jam!" });
    expect(service.requestsTo(route).map((r) => r.body)).toEqual([body]);
    expect(screen.getByText('Your sound and connection are ready.')).toBeInTheDocument();
  });

  it.each([
    ['create', 'Create band', 'Creating...', 'POST /api/bands', { error: 'You already lead a band by that name.' }, 'You already lead a band by that name.'],
    ['join', 'Join band', 'Joining...', 'POST /api/bands/join', answer(404, '{"error":"No band has that code."}'), 'No band has that code.'],
    ['create', 'Create band', 'Creating...', 'POST /api/bands', unreachable, 'That did not work. Check your connection and try again.'],
    ['join', 'Join band', 'Joining...', 'POST /api/bands/join', answer(200, 'not json'), 'That did not work. Check your connection and try again.'],
  ].map(([choice, ...rest]) => [choice, rest.at(-1), ...rest]))('%s failing shows "%s" and stays', async (choice, _, submit, busy, route, reply, text) => {
    const held = deferred();
    const { user } = await toBand({ routes: { [route]: () => held.promise } });
    if (choice === 'join') await user.click(button('Join a band'));
    await user.type(screen.getByPlaceholderText(choice === 'join' ? 'Invite code' : 'Band name'), 'AB12CD');
    await user.click(button(submit));
    expect(button(busy)).toBeDisabled();
    held.resolve(typeof reply === 'function' ? Promise.reject(new TypeError('Failed to fetch')) : reply);
    await waitFor(() => expect(message()).toBe(text));
    expect(heading()).toBe('Who are you playing with?');
  });

  it('a blank name or code sends nothing', async () => {
    const { user, service } = await toBand();
    await user.type(screen.getByPlaceholderText('Band name'), '   ');
    await fireEvent.submit(screen.getByPlaceholderText('Band name').form);
    await user.click(button('Join a band'));
    await user.type(screen.getByPlaceholderText('Invite code'), '  ');
    await fireEvent.submit(screen.getByPlaceholderText('Invite code').form);
    expect(service.requests.map((r) => r.route)).toEqual(['GET /api/bands']);
  });
});

describe('ending the wizard', () => {
  it('"Get started" for a member new on a machine with all checks passed goes by their bands to done', async () => {
    const { user, service } = open({ initialUser: { email: ann }, routes: { 'GET /api/bands': [band] } });
    await user.click(button('Get started'));
    await screen.findByRole('heading', { name: "You're ready to jam!" });
    expect(service.requests.map((r) => r.route)).toEqual(['GET /api/bands']);
  });

  it('finishing sets setup complete and the member\'s key, removes an earlier "Not now", and completes', async () => {
    localStorage.setItem('ruvane_setup_dismissed', 'true');
    const { user, oncomplete, backend } = open({ initialUser: { email: ann }, routes: { 'GET /api/bands': [band] } });
    await user.click(button('Get started'));
    await screen.findByRole('heading', { name: "You're ready to jam!" });
    await user.click(button('See my bands'));
    await waitFor(() => expect(oncomplete).toHaveBeenCalledWith({ email: ann }));
    expect(oncomplete).toHaveBeenCalledTimes(1);
    expect(stored('ruvane_setup_complete')).toBe('true');
    expect(stored('ruvane_setup_dismissed')).toBeNull();
    expect(stored(`ruvane_account_setup_${ann}`)).toBe('true');
    expect(backend.callsOf('stop_audio')).toEqual([]);
  });

  it('finishing after signing in completes with the new member', async () => {
    const { user, oncomplete } = open({ routes: { 'GET /api/bands': [band] } });
    await signIn(user);
    await screen.findByRole('heading', { name: "You're ready to jam!" });
    await user.click(button('See my bands'));
    await waitFor(() => expect(oncomplete).toHaveBeenCalledWith({ email: ann }));
    expect(stored(`ruvane_account_setup_${ann}`)).toBe('true');
  });

  it('"Not now" without a member sets only the dismissed flag', async () => {
    const { user, ondismiss } = open();
    await user.click(button('Not now'));
    await waitFor(() => expect(ondismiss).toHaveBeenCalledWith(undefined));
    expect({ ...localStorage }).toEqual({
      ruvane_setup_audio: 'true',
      ruvane_setup_latency: 'true',
      ruvane_setup_network: 'true',
      ruvane_setup_dismissed: 'true',
    });
  });

  it('"Not now" with a member marks the member and does not set the dismissed flag', async () => {
    const { user, ondismiss } = open({ initialUser: { email: ann } });
    await user.click(button('Not now'));
    await waitFor(() => expect(ondismiss).toHaveBeenCalledWith({ email: ann }));
    expect(stored('ruvane_setup_dismissed')).toBeNull();
    expect(stored(`ruvane_account_setup_${ann}`)).toBe('true');
    expect(stored('ruvane_setup_complete')).toBeNull();
  });

  it('a sign-in that ends after "Not now" changes nothing', async () => {
    const held = deferred();
    const { user, ondismiss, service } = open({ routes: { 'POST /api/verify': () => held.promise } });
    await signIn(user);
    await user.click(button('Not now'));
    await waitFor(() => expect(ondismiss).toHaveBeenCalledWith(undefined));
    held.resolve({ ok: true });
    await new Promise((r) => setTimeout(r, 20));
    expect(stored('ruvane_email')).toBeNull();
    expect(service.requestsTo('GET /api/bands')).toEqual([]);
    expect(heading()).toBe('Sign in to Ruvane');
    expect(ondismiss).toHaveBeenCalledTimes(1);
  });
});
