// Which screen the page shows, and how the screens' events move between
// them. Pure: storage is passed in as a reader of flags and texts.
import { EMAIL, SETUP_COMPLETE, SETUP_DISMISSED, accountSetupKey } from './storage.js';

/** @typedef {'setup'|'login'|'bands'|'jam'} Screen */
/** @typedef {{email: string}} User */
/** @typedef {{screen: Screen, user: User|null, band: object|null, rerun: boolean}} FlowState */

/**
 * The state when the page loads. A member is remembered, setup was finished
 * or setup was put off: sign in. Otherwise the wizard opens.
 * @param {(key: string) => string|null} read
 * @returns {FlowState}
 */
export function initialState(read) {
  const known =
    read(SETUP_COMPLETE) === 'true' || read(SETUP_DISMISSED) === 'true' || Boolean(read(EMAIL));
  return { screen: known ? 'login' : 'setup', user: null, band: null, rerun: false };
}

/** The wizard was finished or put off, with the member it signed in, if any. */
export function setupEnded(state, user) {
  const nextUser = user ?? state.user;
  return { ...state, user: nextUser, rerun: false, screen: nextUser ? 'bands' : 'login' };
}

/** A member signed in: the wizard once per member, unless setup was put off. */
export function signedIn(state, user, read) {
  const skipSetup =
    read(SETUP_DISMISSED) === 'true' || read(accountSetupKey(user.email)) === 'true';
  return { ...state, user, screen: skipSetup ? 'bands' : 'setup' };
}

export const jamJoined = (state, band) => ({ ...state, band, screen: 'jam' });
export const signedOut = (state) => ({ ...state, user: null, screen: 'login' });
export const setupRequested = (state) => ({ ...state, rerun: true, screen: 'setup' });
export const jamLeft = (state) => ({ ...state, band: null, screen: 'bands' });
