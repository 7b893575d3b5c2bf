import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { deferred } from './support/commands.js';
import { jamBackend, quietNetStats, session } from './support/jamBackend.js';
import { openJam, settle, useJamClock } from './support/jamScreen.js';

// Own addresses 192.168.1.20 and 10.0.0.3 (the scripted STUN reply), so
// bob's endpoints rank as: own /24, other private, public.
const bobEndpoints = ['203.0.113.5:40000', '172.20.0.7:40001', '192.168.1.33:40002'];
const ranked = ['192.168.1.33:40002', '172.20.0.7:40001', '203.0.113.5:40000'];
const withCandidates = (...candidates) => () =>
  session({
    members: candidates.map((c) => ({ peer_id: c.peer_id, display_name: c.display_name, endpoint: null })),
    candidates,
  });
const bob = { peer_id: 2, display_name: 'bob', endpoints: bobEndpoints };
const silentCarol = { peer_id: 4, display_name: 'carol', endpoints: [] };

/** Records every connect_discovered_peer with the moment it was made. */
function attempts(backend, reply = () => null) {
  const made = [];
  backend.handlers.connect_discovered_peer = (args) => {
    made.push({ endpoint: args.peerEndpoint, at: Date.now() });
    return reply(args, made.length);
  };
  return made;
}

/** A packet count that grows by `step` on every net_status reply while `flowing()`. */
function packetCounter(flowing = () => true, step = 30) {
  let received = 0;
  return () => {
    if (flowing()) received += step;
    return quietNetStats({ connected: true, packets_received: received });
  };
}

const statusText = () => screen.getByRole('status').textContent;
const gaps = (made) => made.slice(1).map((a, i) => a.at - made[i].at);

useJamClock();

describe('automatic connection', () => {
  it('rotates through the ranked endpoints while no packet arrives, each try more than 4 s after the one before', async () => {
    const backend = jamBackend({ signaling_status: withCandidates(silentCarol, bob) });
    const made = attempts(backend);
    await openJam(backend);
    await settle(50);
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0]]);
    expect(screen.getByRole('textbox')).toHaveValue(ranked[0]);
    expect(statusText()).toBe(`Contacting ${ranked[0]}...`);

    await settle(17000);
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0], ranked[1], ranked[2], ranked[0], ranked[1]]);
    for (const gap of gaps(made)) {
      expect(gap).toBeGreaterThan(4000);
      expect(gap).toBeLessThanOrEqual(4100);
    }
  });

  it('repeats a failed first attempt at the same endpoint until one succeeds', async () => {
    const backend = jamBackend({ signaling_status: withCandidates(bob) });
    const failure = 'UDP hole punch failed: Network is unreachable (os error 101)';
    const made = attempts(backend, (_, n) => {
      if (n <= 2) throw new Error(failure);
      return null;
    });
    await openJam(backend);
    await settle(50);
    expect(screen.getByRole('status')).toHaveClass('warn');
    await settle(100);
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0], ranked[0], ranked[0]]);
    expect(screen.getByRole('status')).not.toHaveClass('warn');
    expect(statusText()).toBe(`Contacting ${ranked[0]}...`);
  });

  it('shows a failed attempt as the reason while nothing else is known', async () => {
    const backend = jamBackend({
      signaling_status: () => ({ ...withCandidates(bob)(), connected: false }),
      connect_discovered_peer: () => {
        throw new Error('Automatic connection socket is not prepared');
      },
    });
    await openJam(backend);
    await settle(50);
    expect(statusText()).toBe('Automatic connection unavailable: Automatic connection socket is not prepared');
  });

  it('keeps one attempt in flight at a time', async () => {
    const punch = deferred();
    const backend = jamBackend({ signaling_status: withCandidates(bob) });
    const made = attempts(backend, () => punch.promise);
    await openJam(backend);
    await settle(10000);
    expect(made).toHaveLength(1);
    punch.resolve(null);
    await settle(50);
    // The attempt began long ago: the next poll moves on at once.
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0], ranked[1]]);
  });

  it('makes no further attempt while packets keep arriving', async () => {
    const backend = jamBackend({ signaling_status: withCandidates(bob), net_status: packetCounter() });
    const made = attempts(backend);
    await openJam(backend);
    await settle(20000);
    // Nothing has arrived before the first poll: one attempt, then the stream flows.
    expect(made).toHaveLength(1);
    expect(statusText()).toBe(`Connected automatically to ${ranked[0]}`);
  });

  it('makes no attempt after a connection by hand', async () => {
    let candidates = [];
    const backend = jamBackend({ signaling_status: () => session({ candidates }) });
    const made = attempts(backend);
    await openJam(backend);
    await fireEvent.input(screen.getByRole('textbox'), { target: { value: '192.168.1.50' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    candidates = [bob];
    await settle(10000);
    await fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await settle(10000);
    expect(made).toEqual([]);
  });

  it('after Disconnect of an automatic connection, tries again at once where it stood', async () => {
    const backend = jamBackend({ signaling_status: withCandidates(bob) });
    const made = attempts(backend);
    await openJam(backend);
    await settle(4100);
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0], ranked[1]]);
    await fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await settle(50);
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0], ranked[1], ranked[1]]);
  });

  it('waits for a candidate with endpoints', async () => {
    let candidates = [silentCarol];
    const backend = jamBackend({ signaling_status: () => session({ candidates }) });
    const made = attempts(backend);
    await openJam(backend);
    await settle(3000);
    expect(made).toEqual([]);
    candidates = [silentCarol, { ...bob, endpoints: ['203.0.113.5:40000'] }];
    await settle(50);
    expect(made.map((a) => a.endpoint)).toEqual(['203.0.113.5:40000']);
  });
});

describe('a stream that stops is looked for again', () => {
  it('moves on to the bandmate\'s new endpoints once packets stop growing for more than 4 s', async () => {
    let flowing = true;
    let view = withCandidates(bob);
    const backend = jamBackend({ signaling_status: () => view(), net_status: packetCounter(() => flowing) });
    const made = attempts(backend);
    await openJam(backend);
    await settle(5000);
    expect(made).toHaveLength(1);

    // Bob's program restarts: his stream stops, his old entry leaves the
    // session and comes back with a new socket.
    flowing = false;
    const stoppedAt = Date.now();
    const newBob = { peer_id: 5, display_name: 'bob', endpoints: ['203.0.113.5:51000', '192.168.1.33:51001'] };
    view = withCandidates(newBob);
    await settle(3900);
    expect(made).toHaveLength(1);
    await settle(300);
    expect(made).toHaveLength(2);
    expect(made[1].at - stoppedAt).toBeGreaterThan(4000);
    // The rotation goes on from where it stood: the second of the new ranked list.
    expect(made[1].endpoint).toBe('203.0.113.5:51000');

    // His stream comes back: nothing more is tried.
    flowing = true;
    await settle(10000);
    expect(made).toHaveLength(2);
  });

  it('tries on entry even though the back end still counts the last jam\'s packets', async () => {
    let candidates = [];
    const backend = jamBackend({
      signaling_status: () => session({ candidates }),
      net_status: () => quietNetStats({ connected: false, packets_received: 5200 }),
    });
    const made = attempts(backend);
    await openJam(backend);
    await settle(200);
    candidates = [bob];
    await settle(50);
    expect(made.map((a) => a.endpoint)).toEqual([ranked[0]]);
    expect(statusText()).toBe(`Contacting ${ranked[0]}...`);
  });
});
