/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The window's engine is Chromium 102: keep the output within what it runs.
export default defineConfig({
  plugins: [react()],
  base: '/',
  // The export worker is a module worker; its writer is a chunk it loads on demand.
  worker: { format: 'es' },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: process.env.TAVRIN_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
