// Counts events (a wrong code, a code given out) per key within a sliding
// time window, so that a key past its limit can be told to wait.
//
// Memory stays bounded: at most `limit` times per key, and keys in two maps
// of their own size. Keys under their limit (at most `maxKeys`) make room
// for new ones by letting go of the one counted least recently. Keys at
// their limit, the ones being told to wait, are held apart (at most
// `maxHeldKeys`), so no number of fresh keys can push one of them out and
// free it. Should more keys than that be held at once, the held key whose
// wait ends soonest is let go first: it is the one that gains least by it.

/**
 * @param {{limit: number, windowMs: number, now?: () => number, maxKeys?: number, maxHeldKeys?: number}} options
 */
export function createAttemptLimiter({ limit, windowMs, now = Date.now, maxKeys = 10_000, maxHeldKeys = 10_000 }) {
  // key -> event times within the window, oldest first. Both maps keep their
  // keys in the order they came in: `counting` by the last event, so its
  // first key is the one counted least recently.
  const counting = new Map(); // fewer than `limit` events
  const held = new Map(); // `limit` events: told to wait until the first of them leaves the window

  const waitOf = (list) => (list.length >= limit ? list[list.length - limit] + windowMs - now() : 0);

  function dropOld(list) {
    const from = now() - windowMs;
    while (list.length > 0 && list[0] <= from) list.shift();
    return list;
  }

  // Puts the key, with its times, last into the map it belongs to now.
  function file(key, list) {
    counting.delete(key);
    held.delete(key);
    if (list.length === 0) return;
    if (list.length < limit) {
      counting.set(key, list);
      if (counting.size > maxKeys) counting.delete(counting.keys().next().value);
      return;
    }
    held.set(key, list);
    if (held.size > maxHeldKeys) makeRoomToHold();
  }

  // Held keys whose wait is over go back to counting; if none has, the one
  // whose wait ends soonest, the one just held among them, is let go.
  function makeRoomToHold() {
    let soonest;
    let soonestWait = Infinity;
    for (const [key, list] of held) {
      const wait = waitOf(dropOld(list));
      if (wait <= 0) {
        file(key, list);
      } else if (wait < soonestWait) {
        soonest = key;
        soonestWait = wait;
      }
    }
    if (held.size > maxHeldKeys) held.delete(soonest);
  }

  // The key's times within the window, after moving it to the map it now
  // belongs to if some have left the window.
  function recent(key) {
    const list = counting.get(key) ?? held.get(key);
    if (!list) return [];
    const before = list.length;
    dropOld(list);
    if (list.length === 0) file(key, list);
    else if (before >= limit && list.length < limit) file(key, list);
    return list;
  }

  return {
    /** Milliseconds until every one of the keys is under its limit again; 0 when all are now. */
    waitFor(...keys) {
      let wait = 0;
      for (const key of keys) wait = Math.max(wait, waitOf(recent(key)));
      return wait;
    },

    /** Counts one event for each of the keys. */
    count(...keys) {
      for (const key of keys) {
        const list = recent(key);
        list.push(now());
        if (list.length > limit) list.splice(0, list.length - limit);
        file(key, list);
      }
    },

    /** How many keys are remembered, under their limit and held; for tests. */
    sizes: () => ({ counting: counting.size, held: held.size }),
  };
}
