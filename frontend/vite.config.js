import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The program carries exactly three files: the page, one module script and
// one style sheet. Everything is bundled into them; nothing is copied or
// split off. The built-in settings arrive as VITE_RUVANE_* variables from
// the CMake build (see src/lib/settings.js).
export default defineConfig({
  base: './',
  publicDir: false,
  plugins: [svelte()],
  build: {
    outDir: process.env.RUVANE_FRONTEND_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
    setupFiles: ['tests/unit/setup.js'],
    // A test ends as soon as it is done; the limit only ends one that hangs,
    // with room for a busy machine.
    testTimeout: 30000,
  },
});
