// The jam screen under test: opened for alice in "The Loopbacks" against
// the scripted back end, on a fake clock.
//
//   useJamClock();
//   const { onleave } = await openJam(jamBackend());
//   await settle(50);   // one poll
import { afterEach, beforeEach, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import JamScreen from '../../../src/screens/JamScreen.svelte';
import { alice, band } from './jamBackend.js';

/** Moves the fake clock on by `ms` and lets every reply that came due arrive. */
export const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

/** A fake clock in every test of the file; the screen's logged errors stay off the output. */
export function useJamClock() {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

/** Opens the screen once `backend` is scripted, and lets its start sequence run. */
export async function openJam(backend, props = {}) {
  const onleave = vi.fn();
  const view = render(JamScreen, { props: { user: alice, band, onleave, ...props } });
  await settle();
  return { ...view, onleave, backend };
}
