// A network namespace of a test's own, whose loopback carries the addresses
// the test gives it: traffic in it stays in it. Needs root (and a kernel
// that allows namespaces).

import { execFileSync } from 'node:child_process';

function ip(...args) {
  try {
    execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    throw new Error(`ip ${args.join(' ')}: ${e.stderr?.toString().trim() || e.message}`);
  }
}

/**
 * Makes the namespace `name` with its loopback up and holding `addresses`
 * (e.g. "fd00:1:2:1::1/64"). Returns {prefix, remove()}: `prefix` runs a
 * command inside it; `remove` deletes it. Throws, leaving nothing behind,
 * when it cannot be made or set up; with `namespacesUnavailable` set when
 * this process may make no namespace at all.
 */
export function makeNetworkNamespace(name, addresses) {
  try {
    ip('netns', 'add', name);
  } catch (e) {
    throw Object.assign(new Error(`cannot make a network namespace (${e.message})`), { namespacesUnavailable: true });
  }
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    process.off('exit', remove);
    try {
      ip('netns', 'del', name);
    } catch {
      // already gone
    }
  };
  // Also when the test ends without its own cleanup running.
  process.on('exit', remove);
  try {
    ip('-n', name, 'link', 'set', 'lo', 'up');
    for (const address of addresses) ip('-n', name, 'addr', 'add', address, 'dev', 'lo', ...(address.includes(':') ? ['nodad'] : []));
  } catch (e) {
    remove();
    throw new Error(`cannot set up the network namespace ${name} (${e.message})`);
  }
  return { prefix: ['ip', 'netns', 'exec', name], remove };
}
