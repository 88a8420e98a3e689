// A tiny DevTools client for the program's own web view (its engine is too old for a full
// browser driver), with the waiting helpers the real-window tests share.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const STEP_TIMEOUT_MS = 90_000;

const PORT_LEASE = fileURLToPath(new URL('../phone_sim/port_lease.py', import.meta.url));

/**
 * A loopback port for a server started later (adb server, DevTools), leased until this process
 * ends: a port merely found free could be taken by anything on the machine before the server
 * binds it (see port_lease.py).
 */
export function freePort() {
  return new Promise((resolve, reject) => {
    const holder = spawn(process.env.TAVRIN_PYTHON || '/usr/bin/python3', [PORT_LEASE, '1'],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    holder.once('error', reject);
    holder.once('exit', (code) => reject(new Error(`no port leased (${code})`)));
    holder.stdout.on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      // The holder keeps the lease until our end of its stdin closes, i.e. when this process ends.
      holder.stdout.destroy();
      holder.stdin.unref();
      holder.unref();
      resolve(Number(out.trim()));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, timeoutMs = STEP_TIMEOUT_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

/** A minimal DevTools client over the global WebSocket of Node. */
export class Cdp {
  static async connect(url) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error(`cannot open ${url}`));
    });
    return new Cdp(ws);
  }

  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.waiting = new Map();
    this.exceptions = [];
    ws.onmessage = (m) => {
      const msg = JSON.parse(typeof m.data === 'string' ? m.data : m.data.toString());
      if (msg.id && this.waiting.has(msg.id)) {
        const { resolve, reject } = this.waiting.get(msg.id);
        this.waiting.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message} ${msg.error.data ?? ''}`));
        else resolve(msg.result);
      } else if (msg.method === 'Runtime.exceptionThrown') {
        this.exceptions.push(msg.params.exceptionDetails?.exception?.description ?? msg.params.exceptionDetails?.text);
      }
    };
  }

  send(method, params = {}) {
    const id = this.next++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      setTimeout(() => {
        if (this.waiting.delete(id)) reject(new Error(`${method} got no answer`));
      }, 30_000);
    });
  }

  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  /** As eval, but under the page's own policy (DevTools lets its evaluations use eval otherwise). */
  async evalAsPage(expression) {
    const r = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true, allowUnsafeEvalBlockedByCSP: false });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  text(selector) {
    return this.eval(`(document.querySelector(${JSON.stringify(selector)})||{}).textContent ?? null`);
  }

  /** Centre of the first visible element matching the selector whose text contains `text`. */
  async centre(selector, text = '') {
    return this.eval(`(() => {
      const els = Array.from(document.querySelectorAll(${JSON.stringify(selector)}));
      const el = els.find((e) => (e.textContent || '').includes(${JSON.stringify(text)}) && e.getClientRects().length > 0);
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      if (el.disabled || el.getAttribute('aria-disabled') === 'true' || el.hasAttribute('data-disabled')) return null;
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
  }

  async click(selector, text = '') {
    const at = await until(`${selector} "${text}" to be clickable`, () => this.centre(selector, text));
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
    }
  }

  async pressKey(key, code, keyCode) {
    for (const type of ['rawKeyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode });
    }
  }

  async screenshot(path) {
    const r = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path, Buffer.from(r.data, 'base64'));
  }
}
