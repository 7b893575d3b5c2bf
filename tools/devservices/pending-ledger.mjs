// Who holds the connections that have not finished their upgrade, and which
// one gives way when a new one comes and a bound is reached.
//
// A connection is held by a client inside a site: an IPv4 client is a site
// of its own, an IPv6 client (a /64) lies inside its /48. The bounds: at
// most `maxPerClient` per client, `maxPerSite` per site and `maxInAll` in
// all, never more at any moment.
//
// A new connection takes the place of an older one rather than be turned
// away when its holder holds fewer than another: holding many connections
// open buys no more room than holding a few, and a member opening its one
// connection gets in however many others hold theirs.
// - Past its own client's bound it is turned away.
// - At its site's bound, the client in that site holding the most, when it
//   holds more than the newcomer's client, gives up its oldest connection.
// - At the bound in all, the site holding the most, when it holds more
//   than the newcomer's site, gives up the oldest connection of its client
//   holding the most; else the newcomer's own site gives way as above.
// Ties go to the holder with the oldest connection.
//
// An unbounded holder (the proxy on this machine, which carries many
// clients) is held by the bound in all only. At that bound, when no one
// else holds more, its new connection takes the place of its own oldest:
// a proxy sends a request's headers as soon as it has connected, so its
// connection that has waited longest without them is the one least likely
// to carry a member.
//
// Finding who holds the most looks at every site holding a connection, at
// most `maxInAll` of them (64 by default), and only at a bound.

/**
 * @param {{maxInAll: number, maxPerSite: number, maxPerClient: number}} bounds
 */
export function createPendingLedger({ maxInAll, maxPerSite, maxPerClient }) {
  // A group of connections, oldest first, with the groups inside it by key:
  // all -> sites -> clients.
  const newGroup = (key) => ({ key, connections: new Set(), parts: new Map() });
  const all = newGroup(null);
  const places = new Map(); // connection -> {site, client, order}: its groups, and when it came
  let nextOrder = 0;

  const held = (group) => group?.connections.size ?? 0;
  const oldest = (group) => group.connections.values().next().value;
  const comesFirst = (a, b) => places.get(oldest(a)).order < places.get(oldest(b)).order;

  // The part of `group` holding the most, other than the one keyed
  // `ownKey`, when it holds more than `ownHeld`; of equals, the one with
  // the oldest connection.
  function heavierPart(group, ownKey, ownHeld) {
    let heaviest = null;
    for (const [key, part] of group.parts) {
      if (key === ownKey || held(part) <= ownHeld) continue;
      if (heaviest === null || held(part) > held(heaviest) || (held(part) === held(heaviest) && comesFirst(part, heaviest))) {
        heaviest = part;
      }
    }
    return heaviest;
  }

  function partOf(group, key) {
    let part = group.parts.get(key);
    if (!part) group.parts.set(key, (part = newGroup(key)));
    return part;
  }

  /** Takes the connection out of the count; nothing happens for one not in it. */
  function release(connection) {
    const place = places.get(connection);
    if (!place) return;
    places.delete(connection);
    const { site, client } = place;
    for (const group of [all, site, client]) group.connections.delete(connection);
    if (held(client) === 0) site.parts.delete(client.key);
    if (held(site) === 0) all.parts.delete(site.key);
  }

  // Which connection gives way for a new one of this holder, by the rules
  // above; undefined when it is turned away. (null: no one needs to.)
  function makingRoom({ site: siteKey, client: clientKey, bounded }) {
    const site = all.parts.get(siteKey);
    const client = site?.parts.get(clientKey);
    if (bounded && held(client) >= maxPerClient) return undefined;
    const heavierInSite = () => site && heavierPart(site, clientKey, held(client));
    if (bounded && held(site) >= maxPerSite) {
      const other = heavierInSite();
      return other ? oldest(other) : undefined;
    }
    if (held(all) < maxInAll) return null;
    const otherSite = heavierPart(all, siteKey, held(site));
    if (otherSite) return oldest(heavierPart(otherSite, undefined, 0));
    const other = heavierInSite();
    if (other) return oldest(other);
    if (!bounded && client) return oldest(client);
    return undefined;
  }

  /**
   * Counts a new connection for its holder, or turns it away.
   * @param {object} connection  any object standing for the connection
   * @param {{site: unknown, client: unknown, bounded: boolean}} holder  its
   *   keys, and whether the bounds per site and client hold it
   * @returns {{admitted: boolean, givenUp: object | null}}  `givenUp`: the
   *   connection that made room for it, now out of the count, for the
   *   caller to close
   */
  function admit(connection, holder) {
    const givenUp = makingRoom(holder);
    if (givenUp === undefined) return { admitted: false, givenUp: null };
    if (givenUp !== null) release(givenUp);
    const site = partOf(all, holder.site);
    const client = partOf(site, holder.client);
    for (const group of [all, site, client]) group.connections.add(connection);
    places.set(connection, { site, client, order: nextOrder++ });
    return { admitted: true, givenUp };
  }

  return {
    admit,
    release,
    /** How many connections it counts. */
    get size() {
      return held(all);
    },
  };
}
