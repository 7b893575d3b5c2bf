// Rules of the bands screen's list and texts, kept apart from the markup.

const isText = (value) => typeof value === 'string';

/**
 * A reply that can stand in the list: an object whose id, name and invite
 * code are texts and whose members are a list of texts. Anything else would
 * draw a broken card or break the jam screen's tiles, so it is refused.
 */
export const isBand = (reply) =>
  reply !== null &&
  typeof reply === 'object' &&
  !Array.isArray(reply) &&
  isText(reply.id) &&
  isText(reply.name) &&
  isText(reply.inviteCode) &&
  Array.isArray(reply.members) &&
  reply.members.every(isText);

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
