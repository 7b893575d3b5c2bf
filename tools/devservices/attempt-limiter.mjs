// Counts events (a wrong code, a code given out) per key within a sliding
// time window, so that a key past its limit can be told to wait. Memory
// stays bounded: at most `limit` times per key, at most `maxKeys` keys (the
// oldest keys go first when there are more).

/**
 * @param {{limit: number, windowMs: number, now?: () => number, maxKeys?: number}} options
 */
export function createAttemptLimiter({ limit, windowMs, now = Date.now, maxKeys = 10_000 }) {
  const times = new Map(); // key -> event times within the window, oldest first

  function recent(key) {
    const list = times.get(key);
    if (!list) return [];
    const from = now() - windowMs;
    while (list.length > 0 && list[0] <= from) list.shift();
    if (list.length === 0) times.delete(key);
    return list;
  }

  function sweep() {
    for (const key of times.keys()) recent(key);
    for (const key of times.keys()) {
      if (times.size <= maxKeys) break;
      times.delete(key);
    }
  }

  return {
    /** Milliseconds until every one of the keys is under its limit again; 0 when all are now. */
    waitFor(...keys) {
      let wait = 0;
      for (const key of keys) {
        const list = recent(key);
        if (list.length >= limit) wait = Math.max(wait, list[list.length - limit] + windowMs - now());
      }
      return wait;
    },

    /** Counts one event for each of the keys. */
    count(...keys) {
      for (const key of keys) {
        const list = recent(key);
        list.push(now());
        if (list.length > limit) list.splice(0, list.length - limit);
        times.delete(key); // re-inserted last: the most recently used key is swept last
        times.set(key, list);
      }
      if (times.size > maxKeys) sweep();
    },
  };
}
