import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { singleFlight } from '../../src/lib/singleFlight.js';
import { deferred } from './support/commands.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('singleFlight', () => {
  it('runs the task again only after its last call has settled, whichever way', async () => {
    for (const settleWith of ['resolve', 'reject']) {
      const replies = [deferred(), deferred()];
      let runs = 0;
      const poll = singleFlight(() => replies[runs++].promise);

      poll();
      poll();
      expect(runs).toBe(1);

      replies[0][settleWith](new Error('no answer'));
      await vi.advanceTimersByTimeAsync(0);
      poll();
      expect(runs).toBe(2);
    }
  });

  it('asks again once a call has gone unanswered for the time limit, and a late answer frees nobody else', async () => {
    const replies = [deferred(), deferred(), deferred()];
    let runs = 0;
    const poll = singleFlight(() => replies[runs++].promise, { giveUpAfterMs: 2000 });

    poll();
    await vi.advanceTimersByTimeAsync(1999);
    poll();
    expect(runs).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    poll();
    expect(runs).toBe(2);

    replies[0].resolve('late');
    await vi.advanceTimersByTimeAsync(0);
    poll();
    expect(runs).toBe(2); // the second call still holds the poll
    replies[1].resolve('in time');
    await vi.advanceTimersByTimeAsync(0);
    poll();
    expect(runs).toBe(3);
  });
});
