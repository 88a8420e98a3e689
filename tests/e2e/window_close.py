#!/usr/bin/python3
"""Closing the real window leaves nothing of it behind: within a few seconds none of the web
engine's processes lives on, and the children that stay by design (the adb server the program
started, a run's collector and frame-rate detector) hold none of the window's files or ports.
Tried idle and in the middle of a run on the simulated phone, closing with the window's own button.

    window_close.py <path to the tavrin executable> <source folder>
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

from smoke_cdp import Cdp, Fail, Program, check, free_port, wait_until

PYTHON = os.environ.get("TAVRIN_PYTHON", "/usr/bin/python3")
ADB = os.environ.get("TAVRIN_ADB", "/usr/bin/adb")
CLOSE_DEADLINE_SECS = 5.0
RUN_DEADLINE_SECS = 90


def read(path, default=""):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return default


def offspring(prog):
    """Every process the program started, directly or not (a daemon such as the adb server leaves
    the process tree), as {pid: command line}: they carry its debugging port in their environment."""
    marker = f"\0TAVRIN_TEST_REMOTE_DEBUGGING={prog.port}\0"
    found = {}
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != prog.proc.pid and marker in "\0" + read(f"/proc/{name}/environ"):
            found[int(name)] = read(f"/proc/{name}/cmdline").replace("\0", " ").strip()
    return found


def alive(pid):
    state = read(f"/proc/{pid}/stat")
    return bool(state) and state.rsplit(")", 1)[1].split()[0] != "Z"


def may_stay(cmdline):
    """The children that stay after a close by design."""
    return ("fork-server" in cmdline  # the adb server
            or (" shell " in f" {cmdline} " and "adb" in cmdline.split()[0])  # a run's collector
            or "fps_detect.py" in cmdline)  # the run's frame-rate detector


def socket_inodes_on_port(port):
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in read(table).splitlines()[1:]:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(fields[9])
    return inodes


def held_files(pid, home, port):
    """What of the window the process holds: files under the program's home, sockets on its port."""
    held = []
    port_inodes = socket_inodes_on_port(port)
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return held
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(home + "/"):
            held.append(target)
        elif target.startswith("socket:[") and target[8:-1] in port_inodes:
            held.append(f"{target} (port {port})")
    return held


