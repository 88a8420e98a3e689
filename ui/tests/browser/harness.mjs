// Shared pieces of the browser suites: a static server over the built front end and a Chromium
// launched from Debian's package through playwright-core.
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, existsSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, extname, normalize } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json',
};

export const CHROMIUM = process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium';

export function chromiumArgs(userDataDir) {
  return [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`,
  ];
}

/** Serves `root` on a loopback port; unknown paths fall back to index.html. */
export async function serveDir(root) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-chromium-'));
  // launchPersistentContext takes the profile folder itself; the flags above are passed as given.
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM,
    headless: true,
    args: chromiumArgs(dir).filter((a) => !a.startsWith('--user-data-dir') && a !== '--headless'),
    viewport: { width: 1440, height: 900 },
    locale: 'zh-CN',
  });
  return context;
}

const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/**
 * A suite's front end: built into a scratch folder, served, and a Chromium opened, before the
 * suite's tests; all undone after them. `server` and `context` are set once `before` has run.
 */
export function previewSuite() {
  const suite = {
    artefacts: process.env.TAVRIN_TEST_ARTEFACTS || join(UI_DIR, '..', 'test-artifacts'),
    server: null,
    context: null,
  };
  let outDir;
  before(async () => {
    mkdirSync(suite.artefacts, { recursive: true });
    outDir = mkdtempSync(join(tmpdir(), 'tavrin-ui-dist-'));
    await build({ root: UI_DIR, logLevel: 'error', build: { outDir, emptyOutDir: true } });
    suite.server = await serveDir(outDir);
    suite.context = await launchBrowser();
  });
  after(async () => {
    await suite.context?.close();
    await suite.server?.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });
  return suite;
}
