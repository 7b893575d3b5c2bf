// A poll that is not sent again while its last request is unanswered.
// The screens poll the back end on a fixed tick; when the back end answers
// slower than the tick (a busy machine), unguarded ticks would pile request
// upon request, every reply would come later than the last, and a command
// such as leaving a jam would wait behind the whole queue. Guarded, a slow
// back end just means fewer polls. A request that stays unanswered past
// `giveUpAfterMs` no longer holds the poll back: the next tick asks again
// (its late reply, if it ever comes, is still used by the task itself).

/**
 * Wraps `task` (a function returning a promise): a call while the previous
 * call is pending, and younger than `giveUpAfterMs`, does nothing.
 * @param {() => Promise<unknown>} task
 * @param {{ giveUpAfterMs?: number }} [options]
 * @returns {() => void}
 */
export function singleFlight(task, { giveUpAfterMs = 2000 } = {}) {
  let pending = null;
  return () => {
    if (pending) return;
    const call = {};
    pending = call;
    const release = () => {
      if (pending === call) pending = null;
      clearTimeout(timer);
    };
    const timer = setTimeout(release, giveUpAfterMs);
    // Called at once (an async wrapper runs it up to its first wait), so
    // guarded calls go out in the order they are made.
    (async () => task())().then(release, release);
  };
}
