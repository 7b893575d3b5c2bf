import { describe, it, expect } from 'vitest';
import {
  stepNumber,
  nextCheck,
  needsRunning,
  inputLevel,
  heard,
  meterFillPercent,
  audioFailureOf,
  soundCheckShows,
  reportedLatency,
  formatResponseTime,
  responseVerdict,
  natVerdict,
  deviceSummary,
} from '../../src/wizard/rules.js';

const passedOnly = (...checks) => (check) => checks.includes(check);

describe('steps', () => {
  it.each([
    ['welcome', null],
    ['audio', 1],
    ['latency', 2],
    ['network', 3],
    ['signin', 4],
    ['band', 5],
    ['done', 6],
  ])('%s is numbered %s', (step, number) => {
    expect(stepNumber(step)).toBe(number);
  });
});

describe('which checks need running', () => {
  it.each([
    // after, passed, rerun, next
    [null, [], false, 'audio'],
    [null, ['audio'], false, 'latency'],
    [null, ['audio', 'latency'], false, 'network'],
    [null, ['audio', 'latency', 'network'], false, null],
    [null, ['audio', 'latency', 'network'], true, 'audio'],
    [null, ['latency'], false, 'audio'],
    ['audio', [], false, 'latency'],
    ['audio', ['latency'], false, 'network'],
    ['audio', ['latency', 'network'], false, null],
    ['audio', ['latency', 'network'], true, 'latency'],
    ['latency', [], false, 'network'],
    ['latency', ['network'], false, null],
    ['network', [], false, null],
    ['network', [], true, null],
  ])('after %s with %j passed (rerun %s): %s', (after, passed, rerun, next) => {
    expect(nextCheck(after, { rerun, passed: passedOnly(...passed) })).toBe(next);
  });

  it('a passed check runs again on a rerun only', () => {
    const passed = passedOnly('network');
    expect(needsRunning('network', { rerun: false, passed })).toBe(false);
    expect(needsRunning('network', { rerun: true, passed })).toBe(true);
  });
});

describe('sound check readings', () => {
  it.each([
    [0, 0, 3],
    [0.005, 0.02, 3],
    [0.01, 0.04, 4],
    [0.1, 0.4, 40],
    [0.25, 1, 100],
    [0.9, 1, 100],
    [null, 0, 3],
    [undefined, 0, 3],
  ])('peak %s: level %s, meter filled %s %%', (peak, level, fill) => {
    expect(inputLevel(peak)).toBeCloseTo(level, 12);
    expect(meterFillPercent(inputLevel(peak))).toBeCloseTo(fill, 12);
  });

  it.each([
    [0, false],
    [0.0199, false],
    [0.02, false],
    [0.0201, true],
    [1, true],
    [null, false],
  ])('peak %s heard: %s', (peak, expected) => {
    expect(heard(peak)).toBe(expected);
  });

  it.each([
    [{ peak: 0, buffer_size: 256, latency_ms: 10.666666666666666 }, 10.666666666666666],
    [{ peak: 0, buffer_size: 0, latency_ms: 0 }, null],
    [{ peak: 0, buffer_size: 0 }, null],
    [{ latency_ms: null }, null],
    [null, null],
  ])('latency of %j: %s', (meters, expected) => {
    expect(reportedLatency(meters)).toBe(expected);
  });

  it.each([
    [{ asio_ok: true, asio_error: null }, null],
    [{ asio_ok: false, asio_error: 'No ASIO drivers found.' }, 'No ASIO drivers found.'],
    [{ asio_ok: false, asio_error: '' }, null],
    [{ asio_ok: false }, null],
    [{ asio_error: 42 }, null],
    [null, null],
  ])('audio failure of %j: %j', (status, failure) => {
    expect(audioFailureOf(status)).toBe(failure);
  });

  const stalled = 'ASIO callback stalled for 2s — driver likely reset. Leave and rejoin to restart.';
  it.each([
    // level, heard, failure -> meter level, line, tone
    [0, false, null, 0, 'Listening...', 'plain'],
    [0.4, false, null, 0.4, 'Listening...', 'plain'],
    [0.4, true, null, 0.4, 'We can hear you.', 'heard'],
    [0, true, null, 0, 'We can hear you.', 'heard'],
    [0, false, 'No ASIO drivers found.', 0, "We couldn't start the sound check: No ASIO drivers found.", 'problem'],
    [0.4, true, stalled, 0, `We couldn't start the sound check: ${stalled}`, 'problem'],
    [1, false, stalled, 0, `We couldn't start the sound check: ${stalled}`, 'problem'],
  ])('level %s, heard %s, failure %j: meter %s, "%s" (%s)', (level, heard, failure, shownLevel, line, tone) => {
    expect(soundCheckShows({ level, heard, failure })).toEqual({ level: shownLevel, line, tone });
  });

  it.each([
    [10.666666666666666, '10.7 ms'],
    [5.333333333333333, '5.3 ms'],
    [20, '20.0 ms'],
  ])('%s reads %s', (ms, text) => {
    expect(formatResponseTime(ms)).toBe(text);
  });
});

describe('verdicts', () => {
  it.each([
    [0.5, 'Great for jamming!'],
    [10, 'Great for jamming!'],
    [10.000001, 'Good for playing together.'],
    [10.666666666666666, 'Good for playing together.'],
    [20, 'Good for playing together.'],
    [20.01, 'Usable, but a faster sound-device setting may feel better.'],
    [42.7, 'Usable, but a faster sound-device setting may feel better.'],
  ])('response time %s ms: %s', (ms, text) => {
    expect(responseVerdict(ms)).toBe(text);
  });

  it.each([
    ['full_cone', 'Your network supports direct connections.'],
    ['restricted', 'Your network supports direct connections.'],
    ['symmetric', 'Ruvane may have trouble reaching some bandmates on this network.'],
    ['unknown', 'Your connection is available, but direct access could not be confirmed.'],
    ['Full_Cone', 'Your connection is available, but direct access could not be confirmed.'],
    ['', 'Your connection is available, but direct access could not be confirmed.'],
    [undefined, 'Your connection is available, but direct access could not be confirmed.'],
  ])('NAT type %j: %s', (nat, text) => {
    expect(natVerdict(nat)).toBe(text);
  });
});

describe('device summary', () => {
  const mic = { name: 'USB Mic', is_input: true, is_default: true };
  const line = { name: 'Line In', is_input: true, is_default: false };
  const speakers = { name: 'Speakers', is_input: false, is_default: true };
  const phones = { name: 'Phones', is_input: false, is_default: false };
  it.each([
    ['nothing', [], { hasInput: false, defaultInput: null, defaultOutput: null }],
    ['inputs without a default', [line], { hasInput: true, defaultInput: null, defaultOutput: null }],
    ['a default input and output', [line, mic, phones, speakers], { hasInput: true, defaultInput: 'USB Mic', defaultOutput: 'Speakers' }],
    ['outputs only', [phones, speakers], { hasInput: false, defaultInput: null, defaultOutput: 'Speakers' }],
  ])('%s', (_, devices, summary) => {
    expect(deviceSummary(devices)).toEqual(summary);
  });
});
