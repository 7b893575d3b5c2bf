// Rules of the bands screen's list and texts, kept apart from the markup.

/** A reply that can stand in the list: an object with an id. */
export const isBand = (reply) =>
  reply !== null && typeof reply === 'object' && !Array.isArray(reply) && typeof reply.id === 'string';

/** A list reply usable as the band list, or null when it cannot be one. */
export const bandListFrom = (reply) => (Array.isArray(reply) && reply.every(isBand) ? reply : null);

/**
 * The list after a join: a band already listed (same id) takes the reply's
 * members in place; another band is added at the end.
 */
export function withJoined(bands, joined) {
  const { alreadyMember, ...band } = joined;
  if (bands.some((b) => b.id === band.id)) {
    return bands.map((b) => (b.id === band.id ? { ...b, members: band.members } : b));
  }
  return [...bands, band];
}

/** "1 member", otherwise "{} members". */
export function memberCountText(band) {
  const n = Array.isArray(band.members) ? band.members.length : 0;
  return n === 1 ? '1 member' : `${n} members`;
}

/** The confirmation after a join. */
export const joinedText = (reply) => (reply.alreadyMember === true ? `You are already in ${reply.name}` : `Joined ${reply.name}!`);
