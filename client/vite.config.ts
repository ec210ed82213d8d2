import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The native shell hashes every script for its content-security policy, so the
// only inline script in index.html must be the pre-paint boot script.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist-desktop',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // The cryptography library is one large lazily loaded chunk by nature.
    chunkSizeWarningLimit: 1024,
  },
});
