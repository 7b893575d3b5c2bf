import { describe, it, expect } from 'vitest';
import { bandListFrom, isBand, withJoined, memberCountText, joinedText } from '../../src/bands/bandList.js';
import { deviceCountText } from '../../src/login/deviceCount.js';

const a = { id: 'a', name: 'A', inviteCode: 'AAAAAA', members: ['ann@x'] };
const b = { id: 'b', name: 'B', inviteCode: 'BBBBBB', members: ['bob@x'] };

describe('withJoined', () => {
  it.each([
    ['a listed band takes the new members in place', [a, b], { ...a, members: ['ann@x', 'cy@x'], alreadyMember: false },
      [{ ...a, members: ['ann@x', 'cy@x'] }, b]],
    ['a listed band keeps its other fields', [a], { id: 'a', name: 'Renamed', inviteCode: 'ZZZZZZ', members: [], alreadyMember: true },
      [{ ...a, members: [] }]],
    ['a new band goes to the end without alreadyMember', [a], { ...b, alreadyMember: false }, [a, b]],
    ['into an empty list', [], { ...b, alreadyMember: true }, [b]],
  ])('%s', (_, list, reply, expected) => {
    expect(withJoined(list, reply)).toEqual(expected);
  });
});

describe('texts', () => {
  it.each([
    [[], '0 members'],
    [['x'], '1 member'],
    [['x', 'y'], '2 members'],
    [undefined, '0 members'],
  ])('members %j read %s', (members, text) => {
    expect(memberCountText({ members })).toBe(text);
  });

  it.each([
    [{ name: 'Loud', alreadyMember: true }, 'You are already in Loud'],
    [{ name: 'Loud', alreadyMember: false }, 'Joined Loud!'],
    [{ name: 'Loud' }, 'Joined Loud!'],
  ])('join of %j reads %s', (reply, text) => {
    expect(joinedText(reply)).toBe(text);
  });

  it.each([
    [[], '🎧 0 input, 0 output devices detected'],
    [[{ is_input: true }, { is_input: false }, { is_input: false }], '🎧 1 input, 2 output devices detected'],
    [[{ is_input: true }, { is_input: true }, {}], '🎧 2 input, 1 output devices detected'],
  ])('devices %j read %s', (devices, text) => {
    expect(deviceCountText(devices)).toBe(text);
  });
});

describe('replies that can stand in the list', () => {
  // Every field of a band, each with values of the wrong shape: a band is
  // used only when id, name and inviteCode are texts and members a list of texts.
  const wrong = {
    id: [undefined, null, 7, true, {}, { toString: 1 }, ['a']],
    name: [undefined, null, 7, false, { toString: 1 }, { a: 1 }, ['Loud']],
    inviteCode: [undefined, null, 123456, { toString: 1 }, ['K7PQ2M']],
    members: [undefined, null, 'ann@x', 3, {}, { 0: 'ann@x', length: 1 }, [7], ['ann@x', null], [['ann@x']], [{ email: 'ann@x' }]],
  };
  const wrongBands = Object.entries(wrong).flatMap(([field, values]) =>
    values.map((value) => [field, value, { ...a, [field]: value }]),
  );

  it.each(wrongBands)('a band whose %s is %j is refused', (field, _, band) => {
    if (band[field] === undefined) delete band[field];
    expect(isBand(band)).toBe(false);
    expect(bandListFrom([b, band])).toBeNull();
  });

  it.each([
    ['a whole band', a],
    ['no members', { ...a, members: [] }],
    ['empty texts', { id: '', name: '', inviteCode: '', members: [''] }],
    ['keys beyond the four', { ...a, alreadyMember: true, created: 3 }],
  ])('a band with %s is used', (_, band) => {
    expect(isBand(band)).toBe(true);
    expect(bandListFrom([band, b])).toEqual([band, b]);
  });

  it.each([
    ['nothing', null],
    ['a text', 'a'],
    ['a number', 7],
    ['a list', [a]],
  ])('a reply that is %s is no band', (_, reply) => {
    expect(isBand(reply)).toBe(false);
  });

  it.each([
    [[a, b], [a, b]],
    [[], []],
    [{ error: 'x' }, null],
    [{ bands: [a] }, null],
    ['[]', null],
    [[a, null], null],
    [null, null],
  ])('bandListFrom(%j) is %j', (reply, expected) => {
    expect(bandListFrom(reply)).toEqual(expected);
  });
});
