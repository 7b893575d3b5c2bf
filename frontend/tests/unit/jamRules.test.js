import { describe, expect, it } from 'vitest';
import {
  bandmateTiles,
  initialNetStats,
  initialSignalingStatus,
  meterColor,
  peerAddress,
  statusLine,
} from '../../src/jam/rules.js';

describe('meterColor', () => {
  it.each([
    [0, '#68d391'],
    [0.5, '#68d391'],
    [0.5001, '#ecc94b'],
    [0.8, '#ecc94b'],
    [0.8001, '#e53e3e'],
    [1.2, '#e53e3e'],
  ])('%s → %s', (level, colour) => {
    expect(meterColor(level)).toBe(colour);
  });
});

describe('peerAddress', () => {
  it.each([
    ['192.168.1.50', '192.168.1.50:30000'],
    ['192.168.1.50:55336', '192.168.1.50:55336'],
    ['[fd00::1]:5000', '[fd00::1]:5000'],
  ])('%s → %s', (typed, sent) => {
    expect(peerAddress(typed)).toBe(sent);
  });
});

describe('statusLine', () => {
  const base = {
    netStats: initialNetStats(),
    manualConnect: false,
    connecting: false,
    peerText: '',
    signalingStatus: initialSignalingStatus(),
    localError: null,
  };
  const receiving = { ...initialNetStats(), packets_received: 12, connected: true };
  const joined = (members = []) => ({ ...initialSignalingStatus(), connected: true, members });
  const member = (id) => ({ peer_id: id, display_name: `m${id}`, endpoint: null });

  it.each([
    {
      name: 'packets over an automatic connection',
      given: { netStats: receiving, connecting: true, peerText: '10.0.0.7:40001', signalingStatus: joined() },
      text: 'Connected automatically to 10.0.0.7:40001',
      warn: false,
    },
    {
      name: 'packets over a connection by hand',
      given: { netStats: receiving, connecting: true, manualConnect: true, peerText: '192.168.1.50' },
      text: 'Connected to 192.168.1.50',
      warn: false,
    },
    {
      name: 'counts of a session that is no longer open do not read as connected',
      given: { netStats: { ...receiving, connected: false }, signalingStatus: joined([member(2)]) },
      text: 'Live session · 2 online',
      warn: false,
    },
    {
      name: 'connecting without packets',
      given: { connecting: true, peerText: '10.0.0.7:40001', signalingStatus: joined() },
      text: 'Contacting 10.0.0.7:40001...',
      warn: false,
    },
    {
      name: 'joined and alone',
      given: { signalingStatus: joined() },
      text: 'Live session · 1 online',
      warn: false,
    },
    {
      name: 'joined with two bandmates',
      given: { signalingStatus: joined([member(2), member(3)]) },
      text: 'Live session · 3 online',
      warn: false,
    },
    {
      name: 'a local error with a joined session keeps the session text, in yellow',
      given: { signalingStatus: joined(), localError: 'UDP hole punch failed: x' },
      text: 'Live session · 1 online',
      warn: true,
    },
    {
      name: 'a signaling error is shown before the local error',
      given: { signalingStatus: { ...initialSignalingStatus(), error: 'Band not found' }, localError: 'other' },
      text: 'Automatic connection unavailable: Band not found',
      warn: true,
    },
    {
      name: 'the local error when signaling has none',
      given: { localError: 'STUN failed' },
      text: 'Automatic connection unavailable: STUN failed',
      warn: true,
    },
    {
      name: 'a signaling error while connecting turns the line yellow',
      given: { connecting: true, peerText: 'a:1', signalingStatus: { ...initialSignalingStatus(), error: 'E' } },
      text: 'Contacting a:1...',
      warn: true,
    },
    { name: 'nothing yet', given: {}, text: 'Finding band members...', warn: false },
  ])('$name', ({ given, text, warn }) => {
    expect(statusLine({ ...base, ...given })).toEqual({ text, warn });
  });
});

describe('bandmateTiles', () => {
  it('lists every other member in order, named before the at sign', () => {
    const draws = [0, 0.999, 0.5];
    const band = { members: ['ana@x.org', 'me@x.org', 'bo', 'cy@y@z'] };
    expect(bandmateTiles(band, 'me@x.org', () => draws.shift())).toEqual([
      { id: 1, name: 'ana', volume: 75, muted: false, latency: 5, self: false },
      { id: 2, name: 'bo', volume: 75, muted: false, latency: 19, self: false },
      { id: 3, name: 'cy', volume: 75, muted: false, latency: 12, self: false },
    ]);
  });

  it.each([
    ['no band', undefined, []],
    ['no members', {}, []],
    ['members as a text', { members: 'ana@x.org' }, []],
    ['members as an object', { members: { 0: 'ana@x.org', length: 1 } }, []],
    ['entries that are not texts', { members: [7, null, 'bo@x', { email: 'cy@x' }] }, ['bo']],
  ])('with %s gives tiles only for listed addresses', (_, band, names) => {
    expect(bandmateTiles(band, 'me@x.org', () => 0).map((t) => t.name)).toEqual(names);
  });
});
