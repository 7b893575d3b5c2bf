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
  it.each([
    [a, true],
    [{ ...a, id: 7 }, false],
    [null, false],
    [[a], false],
    ['a', false],
  ])('isBand(%j) is %j', (reply, expected) => {
    expect(isBand(reply)).toBe(expected);
  });

  it.each([
    [[a, b], [a, b]],
    [[], []],
    [{ error: 'x' }, null],
    [[a, null], null],
    [null, null],
  ])('bandListFrom(%j) is %j', (reply, expected) => {
    expect(bandListFrom(reply)).toEqual(expected);
  });
});