def port_is_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def click(cdp, selector, text=""):
    ok, at = cdp.evaluate(
        "(() => { const el = Array.from(document.querySelectorAll(%s)).find((e) => e.textContent.includes(%s)"
        " && e.getClientRects().length > 0 && !e.disabled && !e.hasAttribute('data-disabled'));"
        " if (!el) return null; const r = el.getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % (json.dumps(selector), json.dumps(text)))
    if not ok or at is None:
        raise Fail(f"nothing to press: {selector} {text}")
    for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
        cdp.call("Input.dispatchMouseEvent", type=kind, x=at[0], y=at[1], button="left",
                 buttons=1 if kind == "mousePressed" else 0, clickCount=1)


def close_and_check(prog, cdp, what):
    family = offspring(prog)
    engine = [p for p, c in family.items() if "QtWebEngineProcess" in c]
    check(engine, f"{what}: the web engine runs {len(engine)} processes before the close")
    # The window's own close button, pressed as a tester does; the reply never comes.
    ok, at = cdp.evaluate("(() => { const r = document.querySelector('button[aria-label=\"关闭窗口\"]')"
                          ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    cdp.ws.send_text(json.dumps({"id": 999001, "method": "Input.dispatchMouseEvent",
                                 "params": {"type": "mousePressed", "x": at[0], "y": at[1], "button": "left",
                                            "buttons": 1, "clickCount": 1}}))
    cdp.ws.send_text(json.dumps({"id": 999002, "method": "Input.dispatchMouseEvent",
                                 "params": {"type": "mouseReleased", "x": at[0], "y": at[1], "button": "left",
                                            "buttons": 0, "clickCount": 1}}))
    closing = time.time()
    try:
        prog.proc.wait(timeout=CLOSE_DEADLINE_SECS)
    except subprocess.TimeoutExpired:
        raise Fail(f"{what}: closing the window did not end the program within {CLOSE_DEADLINE_SECS} s")
    ended = time.time()
    left = {}
    while time.time() < ended + CLOSE_DEADLINE_SECS:
        left = {p: c for p, c in family.items() if alive(p) and not may_stay(c)}
        if not left:
            break
        time.sleep(0.1)
    print(f"{what}: window close to the last of its processes gone: {int((time.time() - closing) * 1000)} ms")
    stayed = {p: c for p, c in family.items() if alive(p) and may_stay(c)}
    holding = {f"{p} {c[:60]}": held_files(p, prog.home, prog.port) for p, c in stayed.items()}
    holding = {k: v for k, v in holding.items() if v}
    held = json.dumps(holding, ensure_ascii=False)[:800]
    check(not left, f"{what}: nothing of the window outlives it by {CLOSE_DEADLINE_SECS} s after its end"
                    + (f"; left: {left}; what stays holds: {held}" if left else ""))
    names = sorted({c.split()[0].rsplit("/", 1)[-1] + (" server" if "fork-server" in c else "") for c in stayed.values()})
    check(not holding, f"{what}: the children that stay ({len(stayed)}: {', '.join(names)}) hold none of the"
                       f" window's files or its port" + (f": {held}" if holding else ""))
    check(port_is_free(prog.port), f"{what}: the window's debugging port {prog.port} is free again")
    return stayed


def start_phone(source, work):
    sim = subprocess.Popen([PYTHON, os.path.join(source, "tests", "phone_sim", "phone_sim.py"), "--port", "0",
                            "--adb-server-port", os.environ["ANDROID_ADB_SERVER_PORT"]],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    banner = sim.stdout.readline()
    if not banner.startswith("phone_sim port="):
        raise Fail(f"the simulated phone did not start: {banner!r}")
    return sim, banner.split("serial=")[1].split()[0]


def connect_phone(serial):
    end = time.time() + RUN_DEADLINE_SECS
    while time.time() < end:
        subprocess.run([ADB, "connect", serial], capture_output=True, timeout=15)
        out = subprocess.run([ADB, "devices"], capture_output=True, text=True, timeout=15).stdout
        if any(line.split()[:2] == [serial, "device"] for line in out.splitlines()):
            return
        time.sleep(0.3)
    raise Fail("adb never saw the simulated phone")


def idle_close(exe, home, serial):
    prog = Program(exe, home, os.path.join(home, "unused.csv"))
    try:
        cdp = Cdp(prog.page_ws_url())
        wait_until(cdp, "!!document.querySelector('button[aria-label=\"刷新设备\"]')")
        # The first device refresh (the page's own at start, or this press) makes the program start
        # the adb server: a child of the window.
        wait_until(cdp, "!!document.querySelector('button[aria-label=\"刷新设备\"]:not([data-disabled])')")
        click(cdp, 'button[aria-label="刷新设备"]')
        end = time.time() + RUN_DEADLINE_SECS
        while not any("fork-server" in c for c in offspring(prog).values()):
            if time.time() > end:
                raise Fail("the program never started the adb server")
            time.sleep(0.2)
        connect_phone(serial)
        wait_until(cdp, "!!document.querySelector('button[aria-label=\"刷新设备\"]:not([data-disabled])')")
        click(cdp, 'button[aria-label="刷新设备"]')
        wait_until(cdp, "document.body.innerText.includes(%s)" % json.dumps(serial))
        stayed = close_and_check(prog, cdp, "idle")
        check(any("fork-server" in c for c in stayed.values()), "idle: the adb server the program started stays")
    finally:
        prog.kill()


def running_close(exe, home, serial):
    prog = Program(exe, home, os.path.join(home, "unused.csv"))
    try:
        cdp = Cdp(prog.page_ws_url())
        # The page's own refresh at start finds the phone (adb knows it already) and selects it.
        wait_until(cdp, "!!document.querySelector('.device-item[data-selected]')")
        wait_until(cdp, "document.body.innerText.includes('设备参数')")
        click(cdp, ".run-button", "开始")
        end = time.time() + RUN_DEADLINE_SECS
        while True:
            ok, phase = cdp.evaluate("document.querySelector('.phase-label')?.textContent")
            ok2, n = cdp.evaluate("Number((document.querySelector('[data-testid=footer-samples]')?.textContent ?? '')"
                                  ".replace(/\\D+/g, ''))")
            if n >= 2:
                break
            if time.time() > end:
                raise Fail(f"the run never collected (phase {phase}, samples {n})")
            time.sleep(0.3)
        check(True, f"mid-run: collecting, {n} samples")
        close_and_check(prog, cdp, "mid-run")
    finally:
        prog.kill()


def main():
    exe = os.path.abspath(sys.argv[1])
    source = os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="tavrin-e2e-close-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    # The adb server is this test's own: its port, its home, its temporary folder.
    os.environ.update({"ANDROID_ADB_SERVER_PORT": str(free_port()), "HOME": home, "TMPDIR": work})
    sim = None
    kept = {}
    try:
        sim, serial = start_phone(source, work)
        idle_close(exe, home, serial)
        running_close(exe, home, serial)
    except Fail as e:
        traceback.print_exc()
        print("FAILED:", e)
        return 1
    finally:
        # Whatever stayed by design ends with the test: the adb server, a run's collector and
        # detector (which would start the server again if it went first), all with this test's
        # folder in their environment.
        for _ in range(50):
            ours = [int(n) for n in os.listdir("/proc") if n.isdigit() and work in read(f"/proc/{n}/environ")]
            if not ours:
                break
            for pid in ours:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.1)
        if sim:
            sim.kill()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("window close test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
