import { describe, it, expect, vi, afterEach } from 'vitest';
import { render, screen, waitFor, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import BandsScreen from '../../src/screens/BandsScreen.svelte';
import { apiBaseUrl } from '../../src/lib/settings.js';
import { deferred } from './support/commands.js';
import { scriptService, answer, unreachable } from './support/webService.js';

const ann = 'ann+band@example.com';
const loud = { id: 'b1', name: 'Loud', inviteCode: 'K7PQ2M', members: [ann] };
const quiet = { id: 'b2', name: 'Quiet', inviteCode: 'Q2W3E4', members: [ann, 'bob@example.com'] };

function open(routes = {}) {
  const service = scriptService({ 'GET /api/bands': [], ...routes });
  const events = { onjoin: vi.fn(), onlogout: vi.fn(), onsetup: vi.fn() };
  const user = userEvent.setup();
  render(BandsScreen, { user: { email: ann }, ...events });
  return { service, user, ...events };
}

const message = () => screen.getByRole('status');
const cards = () => screen.queryAllByRole('listitem');
const card = (name) => within(screen.getByRole('heading', { name }).closest('li'));
const inviteField = () => screen.getByPlaceholderText('Enter invite code');
const emptyListParts = () => [
  screen.queryByRole('heading', { name: 'Find your band' }),
  screen.queryByText('Did someone invite you to play? Enter their invite code below. Or start your own band and invite others to join.'),
  screen.queryByText('I have an invite code'),
  screen.queryByText('or'),
  screen.queryByText('Start your own band'),
  screen.queryByText('You will get an invite code to share with the people you want to play with.'),
  screen.queryByRole('button', { name: 'Create a band' }),
];

async function typeAndJoin(user, code) {
  await user.type(inviteField(), code);
  await user.click(screen.getByRole('button', { name: 'Join' }));
}

async function createNamed(user, toggle, name) {
  await user.click(await screen.findByRole('button', { name: toggle }));
  await user.type(screen.getByPlaceholderText('Band name'), name);
  await user.click(screen.getByRole('button', { name: 'Create' }));
}

describe('loading the list', () => {
  it('shows no intro, divider or choice while the list request runs, then the empty-list intro', async () => {
    const held = deferred();
    const { service } = open({ 'GET /api/bands': () => held.promise });
    expect(service.requests[0].query).toEqual({ email: ann });
    expect(emptyListParts().filter(Boolean)).toEqual([]);
    expect(inviteField()).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Join' })).toBeInTheDocument();
    held.resolve([]);
    await screen.findByRole('heading', { name: 'Find your band' });
    for (const part of emptyListParts()) expect(part).toBeInTheDocument();
    // The label names the invite field while the intro shows.
    expect(screen.getByLabelText('I have an invite code')).toBe(inviteField());
    expect(screen.queryByRole('button', { name: '+ Create Band' })).toBeNull();
  });

  it('shows a card per band in list order with its count, code and link buttons', async () => {
    const none = { id: 'b3', name: 'Empty', inviteCode: 'ZZZZZZ', members: [] };
    open({ 'GET /api/bands': [loud, quiet, none] });
    await screen.findByRole('heading', { name: 'Loud' });
    expect(cards().map((c) => within(c).getByRole('heading').textContent)).toEqual(['Loud', 'Quiet', 'Empty']);
    expect(card('Loud').getByText('1 member')).toBeInTheDocument();
    expect(card('Quiet').getByText('2 members')).toBeInTheDocument();
    expect(card('Empty').getByText('0 members')).toBeInTheDocument();
    expect(card('Loud').getByRole('button', { name: 'K7PQ2M' })).toHaveAttribute('title', 'Click to copy code');
    expect(card('Loud').getByRole('button', { name: 'Copy invite link' })).toHaveTextContent('🔗');
    expect(card('Loud').getByRole('button', { name: 'Start Jam 🎶' })).toBeInTheDocument();
    expect(emptyListParts().filter(Boolean)).toEqual([]);
    expect(screen.getByRole('button', { name: '+ Create Band' })).toBeInTheDocument();
  });

  it.each([
    ['a request that cannot be made', unreachable],
    ['a body that is not JSON', answer(500, 'Internal Server Error')],
    ['an error reply', { error: 'Database down' }],
    ['a reply that is not a list', { bands: [] }],
  ])('after %s shows "Could not load bands." and counts as loaded', async (_, reply) => {
    open({ 'GET /api/bands': reply });
    await waitFor(() => expect(message()).toHaveTextContent('Could not load bands.'));
    expect(screen.getByRole('heading', { name: 'Find your band' })).toBeInTheDocument();
  });
});

describe('creating a band', () => {
  it.each([
    ['from the empty list with "Create a band"', [], 'Create a band'],
    ['from a list with "+ Create Band"', [loud], '+ Create Band'],
  ])('%s adds the card and shows its invite code', async (_, listed, toggle) => {
    const made = { id: 'new', name: 'The Tests', inviteCode: 'ABC234', members: [ann] };
    const { user, service } = open({ 'GET /api/bands': listed, 'POST /api/bands': made });
    await user.click(await screen.findByRole('button', { name: toggle }));
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText('Band name'), '  The Tests ');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Band created! Invite code: ABC234')).toBeInTheDocument();
    expect(service.requestsTo('POST /api/bands')[0].init.body).toBe(`{"name":"The Tests","email":"${ann}"}`);
    expect(cards().map((c) => within(c).getByRole('heading').textContent)).toEqual([...listed.map((b) => b.name), 'The Tests']);
    expect(screen.queryByPlaceholderText('Band name')).toBeNull();
    // Opening the form again finds the name cleared.
    await user.click(screen.getByRole('button', { name: '+ Create Band' }));
    expect(screen.getByPlaceholderText('Band name')).toHaveValue('');
  });

  it.each([
    ['the service\'s error text', { error: 'A band name has at most 100 characters.' }, 'A band name has at most 100 characters.'],
    ['an error text with other keys', answer(400, '{"error":"No","id":"x"}'), 'No'],
    ['a request that cannot be made', unreachable, 'Failed to create band.'],
    ['a body that is not JSON', answer(200, 'created'), 'Failed to create band.'],
    ['a reply that is no band', { ok: true }, 'Failed to create band.'],
  ])('after %s shows it, clears the name and closes the form', async (_, reply, text) => {
    const { user } = open({ 'POST /api/bands': reply });
    await createNamed(user, 'Create a band', 'Band');
    await waitFor(() => expect(message()).toHaveTextContent(text));
    expect(message().textContent).toBe(text);
    expect(screen.queryByPlaceholderText('Band name')).toBeNull();
    expect(cards()).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'Create a band' }));
    expect(screen.getByPlaceholderText('Band name')).toHaveValue('');
  });

  it('a second click on "Create" while the first request runs makes no second band', async () => {
    const held = deferred();
    const made = { id: 'new', name: 'Twice', inviteCode: 'TWC234', members: [ann] };
    const { user, service } = open({ 'POST /api/bands': () => held.promise });
    await createNamed(user, 'Create a band', 'Twice');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    held.resolve(made);
    await screen.findByText('Band created! Invite code: TWC234');
    expect(service.requestsTo('POST /api/bands')).toHaveLength(1);
    expect(cards()).toHaveLength(1);
  });

  it('sends nothing for a blank name', async () => {
    const { user, service } = open({ 'POST /api/bands': loud });
    await createNamed(user, 'Create a band', '   ');
    expect(service.requestsTo('POST /api/bands')).toEqual([]);
  });

  it('"Cancel" closes the form', async () => {
    const { user } = open();
    await user.click(await screen.findByRole('button', { name: 'Create a band' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByPlaceholderText('Band name')).toBeNull();
  });
});

