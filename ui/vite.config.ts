import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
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
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
  },
});
