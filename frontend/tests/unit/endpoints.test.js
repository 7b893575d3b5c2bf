import { describe, expect, it } from 'vitest';
import { isPrivateIpv4, rankEndpoints, sameSubnet24 } from '../../src/jam/endpoints.js';

const stun = (fields) => ({ public_ip: '198.51.100.9', public_port: 41000, local_ip: '', local_ips: [], local_port: 41000, ...fields });

describe('isPrivateIpv4', () => {
  it.each([
    ['10.0.0.7', true],
    ['10.255.255.255', true],
    ['172.15.0.1', false],
    ['172.16.0.1', true],
    ['172.31.255.255', true],
    ['172.32.0.1', false],
    ['192.168.1.20', true],
    ['192.169.0.1', false],
    ['169.254.3.4', true],
    ['169.253.3.4', false],
    ['203.0.113.5', false],
    ['127.0.0.1', false],
    ['10.0.0', false],
    ['10.0.0.1.5', false],
    ['10.0.0.x', false],
    ['10.0.0.', false],
    ['[fd00::1]', false],
    ['fd00::1', false],
    ['', false],
  ])('%s → %s', (address, expected) => {
    expect(isPrivateIpv4(address)).toBe(expected);
  });
});

describe('sameSubnet24', () => {
  it.each([
    ['192.168.1.33', '192.168.1.20', true],
    ['192.168.1.33', '192.168.2.33', false],
    ['10.0.0.7', '10.0.0.250', true],
    ['010.0.0.7', '10.0.0.7', false], // compared as texts
    ['', '192.168.1.20', false],
    ['192.168.1.20', '', false],
    ['', '', false],
  ])('%s and %s → %s', (a, b, expected) => {
    expect(sameSubnet24(a, b)).toBe(expected);
  });
});

describe('rankEndpoints', () => {
  it.each([
    {
      name: 'own /24 first, other private next, public last',
      endpoints: ['203.0.113.5:40000', '10.0.0.7:40001', '192.168.1.33:40002'],
      stun: stun({ local_ip: '192.168.1.20', local_ips: ['192.168.1.20'] }),
      ranked: ['192.168.1.33:40002', '10.0.0.7:40001', '203.0.113.5:40000'],
    },
    {
      name: 'any of the local addresses counts as own',
      endpoints: ['192.168.1.33:1', '10.0.0.7:2'],
      stun: stun({ local_ip: '192.168.1.20', local_ips: ['192.168.1.20', '10.0.0.3'] }),
      ranked: ['192.168.1.33:1', '10.0.0.7:2'],
    },
    {
      name: 'local_ip alone when the list is empty',
      endpoints: ['192.168.1.33:1', '10.0.0.7:2'],
      stun: stun({ local_ip: '10.0.0.3', local_ips: [] }),
      ranked: ['10.0.0.7:2', '192.168.1.33:1'],
    },
    {
      name: 'no stun result: private endpoints rank together, before public ones',
      endpoints: ['203.0.113.5:1', '192.168.1.33:2', '10.0.0.7:3'],
      stun: null,
      ranked: ['192.168.1.33:2', '10.0.0.7:3', '203.0.113.5:1'],
    },
    {
      name: 'no own address: nothing scores as own subnet',
      endpoints: ['10.0.0.7:3', '192.168.1.33:2'],
      stun: stun({ local_ip: '', local_ips: [] }),
      ranked: ['10.0.0.7:3', '192.168.1.33:2'],
    },
    {
      name: 'equal scores keep the given order',
      endpoints: ['192.168.1.40:2', '192.168.1.33:1', '203.0.113.6:4', '203.0.113.5:3'],
      stun: stun({ local_ip: '192.168.1.20', local_ips: ['192.168.1.20'] }),
      ranked: ['192.168.1.40:2', '192.168.1.33:1', '203.0.113.6:4', '203.0.113.5:3'],
    },
    {
      name: 'the 172.16/12 and 169.254 boundaries',
      endpoints: ['172.15.0.1:1', '172.32.0.1:2', '172.31.255.255:3', '169.254.3.4:4', '172.16.0.1:5'],
      stun: null,
      ranked: ['172.31.255.255:3', '169.254.3.4:4', '172.16.0.1:5', '172.15.0.1:1', '172.32.0.1:2'],
    },
    {
      name: 'an IPv6 endpoint is not private',
      endpoints: ['[fd00::1]:5000', '10.0.0.7:1'],
      stun: null,
      ranked: ['10.0.0.7:1', '[fd00::1]:5000'],
    },
    { name: 'no endpoints', endpoints: [], stun: null, ranked: [] },
  ])('$name', ({ endpoints, stun: result, ranked }) => {
    const given = [...endpoints];
    expect(rankEndpoints(endpoints, result)).toEqual(ranked);
    expect(endpoints).toEqual(given);
  });
});
