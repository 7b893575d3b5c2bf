// The signaling server's rules for what members send: one JSON object per
// text frame, JoinSession or Offer, every field of the right type; the
// limits that keep one member from stopping or stalling the others; and the
// texts of the Error messages that answer anything else.

import { isIPv4, isIPv6 } from 'node:net';

export const MAX_TEXT_LENGTH = 256;
export const MAX_FRAME_BYTES = 64 * 1024;
export const MAX_SESSION_MEMBERS = 16;
export const MAX_UNSENT_BYTES = 1024 * 1024;

export const serverErrors = {
  sessionFull: `This band's session is full: it has ${MAX_SESSION_MEMBERS} members already`,
  serverFull: 'The signaling server is full. Try again later.',
  clientFull: (limit) => `This address has ${limit} connections to the signaling server already. Close one and try again.`,
  notJoinedInTime: (seconds) => `No JoinSession within ${seconds} s: the connection is closed`,
  notJoined: 'Join a session first',
  binary: 'Invalid message: messages are JSON text frames',
  failed: 'The server could not handle this message',
};

export const readErrors = {
  notJson: 'Invalid message',
  unsupported: 'Unsupported message: this server reads JoinSession and Offer only',
  text: (type, key) => `Invalid ${type}: ${key} must be a string`,
  longText: (type, key) => `Invalid ${type}: ${key} has more than ${MAX_TEXT_LENGTH} characters`,
  peerId: 'Invalid Offer: peer_id must be a whole number from 0',
  endpoint: 'Invalid Offer: endpoint must be an address and port, such as 192.168.1.20:50000 or [fe80::1%2]:50000',
};

/** An IP address, a colon and a port, as the members' programs write and read them. */
export function isSocketAddress(text) {
  if (typeof text !== 'string') return false;
  const match = /^(?:(\d+\.\d+\.\d+\.\d+)|\[([0-9A-Fa-f:.]+)(?:%(\d+))?\]):(\d{1,5})$/.exec(text);
  if (!match) return false;
  const [, v4, v6, , port] = match;
  if (Number(port) > 65535) return false;
  return v4 !== undefined ? isIPv4(v4) : isIPv6(v6);
}

function readText(message, type, key) {
  const value = message[key];
  if (typeof value !== 'string') return { error: readErrors.text(type, key) };
  if (value.length > MAX_TEXT_LENGTH) return { error: readErrors.longText(type, key) };
  return { value };
}

/**
 * Reads one text frame.
 * @returns {{message: {type: 'JoinSession', bandId: string, memberId: string, displayName: string}
 *                   | {type: 'Offer', endpoint: string}} | {error: string}}
 */
export function readClientMessage(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return { error: readErrors.notJson };
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return { error: readErrors.notJson };

  if (message.type === 'JoinSession') {
    const fields = {};
    for (const [key, name] of [['band_id', 'bandId'], ['member_id', 'memberId'], ['display_name', 'displayName']]) {
      const read = readText(message, 'JoinSession', key);
      if (read.error) return read;
      fields[name] = read.value;
    }
    return { message: { type: 'JoinSession', ...fields } };
  }
  if (message.type === 'Offer') {
    if (!Number.isInteger(message.peer_id) || message.peer_id < 0) return { error: readErrors.peerId };
    if (!isSocketAddress(message.endpoint)) return { error: readErrors.endpoint };
    return { message: { type: 'Offer', endpoint: message.endpoint } };
  }
  return { error: readErrors.unsupported };
}
