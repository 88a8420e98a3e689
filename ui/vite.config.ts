/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import type { HtmlTagDescriptor, Plugin, Rollup } from 'vite';
import react from '@vitejs/plugin-react';

// The application's chunk, which the small entry script imports once it has sent the first calls.
const APP_START_MODULE = '/src/app/start.tsx';

/**
 * The page names the application's chunk (and what it imports, styles included) in its head, so that
 * the engine fetches and compiles it while the entry script runs instead of after it.
 */
function preloadAppStart(): Plugin {
  return {
    name: 'tavrin-preload-app-start',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((c): c is Rollup.OutputChunk => c.type === 'chunk');
        const start = chunks.find((c) => c.facadeModuleId?.endsWith(APP_START_MODULE));
        if (!start) throw new Error(`no chunk for ${APP_START_MODULE}`);
        const byName = new Map(chunks.map((c) => [c.fileName, c]));
        const tags: HtmlTagDescriptor[] = [];
        const seen = new Set<string>();
        const visit = (chunk: Rollup.OutputChunk) => {
          if (seen.has(chunk.fileName) || chunk.isEntry) return;
          seen.add(chunk.fileName);
          tags.push({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${chunk.fileName}` }, injectTo: 'head' });
          for (const css of chunk.viteMetadata?.importedCss ?? []) {
            tags.push({ tag: 'link', attrs: { rel: 'stylesheet', crossorigin: true, href: `/${css}` }, injectTo: 'head' });
          }
          for (const name of chunk.imports) {
            const dep = byName.get(name);
            if (dep) visit(dep);
          }
        };
        visit(start);
        return tags;
      },
    },
  };
}

// The window's engine is Chromium 102: keep the output within what it runs.
export default defineConfig({
  plugins: [react(), preloadAppStart()],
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
