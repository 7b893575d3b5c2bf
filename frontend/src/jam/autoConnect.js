// Finding the bandmate without an address typed by hand.
//
// start() prepares the automatic connection socket (its public endpoint
// comes from STUN) and joins the band's signaling session, offering the
// public and LAN endpoints. poll() runs on every tick of the jam screen:
// it reads the session view, takes the first bandmate with endpoints and
// asks the back end to connect to one of them, moving on to the next
// endpoint whenever more than ROTATION_MS pass without packets arriving.
//
// Only packets that arrive count as progress: when packets_received has
// grown since the previous poll the stream is alive and nothing is tried.
// A stream that stops (the bandmate's program restarted, or they left and
// came back with new endpoints) is therefore looked for again, instead of
// leaving a session that receives nothing until the member leaves too.
//
// The screen's state is reached through `view`, an object of getters and
// setters over the screen's fields: netStats, stunResult, connecting and
// manualConnect are read; signalingStatus, stunResult, publicEndpoint,
// peerText, connecting and localError are written.

import { rankEndpoints } from './endpoints.js';
import { displayName } from './rules.js';

export const ROTATION_MS = 4000;
// A session-view question unanswered this long no longer holds the next one back.
const STATUS_GIVE_UP_MS = 2000;

/** The first candidate with endpoints, its endpoints ranked; [] when none. */
export function rankedCandidateEndpoints(signalingStatus, stunResult) {
  const candidate = (signalingStatus?.candidates ?? []).find((c) => c.endpoints?.length > 0);
  return candidate ? rankEndpoints(candidate.endpoints, stunResult) : [];
}

/**
 * @param {object} view getters and setters over the jam screen's fields
 * @param {{invoke: (cmd: string, args?: object) => Promise<any>, now?: () => number}} deps
 */
export function createAutoConnect(view, { invoke, now = () => Date.now() }) {
  let stopped = false;
  let attemptIndex = 0;
  let lastProgressTime = 0;
  let connectInFlight = false;
  let statusAsk = { pending: false, at: 0 };
  let lastPacketsReceived = 0;

  /** Reserve the socket, learn its endpoints and join the band's session. */
  async function start({ band, user, signalUrl }) {
    view.localError = null;
    let stun;
    try {
      stun = await invoke('prepare_auto_connect');
    } catch (e) {
      if (!stopped) view.localError = `${e}`;
      return;
    }
    if (stopped) return;
    view.stunResult = stun;
    view.publicEndpoint = `${stun.public_ip}:${stun.public_port}`;
    const lanAddresses = stun.local_ips?.length ? stun.local_ips : [stun.local_ip];
    try {
      await invoke('connect_signaling', {
        signalUrl,
        bandId: band.id,
        memberId: user.email,
        displayName: displayName(user.email),
        publicEndpoint: view.publicEndpoint,
        localEndpoints: lanAddresses.map((address) => `${address}:${stun.local_port}`),
      });
    } catch (e) {
      if (!stopped) view.localError = `${e}`;
    }
  }

  /** One tick: refresh the session view and, when due, try an endpoint. */
  async function poll() {
    // The session view is asked for again only once it has answered, or
    // once the question has gone unanswered for the time limit.
    if (stopped || (statusAsk.pending && now() - statusAsk.at < STATUS_GIVE_UP_MS)) return;
    const ask = { pending: true, at: now() };
    statusAsk = ask;
    let status;
    try {
      status = await invoke('signaling_status');
    } catch {
      return;
    } finally {
      ask.pending = false;
    }
    if (stopped) return;
    view.signalingStatus = status;
    const ranked = rankedCandidateEndpoints(status, view.stunResult);

    const received = view.netStats?.packets_received ?? 0;
    const arriving = received > lastPacketsReceived;
    lastPacketsReceived = received;
    if (arriving) {
      lastProgressTime = now();
      return;
    }
    if (ranked.length === 0 || view.manualConnect || connectInFlight) return;

    const firstAttempt = !view.connecting;
    if (!firstAttempt && !(now() - lastProgressTime > ROTATION_MS)) return;
    if (!firstAttempt) attemptIndex = (attemptIndex + 1) % ranked.length;
    const endpoint = ranked[attemptIndex % ranked.length];

    connectInFlight = true;
    lastProgressTime = now();
    try {
      await invoke('connect_discovered_peer', { peerEndpoint: endpoint });
      if (!stopped) {
        view.peerText = endpoint;
        view.connecting = true;
        view.localError = null;
      }
    } catch (e) {
      if (!stopped) view.localError = `${e}`;
    } finally {
      connectInFlight = false;
    }
  }

  /** The screen is gone: nothing started after this touches it or the back end. */
  function stop() {
    stopped = true;
  }

  return { start, poll, stop };
}
