import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const srcDir = decodeURIComponent(new URL('./src/', import.meta.url).pathname);

// The program's page must neither carry nor run the offline demo: its build
// resolves the lazy `./demo` that the page's entry hands to the transport
// and the platform (src/offline_demo.ts) to a module that only says there
// is no demo. Only the development server and a build in
// the "demo" mode (into dist-demo) keep the demo.
function withoutDemo(): Plugin {
  return {
    name: 'qor-without-demo',
    enforce: 'pre',
    resolveId(source, importer) {
      if (source === './demo' && importer === `${srcDir}offline_demo.ts`) return `${srcDir}demo_absent.ts`;
      return null;
    },
  };
}

export default defineConfig(({ command, mode }) => ({
  plugins: [react(), ...(command === 'build' && mode !== 'demo' ? [withoutDemo()] : [])],
  // The program serves the built files from the root of its own origin.
  base: '/',
  // Development only: the page then runs in a plain browser, outside the program.
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The program's webview loads module preloads natively; the polyfill is dead weight.
    modulePreload: { polyfill: false },
    // Every file goes into the program's binary; maps would only double it.
    sourcemap: false,
    ...(mode === 'demo' ? { outDir: 'dist-demo' } : {}),
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
    // Each test file still gets a context and module graph of its own, but in
    // a worker process that lives on: starting a process and loading Vitest
    // for every file cost more than the tests themselves. A worker's memory
    // grows with every file it runs, so one whose heap has passed 512 MB
    // (about 0.7 GB resident) is replaced before its next file.
    pool: 'vmForks',
    vmMemoryLimit: '512MB',
  },
}));
