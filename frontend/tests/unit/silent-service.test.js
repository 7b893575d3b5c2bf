// Every screen that talks to the account and band web service, against a
// service that takes each request and never answers: at the time limit the
// step shows its failure text and can be used again. Fake timers stand in
// for the fifteen seconds.
import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent } from '@testing-library/svelte';
import LoginScreen from '../../src/screens/LoginScreen.svelte';
import BandsScreen from '../../src/screens/BandsScreen.svelte';
import { REQUEST_TIME_LIMIT_MS } from '../../src/lib/api.js';
import { scriptCommands, deferred } from './support/commands.js';
import { scriptService, silent } from './support/webService.js';
import { openWizard, settle, button } from './support/wizard.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ann = 'ann+band@example.com';
const loud = { id: 'b1', name: 'Loud', inviteCode: 'K7PQ2M', members: [ann] };
const UNREACHABLE = 'We could not reach Ruvane. Check your connection and try again.';
const FAILED = 'That did not work. Check your connection and try again.';

// The service as it answers before it goes silent.
const answering = () => ({
  'GET /api/status': { verified: false },
  'POST /api/verify': { ok: false },
  'GET /api/bands': [],
  'POST /api/bands': loud,
  'POST /api/bands/join': { ...loud, alreadyMember: false },
});

const byPlaceholder = (text) => screen.getByPlaceholderText(text);
const shown = (text) => screen.queryByText(text);

async function type(placeholder, value) {
  await fireEvent.input(byPlaceholder(placeholder), { target: { value } });
}

async function press(name) {
  await fireEvent.click(button(name));
  await settle();
}

function openLogin() {
  scriptCommands({ list_audio_devices: [] });
  const onlogin = vi.fn();
  render(LoginScreen, { onlogin });
  return { onlogin };
}

async function loginAtCode() {
  const opened = openLogin();
  await type('Your email', ann);
  await press('Continue');
  return opened;
}

async function wizardAt({ initialUser = null, to = [] } = {}) {
  const opened = openWizard({ initialUser, passed: ['audio', 'latency', 'network'] });
  await press('Get started');
  for (const step of to) await step();
  return opened;
}

function openBands() {
  render(BandsScreen, { user: { email: ann }, onjoin: vi.fn(), onlogout: vi.fn(), onsetup: vi.fn() });
}

async function bandsListed() {
  openBands();
  await settle();
}

// Each case: how to reach the step while the service still answers, the
// request that then goes unanswered and the action that sends it, the
// button while waiting (if it shows one), the failure text, the button that
// is usable afterwards, and what a second try brings once the service answers.
const cases = [
  {
    name: 'sign-in screen, address step',
    reach: openLogin,
    route: 'GET /api/status',
    act: async () => {
      await type('Your email', ann);
      await press('Continue');
    },
    waiting: 'Checking...',
    failure: 'Could not reach server. Check your connection.',
    ready: 'Continue',
    retry: { reply: { verified: false }, shows: () => byPlaceholder('000000') },
  },
  {
    name: 'sign-in screen, code step',
    reach: loginAtCode,
    route: 'POST /api/verify',
    act: async () => {
      await type('000000', '123456');
      await press('Verify');
    },
    waiting: 'Verifying...',
    failure: 'Could not reach server.',
    ready: 'Verify',
    retry: { reply: { ok: false, error: 'Wrong code' }, shows: () => shown('Wrong code') },
  },
  {
    name: 'wizard, address',
    reach: () => wizardAt(),
    route: 'GET /api/status',
    act: async () => {
      await type('Your email', ann);
      await press('Continue');
    },
    waiting: 'Checking...',
    failure: UNREACHABLE,
    ready: 'Continue',
    retry: { reply: { verified: true }, shows: () => byPlaceholder('000000') },
  },
  {
    name: 'wizard, code',
    reach: () =>
      wizardAt({
        to: [
          () => type('Your email', ann),
          () => press('Continue'),
        ],
      }),
    route: 'POST /api/verify',
    act: async () => {
      await type('000000', '123456');
      await press('Sign in');
    },
    waiting: 'Signing in...',
    failure: UNREACHABLE,
    ready: 'Sign in',
    retry: { reply: { ok: true }, shows: () => screen.getByRole('heading', { name: 'Who are you playing with?' }) },
  },
  {
    name: 'wizard, band list',
    reach: () => openWizard({ initialUser: { email: ann }, passed: ['audio', 'latency', 'network'] }),
    route: 'GET /api/bands',
    act: () => press('Get started'),
    waiting: null,
    failure: 'We could not load your bands, but you can still create or join one.',
    ready: 'Create band',
    retry: null,
  },
  {
    name: 'wizard, create',
    reach: () => wizardAt({ initialUser: { email: ann } }),
    route: 'POST /api/bands',
    act: async () => {
      await type('Band name', 'Loud');
      await press('Create band');
    },
    waiting: 'Creating...',
    failure: FAILED,
    ready: 'Create band',
    retry: { reply: loud, shows: () => screen.getByRole('heading', { name: "You're ready to jam!" }) },
  },
  {
    name: 'wizard, join',
    reach: () => wizardAt({ initialUser: { email: ann }, to: [() => press('Join a band')] }),
    route: 'POST /api/bands/join',
    act: async () => {
      await type('Invite code', 'K7PQ2M');
      await press('Join band');
    },
    waiting: 'Joining...',
    failure: FAILED,
    ready: 'Join band',
    retry: { reply: { ...loud, alreadyMember: true }, shows: () => screen.getByRole('heading', { name: "You're ready to jam!" }) },
  },
  {
    name: 'bands screen, list',
    reach: () => {},
    route: 'GET /api/bands',
    act: async () => {
      openBands();
      await settle();
    },
    waiting: null,
    failure: 'Could not load bands.',
    ready: 'Create a band',
    retry: null,
  },
  {
    name: 'bands screen, create',
    reach: bandsListed,
    route: 'POST /api/bands',
    act: async () => {
      await press('Create a band');
      await type('Band name', 'Loud');
      await press('Create');
    },
    waiting: null,
    failure: 'Failed to create band.',
    ready: 'Create a band',
    retry: { reply: loud, shows: () => shown('Band created! Invite code: K7PQ2M') },
  },
  {
    name: 'bands screen, join',
    reach: bandsListed,
    route: 'POST /api/bands/join',
    act: async () => {
      await type('Enter invite code', 'K7PQ2M');
      await press('Join');
    },
    waiting: null,
    failure: 'Failed to join band.',
    ready: 'Join',
    retry: { reply: { ...loud, alreadyMember: false }, shows: () => shown('Joined Loud!') },
  },
];