describe('joining a band', () => {
  it('sends the code as typed, trimmed, and adds the band', async () => {
    const { user, service } = open({ 'POST /api/bands/join': { ...quiet, alreadyMember: false } });
    await screen.findByRole('heading', { name: 'Find your band' });
    await typeAndJoin(user, ' q2w3e');
    expect(await screen.findByText('Joined Quiet!')).toBeInTheDocument();
    expect(service.requestsTo('POST /api/bands/join')[0].init.body).toBe(`{"code":"q2w3e","email":"${ann}"}`);
    expect(card('Quiet').getByText('2 members')).toBeInTheDocument();
    expect(inviteField()).toHaveValue('');
  });

  it('takes no seventh character', async () => {
    const { user } = open();
    await user.type(inviteField(), 'abcdefg');
    expect(inviteField()).toHaveValue('abcdef');
  });

  it('a band already listed updates its count in place, without a second card', async () => {
    const { user } = open({
      'GET /api/bands': [loud, quiet],
      'POST /api/bands/join': { ...loud, members: [ann, 'cy@example.com'], alreadyMember: true },
    });
    await screen.findByRole('heading', { name: 'Loud' });
    await typeAndJoin(user, 'K7PQ2M');
    expect(await screen.findByText('You are already in Loud')).toBeInTheDocument();
    expect(cards()).toHaveLength(2);
    expect(card('Loud').getByText('2 members')).toBeInTheDocument();
    expect(cards()[0]).toHaveTextContent('Loud');
  });

  it.each([
    ['the service\'s error text', answer(404, '{"error":"No band has this invite code."}'), 'No band has this invite code.'],
    ['a request that cannot be made', unreachable, 'Failed to join band.'],
    ['a body that is not JSON', answer(200, ''), 'Failed to join band.'],
  ])('after %s shows it and clears the code', async (_, reply, text) => {
    const { user } = open({ 'POST /api/bands/join': reply });
    await screen.findByRole('heading', { name: 'Find your band' });
    await typeAndJoin(user, 'ZZZZZZ');
    await waitFor(() => expect(message().textContent).toBe(text));
    expect(inviteField()).toHaveValue('');
    expect(cards()).toEqual([]);
  });

  it('a second click on "Join" while the first request runs sends nothing more', async () => {
    const held = deferred();
    const { user, service } = open({ 'POST /api/bands/join': () => held.promise });
    await screen.findByRole('heading', { name: 'Find your band' });
    await typeAndJoin(user, 'Q2W3E4');
    await user.click(screen.getByRole('button', { name: 'Join' }));
    held.resolve({ ...quiet, alreadyMember: false });
    expect(await screen.findByText('Joined Quiet!')).toBeInTheDocument();
    expect(service.requestsTo('POST /api/bands/join')).toHaveLength(1);
  });

  it('sends nothing for a blank code', async () => {
    const { user, service } = open();
    await typeAndJoin(user, '   ');
    expect(service.requestsTo('POST /api/bands/join')).toEqual([]);
  });
});

