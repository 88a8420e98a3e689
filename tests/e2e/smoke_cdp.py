#!/usr/bin/python3
"""Smoke test of the real program: starts it offscreen with remote debugging on a loopback port
and checks, through the Chrome DevTools Protocol, that the page loads under its content security
policy, that the policy is in force, that commands round-trip through the page's bridge, that the
save rule holds, that local storage survives a restart and that closing the window ends the
process.

    smoke_cdp.py <path to the tavrin executable>

A tiny CDP client on the standard library: GET /json for the page's WebSocket address, then a
minimal WebSocket client over a socket.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

START_DEADLINE_SECS = 90
CALL_DEADLINE_SECS = 60


class Fail(Exception):
    pass


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "phone_sim"))
from port_lease import lease_port  # noqa: E402

_leases = []


def free_port():
    """A loopback port leased until this process ends (see port_lease.py)."""
    port, fd = lease_port()
    _leases.append(fd)
    return port


class WebSocket:
    def __init__(self, url):
        assert url.startswith("ws://")
        hostport, path = url[5:].split("/", 1)
        host, port = hostport.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=CALL_DEADLINE_SECS)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise Fail("WebSocket handshake: connection closed")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise Fail("WebSocket handshake refused: " + head.decode(errors="replace"))

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Fail("WebSocket closed")
            data += chunk
        return data

    def send_text(self, text):
        payload = text.encode()
        header = bytearray([0x81])
        n = len(payload)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header.append(0x80 | 126)
            header += n.to_bytes(2, "big")
        else:
            header.append(0x80 | 127)
            header += n.to_bytes(8, "big")
        mask = os.urandom(4)
        header += mask
        self.sock.sendall(bytes(header) + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def recv_text(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._read(2), "big")
            elif n == 127:
                n = int.from_bytes(self._read(8), "big")
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise Fail("WebSocket closed by the program")
            if opcode == 0x9:  # ping: answer and keep reading
                self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + b"\0\0\0\0" + payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if b0 & 0x80:
                    return message.decode()


class Cdp:
    def __init__(self, ws_url):
        self.ws = WebSocket(ws_url)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.ws.send_text(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv_text())
            if msg.get("id") == my_id:
                if "error" in msg:
                    raise Fail(f"{method}: {msg['error']}")
                return msg.get("result", {})
            if "method" in msg:
                self.events.append(msg)

    def evaluate(self, expression):
        """Evaluates an async expression in the page: (ok, value) where a rejection gives (False, reason)."""
        wrapped = ("(async () => { try { return {ok: true, value: await (%s)}; }"
                   " catch (e) { return {ok: false, value: String(e && e.message !== undefined ? e.message : e)}; } })()"
                   % expression)
        r = self.call("Runtime.evaluate", expression=wrapped, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise Fail(f"page exception in {expression}: {r['exceptionDetails']}")
        v = r["result"]["value"]
        return v["ok"], v.get("value")


class Program:
    def __init__(self, exe, home, save_path):
        self.port = free_port()
        self.home = home
        self.stderr_path = os.path.join(home, f"stderr-{self.port}.txt")
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "QT_QPA_PLATFORM": "offscreen",
            "TAVRIN_TEST_REMOTE_DEBUGGING": str(self.port),
            "TAVRIN_TEST_TIMING": "1",
            "TAVRIN_TEST_SAVE_PATH": save_path,
        })
        # The program starts an adb server when it lists devices; one of its own unless the
        # test already chose one, ended with the program (it leaves the program's session).
        self.own_adb_env = None
        if "ANDROID_ADB_SERVER_PORT" not in os.environ:
            env["ANDROID_ADB_SERVER_PORT"] = str(free_port())
            self.own_adb_env = env
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.started = time.time()
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, start_new_session=True)

    def page_ws_url(self):
        end = time.time() + START_DEADLINE_SECS
        while time.time() < end:
            if self.proc.poll() is not None:
                raise Fail(f"the program ended early with {self.proc.returncode}:\n{self.log()}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json", timeout=5) as r:
                    for target in json.load(r):
                        if target.get("type") == "page" and target.get("url", "").startswith("tavrin://app/"):
                            return target["webSocketDebuggerUrl"]
            except OSError:
                pass
            time.sleep(0.1)
        raise Fail("no page on the debugging port:\n" + self.log())

    def first_call_ms(self, deadline_secs=30):
        """Milliseconds from starting the process (as this harness saw it) to the page's first call."""
        end = time.time() + deadline_secs
        while time.time() < end:
            for line in self.log().splitlines():
                if line.startswith("tavrin-timing first-call-ms="):
                    fields = dict(f.split("=") for f in line.split()[1:])
                    first_call_at_ms = int(fields["started-at-ms"]) + int(fields["first-call-ms"])
                    return first_call_at_ms - int(self.started * 1000)
            time.sleep(0.1)
        return None

    def log(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.own_adb_env is not None:
            subprocess.run([os.environ.get("TAVRIN_ADB", "/usr/bin/adb"), "kill-server"], env=self.own_adb_env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=15)
            self.own_adb_env = None


# Records every policy violation from the first script of each document on.
VIOLATION_RECORDER = """
window.__cspViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
});
"""


def check(condition, what):
    if not condition:
        raise Fail(what)
    print("ok:", what)


def wait_for_bytes_under(folder, needle):
    end = time.time() + CALL_DEADLINE_SECS
    while time.time() < end:
        for root, _, files in os.walk(folder):
            for name in files:
                try:
                    with open(os.path.join(root, name), "rb") as f:
                        if needle in f.read():
                            return True
                except OSError:
                    pass
        time.sleep(0.2)
    return False


def wait_until(cdp, expression):
    end = time.time() + CALL_DEADLINE_SECS
    while time.time() < end:
        ok, value = cdp.evaluate(expression)
        if ok and value:
            return
        time.sleep(0.05)
    raise Fail(f"timed out waiting for: {expression}")


def first_run(cdp, prog, save_path, other_path):
    cdp.call("Page.enable")  # needed for scripts on new documents
    cdp.call("Log.enable")
    cdp.call("Page.addScriptToEvaluateOnNewDocument", source=VIOLATION_RECORDER)
    cdp.call("Page.reload", ignoreCache=True)
    # The reloaded document is the one with the recorder; wait until it has fully loaded.
    wait_until(cdp, "location.href.startsWith('tavrin://app/') && window.__cspViolations !== undefined"
                    " && document.readyState === 'complete'")

    ok, policy = cdp.evaluate("document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content")
    check(ok and "script-src 'self' 'sha256-" in policy and "default-src 'self'" in policy,
          f"the page carries the policy with its script hashes: {policy}")
    ok, ran = cdp.evaluate("document.documentElement.hasAttribute('data-theme-preference')"
                           " || document.documentElement.dataset.inlineScript === 'ran'")
    check(ok and ran, "the page's hashed inline script ran")
    ok, rendered = cdp.evaluate("(document.getElementById('root') ? document.getElementById('root').childElementCount : 1) > 0")
    check(ok and rendered, "the front end's module scripts loaded and rendered")
    ok, violations = cdp.evaluate("window.__cspViolations")
    log_violations = [e for e in cdp.events if e["method"] == "Log.entryAdded"
                      and "Content Security Policy" in e["params"]["entry"].get("text", "")]
    check(ok and violations == [] and not log_violations,
          f"no policy violations while loading: {violations} {log_violations}")

    ok, blocked = cdp.evaluate("new Promise((resolve) => { const s = document.createElement('script');"
                               " s.textContent = 'window.__injected = 1'; document.head.appendChild(s);"
                               " setTimeout(() => resolve([window.__injected === undefined, window.__cspViolations.length]), 200); })")
    check(ok and blocked[0] and blocked[1] == 1, f"an unhashed inline script is blocked: {blocked}")
    ok, outside = cdp.evaluate("new Promise((resolve) => { const s = document.createElement('script');"
                               " s.src = 'https://example.invalid/x.js'; document.head.appendChild(s);"
                               " const d = document.createElement('div'); d.setAttribute('style', 'color: red');"
                               " document.body.appendChild(d);"
                               " setTimeout(() => resolve(window.__cspViolations), 300); })")
    check(ok and len(outside) == 2 and outside[1].startswith("script-src"),
          f"a script from another origin is blocked, an inline style attribute is not: {outside}")

    ok, value = cdp.evaluate("window.__TAVRIN_BRIDGE__.invoke('is_monitoring', {})")
    check(ok and value is False, f"is_monitoring round-trips through the bridge: {ok} {value}")
    ok, status = cdp.evaluate("window.__TAVRIN_BRIDGE__.invoke('get_recording_status')")
    check(ok and isinstance(status, dict) and status.get("run_id") == "" and status.get("last_sample_at") == 0,
          f"get_recording_status answers the empty status: {status}")
    ok, text = cdp.evaluate("window.__TAVRIN_BRIDGE__.invoke('no_such_command', {})")
    check(not ok and isinstance(text, str) and "no_such_command" in text, f"an unknown command is rejected: {text}")
    ok, text = cdp.evaluate("window.__TAVRIN_BRIDGE__.invoke('plugin:dialog|open', {})")
    check(not ok and text == "不允许调用窗口功能：plugin:dialog|open", f"the open dialog is refused: {text}")

    ok, text = cdp.evaluate(f"window.__TAVRIN_BRIDGE__.writeTextFile({json.dumps(save_path)}, 'early')")
    check(not ok and not os.path.exists(save_path), f"no write before the dialog: {text}")
    ok, chosen = cdp.evaluate("window.__TAVRIN_BRIDGE__.saveDialog({title: '导出', filters: [{name: 'CSV', extensions: ['csv']}]})")
    check(ok and chosen == save_path, f"the save dialog answers the chosen path: {chosen}")
    ok, _ = cdp.evaluate(f"window.__TAVRIN_BRIDGE__.writeTextFile({json.dumps(chosen)}, '帧率,60\\n')")
    with open(save_path, "rb") as f:
        check(ok and f.read() == "帧率,60\n".encode(), "the text is written as UTF-8 to the chosen path")
    # One choice in the dialog permits one export: the bytes need the dialog again.
    ok, again = cdp.evaluate(f"window.__TAVRIN_BRIDGE__.writeTextFile({json.dumps(chosen)}, 'again')")
    check(not ok and again.startswith("只能写入刚在保存对话框中选择的文件"), f"a second write needs the dialog again: {again}")
    cdp.evaluate("window.__TAVRIN_BRIDGE__.saveDialog({filters: [{name: 'CSV', extensions: ['csv']}]})")
    ok, _ = cdp.evaluate(f"window.__TAVRIN_BRIDGE__.writeFile({json.dumps(chosen)}, new Uint8Array([80, 75, 0, 255]))")
    with open(save_path, "rb") as f:
        check(ok and f.read() == b"PK\x00\xff", "bytes are written to the chosen path")
    ok, text = cdp.evaluate(f"window.__TAVRIN_BRIDGE__.writeTextFile({json.dumps(other_path)}, 'x')")
    check(not ok and not os.path.exists(other_path), f"any other path is refused: {text}")

    cdp.evaluate("(location.href = 'https://example.invalid/', 0)")
    time.sleep(1.0)
    ok, href = cdp.evaluate("location.href")
    check(ok and href.startswith("tavrin://app/"), f"navigation away from the program's scheme is refused: {href}")

    ms = prog.first_call_ms()
    print(f"start-up to the page's first command: {ms} ms")

    # The engine commits local storage to disk a few seconds after a change; wait for it on disk
    # (a change made in the last instant before closing is written out on a best-effort basis).
    ok, _ = cdp.evaluate("localStorage.setItem('tv_smoke', 'kept')")
    check(ok and wait_for_bytes_under(os.path.join(prog.home, "data"), b"tv_smoke"), "local storage written to the profile on disk")
    close_window(cdp, prog)


def close_window(cdp, prog):
    closing = time.time()
    cdp.ws.send_text(json.dumps({"id": 999999, "method": "Runtime.evaluate",
                                 "params": {"expression": "window.__TAVRIN_BRIDGE__.window.close()"}}))
    try:
        prog.proc.wait(timeout=CALL_DEADLINE_SECS)
    except subprocess.TimeoutExpired:
        raise Fail("closing the window did not end the process")
    check(prog.proc.returncode == 0, f"closing the window ends the process (exit {prog.proc.returncode})")
    print(f"window close to process end: {int((time.time() - closing) * 1000)} ms")


def second_run(cdp, prog):
    wait_until(cdp, "location.href.startsWith('tavrin://app/') && document.readyState === 'complete'")
    ok, kept = cdp.evaluate("localStorage.getItem('tv_smoke')")
    check(ok and kept == "kept", f"local storage survived the restart: {ok} {kept}")
    ms = prog.first_call_ms()
    print(f"start-up to the page's first command (warm profile): {ms} ms")


def main():
    exe = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="tavrin-e2e-")
    save_path = os.path.join(home, "导出.csv")
    other_path = os.path.join(home, "other.csv")
    progs = []
    try:
        prog = Program(exe, home, save_path)
        progs.append(prog)
        first_run(Cdp(prog.page_ws_url()), prog, save_path, other_path)
        prog = Program(exe, home, save_path)
        progs.append(prog)
        second_run(Cdp(prog.page_ws_url()), prog)
    except Fail as e:
        print("FAILED:", e)
        for p in progs:
            print("--- program stderr ---\n" + p.log()[-4000:])
        return 1
    finally:
        for p in progs:
            p.kill()
        shutil.rmtree(home, ignore_errors=True)
    print("smoke test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
