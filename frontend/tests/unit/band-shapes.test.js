// Replies whose bands have the wrong shape, on every screen that takes
// bands from the web service: the request's failure text, and the screen
// as it was before, fully drawn. The rule itself, field by field, is tested
// in bands-list.test.js.
import { describe, it, expect, vi } from 'vitest';
import { render, screen, waitFor, within } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import BandsScreen from '../../src/screens/BandsScreen.svelte';
import { scriptService } from './support/webService.js';
import { openWizard, button, message as wizardMessage } from './support/wizard.js';

const ann = 'ann+band@example.com';
const loud = { id: 'b1', name: 'Loud', inviteCode: 'K7PQ2M', members: [ann] };
const quiet = { id: 'b2', name: 'Quiet', inviteCode: 'Q2W3E4', members: [ann, 'bob@example.com'] };

// One wrong value for each field, as a service might send it.
const wrongFields = [
  ['id', 7],
  ['name', { toString: 1 }],
  ['name', { a: 1 }],
  ['inviteCode', { toString: 1 }],
  ['inviteCode', 123456],
  ['members', 'bob@example.com'],
  ['members', [7]],
  ['members', undefined],
];
const broken = (band, field, value) => {
  const copy = { ...band, [field]: value };
  if (value === undefined) delete copy[field];
  return copy;
};

describe('bands screen', () => {
  function open(routes) {
    scriptService({ 'GET /api/bands': [quiet], ...routes });
    render(BandsScreen, { user: { email: ann }, onjoin: vi.fn(), onlogout: vi.fn(), onsetup: vi.fn() });
    return userEvent.setup();
  }

  const message = () => screen.getByRole('status').textContent;
  const cards = () => screen.queryAllByRole('listitem').map((c) => within(c).getByRole('heading').textContent);
  const quietCard = () => within(screen.getByRole('heading', { name: 'Quiet' }).closest('li'));

  it.each(wrongFields)('a list with a band whose %s is %j: "Could not load bands." and no card', async (field, value) => {
    open({ 'GET /api/bands': [quiet, broken(loud, field, value)] });
    await waitFor(() => expect(message()).toBe('Could not load bands.'));
    expect(cards()).toEqual([]);
    expect(screen.getByRole('heading', { name: 'Find your band' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Create a band' })).toBeInTheDocument();
  });

  it.each(wrongFields)('a created band whose %s is %j: "Failed to create band." and the list as it was', async (field, value) => {
    const user = open({ 'POST /api/bands': broken(loud, field, value) });
    await user.click(await screen.findByRole('button', { name: '+ Create Band' }));
    await user.type(screen.getByPlaceholderText('Band name'), 'Loud');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(message()).toBe('Failed to create band.'));
    expect(cards()).toEqual(['Quiet']);
    expect(screen.queryByPlaceholderText('Band name')).toBeNull();
  });

  it.each(wrongFields)('a joined band whose %s is %j: "Failed to join band." and the listed band unchanged', async (field, value) => {
    const user = open({ 'POST /api/bands/join': { ...broken(quiet, field, value), alreadyMember: true } });
    await screen.findByRole('heading', { name: 'Quiet' });
    await user.type(screen.getByPlaceholderText('Enter invite code'), 'Q2W3E4');
    await user.click(screen.getByRole('button', { name: 'Join' }));
    await waitFor(() => expect(message()).toBe('Failed to join band.'));
    expect(cards()).toEqual(['Quiet']);
    expect(quietCard().getByText('2 members')).toBeInTheDocument();
    expect(quietCard().getByRole('button', { name: 'Q2W3E4' })).toBeInTheDocument();
  });
});

describe('setup wizard', () => {
  const FAILED = 'That did not work. Check your connection and try again.';

  async function toBand(routes) {
    scriptService({ 'GET /api/bands': [], ...routes });
    openWizard({ initialUser: { email: ann }, passed: ['audio', 'latency', 'network'] });
    const user = userEvent.setup();
    await user.click(button('Get started'));
    await screen.findByRole('heading', { name: 'Who are you playing with?' });
    return user;
  }

  it.each(wrongFields)('a list with a band whose %s is %j leads to the band step with its failure text', async (field, value) => {
    await toBand({ 'GET /api/bands': [broken(loud, field, value)] });
    expect(wizardMessage()).toBe('We could not load your bands, but you can still create or join one.');
  });

  it.each(
    wrongFields.flatMap(([field, value]) => [
      ['create', field, value, 'Band name', 'Create band', 'POST /api/bands'],
      ['join', field, value, 'Invite code', 'Join band', 'POST /api/bands/join'],
    ]),
  )('%s with a band whose %s is %j shows the failure text and stays', async (choice, field, value, placeholder, submit, route) => {
    const user = await toBand({ [route]: { ...broken(loud, field, value), alreadyMember: false } });
    if (choice === 'join') await user.click(button('Join a band'));
    await user.type(screen.getByPlaceholderText(placeholder), 'K7PQ2M');
    await user.click(button(submit));
    await waitFor(() => expect(wizardMessage()).toBe(FAILED));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Who are you playing with?');
    expect(button(submit)).toBeEnabled();
  });
});