describe('a service that never answers', () => {
  it.each(cases)('$name: the failure text at the limit, and the step usable again', async (c) => {
    const service = scriptService(answering());
    await c.reach();
    service.routes[c.route] = silent;
    await c.act();
    expect(service.requestsTo(c.route)).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    await settle();
    if (c.waiting) expect(button(c.waiting)).toBeDisabled();
    expect(shown(c.failure)).toBeNull();

    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(shown(c.failure)).toBeInTheDocument();
    expect(service.requestsTo(c.route)[0].aborted).toBe(true);
    if (c.waiting) expect(screen.queryByRole('button', { name: c.waiting })).toBeNull();
    expect(button(c.ready)).toBeEnabled();

    if (!c.retry) return;
    service.routes[c.route] = c.retry.reply;
    await c.act();
    expect(service.requestsTo(c.route)).toHaveLength(2);
    expect(c.retry.shows()).toBeInTheDocument();
  });
});

describe('a remembered address the service never confirms', () => {
  it('leaves the address step usable and lists the devices once the limit has passed', async () => {
    localStorage.setItem('ruvane_email', ann);
    const service = scriptService({ 'GET /api/status': silent });
    const backend = scriptCommands({ list_audio_devices: [{ name: 'Mic', is_input: true, is_default: true }] });
    const onlogin = vi.fn();
    render(LoginScreen, { onlogin });
    await settle();
    expect(button('Continue')).toBeEnabled();
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    expect(backend.names()).toEqual([]);

    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(backend.names()).toEqual(['list_audio_devices']);
    expect(shown('🎧 1 input, 0 output devices detected')).toBeInTheDocument();
    expect(service.requests[0].aborted).toBe(true);
    expect(byPlaceholder('Your email')).toHaveValue('');
    expect(button('Continue')).toBeEnabled();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onlogin).not.toHaveBeenCalled();
    expect(localStorage.getItem('ruvane_email')).toBe(ann);
  });
});

// Going back while the code is being checked gives that check up: the
// address step is usable at once, and whatever the check brings later
// changes nothing.
describe.each([
  {
    screen: 'sign-in screen',
    reach: loginAtCode,
    submit: 'Verify',
    back: '← Back',
    signedIn: ({ onlogin }) => onlogin.mock.calls.length > 0,
  },
  {
    screen: 'wizard',
    reach: () => wizardAt({ to: [() => type('Your email', ann), () => press('Continue')] }),
    submit: 'Sign in',
    back: 'Use another email',
    signedIn: () => screen.queryByRole('heading', { name: 'Sign in to Ruvane' }) === null,
  },
])('$screen: going back while the code is checked', ({ reach, submit, back, signedIn }) => {
  it.each([
    ['the check runs into the time limit', () => silent, () => vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS)],
    ['the code is accepted late', (held) => () => held.promise, (held) => held.resolve({ ok: true })],
    ['the code is refused late', (held) => () => held.promise, (held) => held.resolve({ ok: false, error: 'Wrong code' })],
  ])('%s', async (_, route, later) => {
    const service = scriptService(answering());
    const opened = await reach();
    const held = deferred();
    service.routes['POST /api/verify'] = route(held);
    await type('000000', '123456');
    await press(submit);
    await press(back);

    expect(byPlaceholder('Your email')).toHaveValue(ann);
    expect(button('Continue')).toBeEnabled();

    await later(held);
    await settle();
    expect(signedIn(opened)).toBe(false);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Continue')).toBeEnabled();
    expect(localStorage.getItem('ruvane_email')).toBeNull();

    // The address step works as before.
    await press('Continue');
    expect(byPlaceholder('000000')).toHaveValue('');
    expect(button(submit)).toBeDisabled();
  });
});
