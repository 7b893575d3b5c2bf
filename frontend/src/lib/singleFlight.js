// A poll that is never sent again while its last request is unanswered.
// The screens poll the back end on a fixed tick; when the back end answers
// slower than the tick (a busy machine), unguarded ticks would pile request
// upon request, every reply would come later than the last, and a command
// such as leaving a jam would wait behind the whole queue. Guarded, a slow
// back end just means fewer polls.

/**
 * Wraps `task` (a function returning a promise): a call while the previous
 * call's promise is still pending does nothing and returns that promise.
 * @template T
 * @param {() => Promise<T>} task
 * @returns {() => Promise<T>}
 */
export function singleFlight(task) {
  let pending = null;
  return () => {
    if (pending) return pending;
    const settle = () => {
      pending = null;
    };
    // Called at once (an async wrapper runs it up to its first wait), so
    // guarded calls go out in the order they are made.
    pending = (async () => task())().finally(settle);
    return pending;
  };
}
