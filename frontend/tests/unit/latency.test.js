import { describe, it, expect } from 'vitest';
import {
  latencyVerdict,
  latencyAdvice,
  latencyButtonText,
  latencyButtonDisabled,
  latencyNote,
  followLatencyStatus,
  noLatencyTest,
  latencyResultLines,
} from '../../src/jam/panels/latency.js';
import { latencyStatus } from './support/jamBackend.js';

const status = latencyStatus;
const connected = { connected: true };
const idle = { connected: false };

describe('latencyVerdict', () => {
  it.each([
    [0, '🟢', 'Like being in the same room'],
    [9.99, '🟢', 'Like being in the same room'],
    [10, '🟡', 'Great for most genres'],
    [19.9, '🟡', 'Great for most genres'],
    [20, '🟠', 'Works for rock, blues, loose styles'],
    [29.99, '🟠', 'Works for rock, blues, loose styles'],
    [30, '🔴', 'Only ambient or experimental. Tight rhythms will drift'],
    [49.9, '🔴', 'Only ambient or experimental. Tight rhythms will drift'],
    [50, '⛔', 'Too high for real-time playing. Check your setup'],
    [1000, '⛔', 'Too high for real-time playing. Check your setup'],
  ])('%s ms → %s', (avg, icon, text) => {
    expect(latencyVerdict(avg)).toEqual({ icon, text });
  });
});

describe('latencyAdvice', () => {
  const wifi = 'Try a wired connection instead of WiFi.';
  const buffer = 'Lower the buffer size in your ASIO control panel.';
  const distance = 'Most of this is network distance to your bandmate.';
  it.each([
    ['19.9 ms needs nothing, however bad the rest', 19.9, { max_recv_gap_ms: 100 }, 1024, null],
    ['exactly 20 ms gets advice', 20, { max_recv_gap_ms: 0 }, 64, distance],
    ['a receive gap above 20 ms comes first', 25, { max_recv_gap_ms: 21 }, 256, wifi],
    ['a receive gap of exactly 20 ms is fine', 25, { max_recv_gap_ms: 20 }, 128, distance],
    ['a buffer of 256 is too large', 25, { max_recv_gap_ms: 20 }, 256, buffer],
    ['a buffer of 129 is too large', 25, { max_recv_gap_ms: 0 }, 129, buffer],
    ['a net status without the gap yet', 40, { connected: true }, 64, distance],
  ])('%s', (_, avg, net, bufferSize, expected) => {
    expect(latencyAdvice(avg, net, bufferSize)).toBe(expected);
  });
});

describe('test button', () => {
  it.each([
    ['no status yet, connected', null, connected, 'Test Latency', false],
    ['no status yet, not connected', null, idle, 'Test Latency', true],
    ['idle and connected', status(), connected, 'Test Latency', false],
    ['running counts completed and lost', status({ running: true, completed: 3, lost: 2 }), connected, 'Measuring... 5/10', true],
    ['running at the start', status({ running: true }), connected, 'Measuring... 0/10', true],
    ['answering the bandmate', status({ responding: true }), connected, 'Test Latency', true],
    ['finished, connected', status({ finished: true }), connected, 'Test Latency', false],
    ['connection dropped', status({ finished: true }), idle, 'Test Latency', true],
  ])('%s', (_, s, net, text, disabled) => {
    expect(latencyButtonText(s)).toBe(text);
    expect(latencyButtonDisabled(s, net)).toBe(disabled);
  });
});

describe('note, the first that applies', () => {
  const responding = 'Your bandmate is measuring latency. Audio is muted briefly.';
  const connectFirst = 'Connect to a bandmate to measure latency.';
  it.each([
    ['responding beats every error', status({ responding: true, error: 'x' }), 'start failed', idle, responding, false],
    ['the start error before the status error', status({ error: 'test failed' }), 'start failed', idle, 'start failed', true],
    ['the status error', status({ error: 'test failed' }), null, connected, 'test failed', true],
    ['an error beats the missing connection', status({ error: 'test failed' }), null, idle, 'test failed', true],
    ['not connected', status(), null, idle, connectFirst, false],
    ['not connected, no status yet', null, null, idle, connectFirst, false],
  ])('%s', (_, s, startError, net, text, error) => {
    expect(latencyNote(s, startError, net, true)).toEqual({ text, error });
  });

  it.each([
    ['connected', connected, null],
    ['not connected', idle, { text: connectFirst, error: false }],
  ])('the error of a test from before this visit is not shown (%s)', (_, net, expected) => {
    expect(latencyNote(status({ finished: true, error: 'test failed' }), null, net, false)).toEqual(expected);
  });

  it('is empty while connected without errors', () => {
    expect(latencyNote(status({ finished: true }), null, connected, true)).toBeNull();
    expect(latencyNote(null, null, connected, false)).toBeNull();
  });
});

describe('kept result', () => {
  const held = status({ finished: true, completed: 10, avg_one_way_ms: 8 });
  const later = status({ finished: true, completed: 9, lost: 1, avg_one_way_ms: 12 });
  const failed = status({ finished: true, error: 'Your bandmate did not enter test mode. Check the connection and try again.' });
  const ours = (result) => ({ result, ours: true });
  it.each([
    ['a running test empties it', ours(held), status({ running: true }), false, ours(null)],
    ['a test finished without error takes its place', ours(held), later, false, ours(later)],
    ['a first result is taken', ours(null), later, false, ours(later)],
    ['a test finished with an error leaves it', ours(held), failed, false, ours(held)],
    ['answering the bandmate leaves it', ours(held), status({ responding: true }), false, ours(held)],
    ['no test yet leaves nothing', noLatencyTest, status(), false, noLatencyTest],
    // The back end still reports the last jam's test when the screen opens.
    ['an earlier jam\'s result is not taken', noLatencyTest, later, false, noLatencyTest],
    ['an earlier jam\'s failure is not ours', noLatencyTest, failed, false, noLatencyTest],
    ['a test seen running is ours', noLatencyTest, status({ running: true }), false, ours(null)],
    ['a test started here is ours when it ends', noLatencyTest, later, true, ours(later)],
  ])('%s', (_, before, reply, startedHere, expected) => {
    expect(followLatencyStatus(before, reply, startedHere)).toEqual(expected);
  });
});

describe('result lines', () => {
  it('reads "No replies" without an average', () => {
    expect(latencyResultLines(status({ finished: true, lost: 10 }), connected, 64)).toEqual({ noReplies: true });
  });

  it('formats with one decimal, lost rounds at the end, advice from the current status', () => {
    const r = status({ finished: true, completed: 8, lost: 2, avg_one_way_ms: 24.96, min_one_way_ms: 20, max_one_way_ms: 30.04, jitter_ms: 2.449 });
    expect(latencyResultLines(r, { connected: true, max_recv_gap_ms: 3 }, 256)).toEqual({
      noReplies: false,
      average: '25.0 ms',
      verdict: { icon: '🟠', text: 'Works for rock, blues, loose styles' },
      detail: 'min 20.0 ms · max 30.0 ms · jitter 2.4 ms · 2 lost',
      advice: 'Lower the buffer size in your ASIO control panel.',
    });
  });

  it('leaves out the lost count when nothing was lost', () => {
    const r = status({ finished: true, completed: 10, avg_one_way_ms: 5, min_one_way_ms: 4.5, max_one_way_ms: 5.5, jitter_ms: 0 });
    const lines = latencyResultLines(r, connected, 64);
    expect(lines.detail).toBe('min 4.5 ms · max 5.5 ms · jitter 0.0 ms ');
    expect(lines.advice).toBeNull();
  });
});
