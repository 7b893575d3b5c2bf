import '@testing-library/jest-dom/vitest';
import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/svelte';

// findBy… and waitFor give up after 10 s, not the library's 1 s: they end
// as soon as what they wait for shows, and a busy machine may keep the
// test's event loop from running for longer than a second.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});
