// The key a client is counted under for the limits of the local services,
// and whom a connection is counted for before its upgrade.
//
//   node --test tools/devservices/test/

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { holderOf, limitKeyOf, PROXY_HOLDER, siteKeyOf } from '../client-address.mjs';

describe('limitKeyOf', () => {
  const cases = [
    ['an IPv4 address', '203.0.113.5', '203.0.113.5'],
    ['loopback IPv4', '127.0.0.2', '127.0.0.2'],
    ['a full IPv6 address', '2001:db8:1:2:3:4:5:6', '2001:db8:1:2::/64'],
    ['another address of the same /64', '2001:db8:1:2::9', '2001:db8:1:2::/64'],
    ['capitals and leading zeros', '2001:DB8:0001:0002:FFFF::1', '2001:db8:1:2::/64'],
    ['the next /64', '2001:db8:1:3::9', '2001:db8:1:3::/64'],
    ['zeros left out inside the /64', '2001:db8::1:2:3:4', '2001:db8:0:0::/64'],
    ['zeros left out at the end', '2001:db8::', '2001:db8:0:0::/64'],
    ['IPv6 loopback', '::1', '0:0:0:0::/64'],
    ['a link-local address with its zone', 'fe80::1%eth0', 'fe80:0:0:0::/64'],
    ['an IPv4 tail in another prefix', '64:ff9b:1:2::192.0.2.33', '64:ff9b:1:2::/64'],
    ['an IPv4 address written as IPv6', '::ffff:192.0.2.33', '192.0.2.33'],
    ['the same in hex groups', '::FFFF:c000:221', '192.0.2.33'],
    ['the same written out', '0:0:0:0:0:ffff:c000:0221', '192.0.2.33'],
    ['text that is no address', 'unknown', 'unknown'],
    ['nothing', '', ''],
  ];
  for (const [name, address, key] of cases) {
    it(`keys ${name} (${address || 'empty'}) as ${key || 'empty'}`, () => assert.equal(limitKeyOf(address), key));
  }
});

describe('siteKeyOf', () => {
  const cases = [
    ['an IPv4 address', '203.0.113.5', '203.0.113.5'],
    ['a full IPv6 address', '2001:db8:1:2:3:4:5:6', '2001:db8:1::/48'],
    ['another /64 of the same /48', '2001:DB8:0001:ff00::1', '2001:db8:1::/48'],
    ['the next /48', '2001:db8:2:2::1', '2001:db8:2::/48'],
    ['zeros left out inside the /48', '2001::1', '2001:0:0::/48'],
    ['an IPv4 address written as IPv6', '::ffff:192.0.2.33', '192.0.2.33'],
  ];
  for (const [name, address, key] of cases) {
    it(`keys ${name} (${address}) as ${key}`, () => assert.equal(siteKeyOf(address), key));
  }
});

describe('holderOf', () => {
  const bounded = (site, client) => ({ site, client, bounded: true });
  const cases = [
    ['an IPv4 client', '198.51.100.7', bounded('198.51.100.7', '198.51.100.7')],
    ['an IPv6 client, by its /64 within its /48', '2001:db8:1:2::7', bounded('2001:db8:1::/48', '2001:db8:1:2::/64')],
    ['another address of that /64, as the same client', '2001:db8:1:2:aa::8', bounded('2001:db8:1::/48', '2001:db8:1:2::/64')],
    ['another loopback address, as a client', '127.0.0.2', bounded('127.0.0.2', '127.0.0.2')],
    ['the proxy over IPv4', '127.0.0.1', PROXY_HOLDER],
    ['the proxy over IPv6', '::1', PROXY_HOLDER],
  ];
  for (const [name, address, holder] of cases) {
    it(`counts ${name} (${address})`, () => assert.deepEqual(holderOf(address), holder));
  }
});
