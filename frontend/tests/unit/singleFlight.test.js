import { describe, expect, it } from 'vitest';
import { singleFlight } from '../../src/lib/singleFlight.js';
import { deferred } from './support/commands.js';

describe('singleFlight', () => {
  it('runs the task again only after its last call has settled, whichever way', async () => {
    for (const settleWith of ['resolve', 'reject']) {
      const replies = [deferred(), deferred()];
      let runs = 0;
      const poll = singleFlight(() => replies[runs++].promise);

      const first = poll();
      expect(poll()).toBe(first);
      await Promise.resolve();
      expect(runs).toBe(1);

      replies[0][settleWith](new Error('no answer'));
      await first.catch(() => {});
      poll();
      await Promise.resolve();
      expect(runs).toBe(2);
    }
  });
});
