import { describe, it, expect } from 'vitest';
import {
  streamItems,
  streamPanelShown,
  endpointLines,
  toggleLabel,
  latencyReadout,
  bufferReadout,
  tileLatency,
} from '../../src/jam/panels/diagnostics.js';
import { streamingNetStats } from './support/jamBackend.js';

const labels = (items) => items.map((i) => i.label);
const shown = (items) => Object.fromEntries(items.map((i) => [i.label, i.value]));
const errors = (items) => items.filter((i) => i.error).map((i) => i.label);

describe('stream panel items', () => {
  it('a quiet connected stream shows the plain items in order, none red', () => {
    const items = streamItems(streamingNetStats());
    expect(labels(items)).toEqual([
      'TX:', 'RX:', 'SndBuf:', 'RcvBuf:', 'SR:', 'MaxGap:', 'SendGap:', 'LoopGap:', 'SendCall:', 'Rebuffer:', 'ASIOGap:',
    ]);
    expect(shown(items)).toEqual({
      'TX:': '120', 'RX:': '118', 'SndBuf:': '64', 'RcvBuf:': '512', 'SR:': '48000',
      'MaxGap:': '7ms', 'SendGap:': '3ms', 'LoopGap:': '2ms', 'SendCall:': '1ms', 'Rebuffer:': '4ms', 'ASIOGap:': '6ms',
    });
    expect(errors(items)).toEqual([]);
  });

  it('every item at once keeps the table order, error items red', () => {
    const items = streamItems(
      streamingNetStats({
        send_errors: 2, last_send_error_code: 101, recv_errors: 3, recv_error: 'socket closed',
        stray_packets: 4, last_stray_src: '10.0.0.9:5000', asio_driver: 'Virtual', skipped: 5,
        underruns: 6, underrun_samples: 300, sequence_gaps: 7, late_packets: 8, dropped_samples: 9,
      }),
    );
    expect(labels(items)).toEqual([
      'TX:', 'RX:', 'TX err:', 'TX code:', 'RX err:', 'Recv:', 'SndBuf:', 'RcvBuf:', 'SR:', 'Stray:', 'Driver:',
      'Skip:', 'Underrun:', 'SeqGap:', 'Late:', 'MaxGap:', 'SendGap:', 'LoopGap:', 'SendCall:', 'Rebuffer:',
      'ASIOGap:', 'Overflow:',
    ]);
    expect(errors(items)).toEqual([
      'TX err:', 'TX code:', 'RX err:', 'Recv:', 'Stray:', 'Skip:', 'Underrun:', 'SeqGap:', 'Late:', 'Overflow:',
    ]);
    const v = shown(items);
    expect(v['TX code:']).toBe('101');
    expect(v['Recv:']).toBe('socket closed');
    expect(v['Stray:']).toBe('4 from 10.0.0.9:5000');
    expect(v['Driver:']).toBe('Virtual');
    expect(v['Overflow:']).toBe('9');
    expect(items.find((i) => i.label === 'Stray:').title).toBe('Last from 10.0.0.9:5000');
    expect(items.find((i) => i.label === 'Underrun:').title).toBe('300 missing samples');
  });

  it.each([
    ['a send error without a code reads unknown', { send_errors: 1, last_send_error_code: 0 }, 'TX code:', 'unknown'],
    ['a dead receiver while connected', { recv_alive: false }, 'Recv:', 'dead'],
    ['a receive error text wins over dead', { recv_alive: false, recv_error: 'gone' }, 'Recv:', 'gone'],
    ['a missing maximum reads 0', { max_rebuffer_ms: undefined }, 'Rebuffer:', '0ms'],
  ])('%s', (_, over, label, value) => {
    const items = streamItems(streamingNetStats(over));
    expect(items.filter((i) => i.label === label).map((i) => i.value)).toEqual([value]);
  });

  it('without a session only the counters and error counts show (connecting, nothing open yet)', () => {
    const items = streamItems(
      streamingNetStats({ connected: false, recv_alive: false, send_errors: 1, last_send_error_code: 13, stray_packets: 3, skipped: 2 }),
    );
    expect(labels(items)).toEqual(['TX:', 'RX:', 'TX err:', 'TX code:']);
  });

  it('reads the initial net status, whose maxima are absent', () => {
    const initial = {
      packets_sent: 0, packets_received: 0, send_errors: 0, connected: false,
      asio_ok: false, asio_error: null, recv_alive: false, recv_error: null,
    };
    expect(shown(streamItems(initial))).toEqual({ 'TX:': '0', 'RX:': '0' });
  });
});

describe('what shows when', () => {
  it.each([
    [false, { connected: false }, false],
    [true, { connected: false }, true],
    [false, { connected: true }, true],
  ])('connecting %s, %o → stream panel %s', (connecting, net, expected) => {
    expect(streamPanelShown(connecting, net)).toBe(expected);
  });

  it('endpoint lines once the public endpoint is known', () => {
    const stun = { public_ip: '203.0.113.5', public_port: 40000, local_ip: '192.168.1.20', local_port: 50123 };
    expect(endpointLines('', stun)).toBeNull();
    expect(endpointLines('203.0.113.5:40000', stun)).toEqual([
      'Audio endpoint: 203.0.113.5:40000',
      'LAN endpoint: 192.168.1.20:50123',
    ]);
  });

  it.each([
    [true, 'Hide diagnostics'],
    [false, 'Show diagnostics'],
  ])('toggle shown %s reads %s', (s, label) => expect(toggleLabel(s)).toBe(label));

  it.each([
    ['—', '— ms'],
    ['10.7', '10.7 ms'],
  ])('latency readout of %s', (text, expected) => expect(latencyReadout(text)).toBe(expected));

  it.each([
    [0, null],
    [256, '256 smp'],
  ])('buffer readout of %s', (size, expected) => expect(bufferReadout(size)).toBe(expected));

  it('tile latency', () => expect(tileLatency(12)).toBe('12ms'));
});
