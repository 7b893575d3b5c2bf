import { describe, it, expect, vi, beforeEach } from 'vitest';
import { render, screen, fireEvent } from '@testing-library/svelte';

// Each screen is replaced by a double that names itself and offers its events
// as buttons; the payload of the next event is set per test.
const payload = vi.hoisted(() => ({ current: {} }));
vi.mock('../../src/screens/SetupWizard.svelte', async () => ({ default: await double('setup') }));
vi.mock('../../src/screens/LoginScreen.svelte', async () => ({ default: await double('login') }));
vi.mock('../../src/screens/BandsScreen.svelte', async () => ({ default: await double('bands') }));
vi.mock('../../src/screens/JamScreen.svelte', async () => ({ default: await double('jam') }));

async function double(name) {
  const { default: ScreenDouble } = await import('./doubles/ScreenDouble.svelte');
  return (anchor, props) => ScreenDouble(anchor, { ...props, screenName: name, __payload: payload.current });
}

import App from '../../src/App.svelte';

const shown = () => screen.getByRole('region').getAttribute('aria-label');
const given = () => JSON.parse(screen.getByTestId('given').textContent);
const raise = async (event, value) => {
  payload.current[event] = value;
  await fireEvent.click(screen.getByRole('button', { name: event }));
};
const alice = { email: 'alice@example.com' };
const band = { id: 'b1', name: 'The Tests', inviteCode: 'ABC123', members: [alice.email] };

beforeEach(() => {
  for (const k of Object.keys(payload.current)) delete payload.current[k];
});

describe('start rule', () => {
  it.each([
    ['nothing stored', {}, 'setup'],
    ['an empty remembered address', { ruvane_email: '' }, 'setup'],
    ['a remembered address', { ruvane_email: 'a@b.c' }, 'login'],
    ['setup complete without a member', { ruvane_setup_complete: 'true' }, 'login'],
    ['setup dismissed', { ruvane_setup_dismissed: 'true' }, 'login'],
    ['a flag that is not exactly "true"', { ruvane_setup_complete: 'TRUE', ruvane_setup_dismissed: '1' }, 'setup'],
  ])('%s opens %s', (_, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    render(App);
    expect(shown()).toBe(expected);
  });

  it('opens the wizard with no user and no rerun', () => {
    render(App);
    expect(given()).toEqual({ initialUser: null, rerun: false });
  });
});

describe('transitions', () => {
  it.each([
    ['oncomplete', 'setup'],
    ['ondismiss', 'setup'],
  ])('the wizard raising %s with a member leads to bands', async (event) => {
    render(App);
    await raise(event, alice);
    expect(shown()).toBe('bands');
    expect(given().user).toEqual(alice);
  });

  it.each(['oncomplete', 'ondismiss'])('the wizard raising %s without a member leads to login', async (event) => {
    render(App);
    await raise(event, undefined);
    expect(shown()).toBe('login');
  });

  it('a sign-in without setup done for that member opens the wizard with the member', async () => {
    localStorage.setItem('ruvane_setup_complete', 'true');
    render(App);
    await raise('onlogin', alice);
    expect(shown()).toBe('setup');
    expect(given()).toEqual({ initialUser: alice, rerun: false });
  });

  it('a sign-in of a member who has been through setup goes to bands', async () => {
    localStorage.setItem('ruvane_email', alice.email);
    localStorage.setItem(`ruvane_account_setup_${alice.email}`, 'true');
    render(App);
    await raise('onlogin', alice);
    expect(shown()).toBe('bands');
  });

  it('a dismissed wizard sends every later sign-in straight to bands, whoever signs in', async () => {
    localStorage.setItem('ruvane_setup_dismissed', 'true');
    render(App);
    await raise('onlogin', { email: 'bob@example.com' });
    expect(shown()).toBe('bands');
    expect(given().user).toEqual({ email: 'bob@example.com' });
  });

  it('bands → jam → bands keeps the member and hands the band to the jam', async () => {
    localStorage.setItem('ruvane_setup_dismissed', 'true');
    render(App);
    await raise('onlogin', alice);
    await raise('onjoin', band);
    expect(shown()).toBe('jam');
    expect(given()).toEqual({ user: alice, band });
    await raise('onleave');
    expect(shown()).toBe('bands');
    expect(given().user).toEqual(alice);
  });

  it('signing out returns to login and touches no stored key', async () => {
    const stored = {
      ruvane_setup_dismissed: 'true',
      ruvane_stereo: 'true',
      ruvane_asio_driver: 'JACK (default)',
      ruvane_setup_audio: 'true',
    };
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    render(App);
    await raise('onlogin', alice);
    await raise('onlogout');
    expect(shown()).toBe('login');
    expect({ ...localStorage }).toEqual(stored);
  });

  it('"Run setup again" opens the wizard with the member and rerun; closing it returns to bands', async () => {
    localStorage.setItem('ruvane_setup_dismissed', 'true');
    render(App);
    await raise('onlogin', alice);
    await raise('onsetup');
    expect(shown()).toBe('setup');
    expect(given()).toEqual({ initialUser: alice, rerun: true });
    await raise('ondismiss', undefined);
    expect(shown()).toBe('bands');
    expect(given().user).toEqual(alice);
  });

  it('rerun is cleared once the wizard ends', async () => {
    localStorage.setItem('ruvane_setup_dismissed', 'true');
    render(App);
    await raise('onlogin', alice);
    await raise('onsetup');
    await raise('oncomplete', alice);
    await raise('onlogout');
    localStorage.removeItem('ruvane_setup_dismissed');
    await raise('onlogin', { email: 'carol@example.com' });
    expect(given()).toEqual({ initialUser: { email: 'carol@example.com' }, rerun: false });
  });
});