describe('invites, jam, sign-out and settings', () => {
  const original = Object.getOwnPropertyDescriptor(globalThis.navigator, 'clipboard');
  afterEach(() => {
    if (original) Object.defineProperty(globalThis.navigator, 'clipboard', original);
    else delete globalThis.navigator.clipboard;
  });
  const setClipboard = (value) => Object.defineProperty(globalThis.navigator, 'clipboard', { value, configurable: true });

  it.each([
    ['the code', 'K7PQ2M', 'K7PQ2M', 'Invite code copied!'],
    ['the link', 'Copy invite link', `${apiBaseUrl}/join/K7PQ2M`, 'Invite link copied!'],
  ])('copies %s', async (_, button, text, confirmation) => {
    const { user } = open({ 'GET /api/bands': [loud] });
    const writeText = vi.fn(() => new Promise(() => {}));
    setClipboard({ writeText });
    await user.click(await screen.findByRole('button', { name: button }));
    expect(writeText).toHaveBeenCalledWith(text);
    expect(message()).toHaveTextContent(confirmation);
  });

  it.each([
    ['no clipboard', undefined],
    ['a clipboard that refuses', { writeText: () => Promise.reject(new Error('NotAllowedError')) }],
  ])('shows the confirmation with %s', async (_, clipboard) => {
    const { user } = open({ 'GET /api/bands': [loud] });
    setClipboard(clipboard);
    await user.click(await screen.findByRole('button', { name: 'Copy invite link' }));
    expect(message()).toHaveTextContent('Invite link copied!');
  });

  it('"Start Jam 🎶" raises onjoin with the band', async () => {
    const { user, onjoin } = open({ 'GET /api/bands': [loud, quiet] });
    await screen.findByRole('heading', { name: 'Quiet' });
    await user.click(card('Quiet').getByRole('button', { name: 'Start Jam 🎶' }));
    expect(onjoin).toHaveBeenCalledWith(quiet);
  });

  it('"Sign out" removes only the remembered address', async () => {
    const kept = {
      ruvane_setup_complete: 'true',
      ruvane_setup_dismissed: 'true',
      [`ruvane_account_setup_${ann}`]: 'true',
      ruvane_setup_audio: 'true',
      ruvane_stereo: 'false',
      ruvane_asio_driver: 'Virtual Test Driver',
    };
    for (const [k, v] of Object.entries({ ...kept, ruvane_email: ann })) localStorage.setItem(k, v);
    const { user, onlogout } = open();
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(onlogout).toHaveBeenCalledTimes(1);
    expect({ ...localStorage }).toEqual(kept);
  });

  it('"Settings" shows its state and "Run setup again" closes the menu and raises onsetup', async () => {
    const { user, onsetup } = open();
    const settings = screen.getByRole('button', { name: 'Settings' });
    expect(settings).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('menuitem', { name: 'Run setup again' })).toBeNull();
    await user.click(settings);
    expect(settings).toHaveAttribute('aria-expanded', 'true');
    await user.click(settings);
    expect(settings).toHaveAttribute('aria-expanded', 'false');
    await user.click(settings);
    await user.click(screen.getByRole('menuitem', { name: 'Run setup again' }));
    expect(onsetup).toHaveBeenCalledTimes(1);
    expect(settings).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('keyboard', () => {
  it('opening the create form puts the keyboard in the band name', async () => {
    const { user } = open();
    await user.click(await screen.findByRole('button', { name: 'Create a band' }));
    expect(screen.getByPlaceholderText('Band name')).toHaveFocus();
  });
});
