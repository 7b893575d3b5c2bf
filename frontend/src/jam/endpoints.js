// Which of a bandmate's advertised endpoints to try first. An endpoint text
// is an address, a colon and a port ("192.168.1.33:40002", or an IPv6
// address in brackets). Endpoints in our own /24 come first, other private
// ones next, public ones last; equal ranks keep the session's order.

/**
 * A private (10/8, 172.16/12, 192.168/16) or link-local (169.254/16) IPv4
 * address. Anything that is not four dotted decimal numbers is not private.
 * @param {string} address
 */
export function isPrivateIpv4(address) {
  const parts = String(address).split('.');
  if (parts.length !== 4 || !parts.every((p) => /^[0-9]+$/.test(p))) return false;
  const [a, b] = parts.map(Number);
  return (
    a === 10 ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 169 && b === 254)
  );
}

/**
 * Two addresses whose first three dotted parts are the same texts.
 * @param {string} a
 * @param {string} b
 */
export function sameSubnet24(a, b) {
  if (!a || !b) return false;
  const pa = a.split('.');
  const pb = b.split('.');
  if (pa.length < 3 || pb.length < 3) return false;
  return pa[0] === pb[0] && pa[1] === pb[1] && pa[2] === pb[2];
}

/** Our own LAN addresses, as the STUN preparation reported them. */
function ownAddresses(stunResult) {
  if (!stunResult) return [];
  if (stunResult.local_ips?.length) return stunResult.local_ips;
  return stunResult.local_ip ? [stunResult.local_ip] : [];
}

/** The address part of an endpoint text: everything before its last colon. */
export function endpointAddress(endpoint) {
  const colon = endpoint.lastIndexOf(':');
  return colon < 0 ? endpoint : endpoint.slice(0, colon);
}

/**
 * The endpoints in the order to try them.
 * @param {string[]} endpoints
 * @param {object|null} stunResult the reply of prepare_auto_connect, if any
 * @returns {string[]}
 */
export function rankEndpoints(endpoints, stunResult) {
  const own = ownAddresses(stunResult);
  const score = (endpoint) => {
    const address = endpointAddress(endpoint);
    if (!isPrivateIpv4(address)) return 2;
    return own.some((mine) => sameSubnet24(address, mine)) ? 0 : 1;
  };
  return endpoints
    .map((endpoint, index) => ({ endpoint, index, score: score(endpoint) }))
    .sort((x, y) => x.score - y.score || x.index - y.index)
    .map((e) => e.endpoint);
}
