// The jam screen's plain rules: the status line, the meter colour, the
// address typed for a connection by hand, the bandmates' tiles, and the
// fixed texts of the channel and buffer buttons.

/** The net status before the first reply of net_status. */
export const initialNetStats = () => ({
  packets_sent: 0,
  packets_received: 0,
  send_errors: 0,
  connected: false,
  asio_ok: false,
  asio_error: null,
  recv_alive: false,
  recv_error: null,
});

/** The signaling session as seen before joining it. */
export const initialSignalingStatus = () => ({
  connected: false,
  peer_id: null,
  members: [],
  candidates: [],
  error: null,
});

/** The member's own tile as the screen opens. */
export const ownTile = () => ({ id: 0, name: 'You', volume: 80, muted: false, latency: 0, self: true });

/** The name shown for an e-mail address: the part before its first at sign. */
export const displayName = (email) => String(email).split('@')[0];

/**
 * Placeholder tiles for the bandmates: every listed member but ourselves,
 * in list order, each with a latency drawn once from 5 to 19 ms. Members
 * that are not a list of addresses give no tiles rather than an error.
 * @param {{members?: string[]}} band
 * @param {string} ownEmail
 * @param {() => number} random a source like Math.random
 */
export function bandmateTiles(band, ownEmail, random = Math.random) {
  const members = Array.isArray(band?.members) ? band.members : [];
  return members
    .filter((member) => typeof member === 'string' && member !== ownEmail)
    .map((member, i) => ({
      id: i + 1,
      name: displayName(member),
      volume: 75,
      muted: false,
      latency: 5 + Math.floor(random() * 15),
      self: false,
    }));
}

/** Red above 0.8, yellow above 0.5, green otherwise. */
export function meterColor(level) {
  if (level > 0.8) return '#e53e3e';
  if (level > 0.5) return '#ecc94b';
  return '#68d391';
}

/** The address connect_peer gets for a typed peer text: port 30000 unless one is given. */
export const peerAddress = (text) => (text.includes(':') ? text : `${text}:30000`);

/**
 * The status line under the header.
 *
 * Received packets only count while a session is open: after Disconnect,
 * or on a new visit to the screen, the back end still reports the last
 * session's counts, and those must not read as a live connection.
 *
 * @returns {{text: string, warn: boolean}} warn: drawn yellow
 */
export function statusLine({ netStats, manualConnect, connecting, peerText, signalingStatus, localError }) {
  const warn = Boolean(signalingStatus.error) || Boolean(localError);
  let text;
  if (netStats.packets_received > 0 && netStats.connected) {
    text = manualConnect ? `Connected to ${peerText}` : `Connected automatically to ${peerText}`;
  } else if (connecting) {
    text = `Contacting ${peerText}...`;
  } else if (signalingStatus.connected) {
    text = `Live session · ${signalingStatus.members.length + 1} online`;
  } else if (warn) {
    text = `Automatic connection unavailable: ${signalingStatus.error || localError}`;
  } else {
    text = 'Finding band members...';
  }
  return { text, warn };
}

const paragraphs = (...texts) => texts.join('\n\n');

export const channelModes = [
  {
    label: 'Mono',
    stereo: false,
    tooltip: paragraphs(
      'Mono: channel 1 and channel 2 are averaged into a single track before sending.',
      'Uses half the bandwidth (about 172 KB/s) and is the safest choice on a weak connection.',
      'Best for one instrument at a time: guitar, bass, vocals.',
    ),
  },
  {
    label: 'Stereo',
    stereo: true,
    tooltip: paragraphs(
      'Stereo: channel 1 and channel 2 are sent separately, so your left and right sides are preserved.',
      'Doubles the bandwidth (about 344 KB/s) and is more likely to crackle on a weak connection.',
      'Best for keyboards, drum machines and stereo effects. If only one input is connected, it is copied to both sides.',
    ),
  },
];

export const bufferModes = [
  { label: 'Ultra Low', mode: 'ultra_low_latency', tooltip: '~5ms network buffer — lowest latency, requires a very stable LAN' },
  { label: 'Low Latency', mode: 'low_latency', tooltip: '~12ms buffer — best for LAN, may crackle' },
  { label: 'Balanced', mode: 'balanced', tooltip: '~17ms buffer — good balance of latency and stability' },
  { label: 'Stable', mode: 'stable', tooltip: '~23ms buffer — use if audio crackles on other modes' },
];
