#!/usr/bin/python3
"""A simulated phone: an adbd that Debian's adb reaches with `adb connect 127.0.0.1:PORT`.

It speaks the adb transport protocol (CNXN without AUTH, OPEN/OKAY/WRTE/CLSE with the
one-write-per-OKAY flow control), shell protocol v2, exec, sync (push/pull/stat/list) and
tcp: streams for forwards, and keeps the phone's state: files, packages, processes, the app in
front, tcpip mode. Commands answer from a profile (profiles.py) through a command table
(commands.py); TCP services live in services/. Faults and state are set through a control
channel: one JSON object per line on a second loopback port.

Usage: /usr/bin/python3 phone_sim.py --profile pixel8_android14 --port 0
Prints "phone_sim port=N control=M files=DIR serial=127.0.0.1:N" and runs until killed.
"""
import argparse
import base64
import json
import os
import posixpath
import re
import shutil
import signal
import socket
import stat as statmod
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import commands  # noqa: E402
import frame_patterns  # noqa: E402
import profiles  # noqa: E402
import services  # noqa: E402

A_CNXN = 0x4E584E43
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_AUTH = 0x48545541
A_STLS = 0x534C5453
A_VERSION = 0x01000001
MAX_PAYLOAD_BYTES = 256 * 1024
SYNC_DATA_MAX_BYTES = 64 * 1024
FEATURES = "shell_v2,cmd,stat_v2"
DEFAULT_FLOOD_BYTES = 20 * 1024 * 1024

SHELL_STDOUT, SHELL_STDERR, SHELL_EXIT = 1, 2, 3


def log(msg):
    if os.environ.get("PHONE_SIM_DEBUG"):
        sys.stderr.write("phone_sim: %s\n" % msg)
        sys.stderr.flush()


# ------------------------------------------------------------------ frame clock

class FrameClock:
    """Frames presented on vsync: a steady rate with a slow frame every SLOW_EVERY frames, so a
    detector reading the latency data computes a real, slightly janky frame rate."""
    SLOW_EVERY = 37
    SLOW_EXTRA_FRAMES = 2
    KEEP = 400
    PRE_ROLL_NS = 3_000_000_000

    def __init__(self, refresh_hz):
        self.period_ns = int(round(1e9 / refresh_hz))
        self.vsyncs_per_frame = refresh_hz // 60 if refresh_hz % 60 == 0 else 1
        self.lock = threading.Lock()
        self.index = 0
        # The app has been drawing for a while already, so a first read sees a full window.
        self.next_ns = time.monotonic_ns() - self.PRE_ROLL_NS
        self.frames = []

    def _advance(self):
        now = time.monotonic_ns()
        while self.next_ns <= now:
            self.frames.append(self.next_ns)
            self.index += 1
            frames = 1 + (self.SLOW_EXTRA_FRAMES if self.index % self.SLOW_EVERY == 0 else 0)
            self.next_ns += frames * self.vsyncs_per_frame * self.period_ns
        if len(self.frames) > self.KEEP:
            del self.frames[: len(self.frames) - self.KEEP]

    def latency_rows(self):
        with self.lock:
            self._advance()
            last = self.frames[-127:]
        return [(t - 2_000_000, t, t - 4_000_000) for t in last]

    def frame_count(self):
        with self.lock:
            self._advance()
            return self.index

    def window_stats(self, secs):
        """(frames per second, frame times in ms) over the last secs seconds."""
        with self.lock:
            self._advance()
            start = time.monotonic_ns() - int(secs * 1e9)
            recent = [t for t in self.frames if t >= start]
        times = [(b - a) / 1e6 for a, b in zip(recent, recent[1:])]
        return (len(recent) / secs if secs > 0 else 0.0), times


# ------------------------------------------------------------------ device state

class Proc:
    def __init__(self, pid, cmdline, user):
        self.pid, self.cmdline, self.user = pid, cmdline, user
        self.stop = threading.Event()


class Device:
    def __init__(self, profile_name, files_root, script_env, script_path):
        self.profile_name = profile_name
        self.profile = profiles.PROFILES[profile_name]
        self.files_root = os.path.abspath(files_root)
        self.script_env = script_env
        self.script_path = script_path
        self.control_port = 0
        self.tools_dir = None
        self.lock = threading.RLock()
        self.frame_clock = FrameClock(self.profile["refresh_hz"])
        self.foreground = self.profile["foreground"]
        self._packages = {}
        for name, third, launcher, vname, vcode, activity in self.profile["packages"]:
            self._packages[name] = {"name": name, "third_party": third, "launcher": launcher,
                                    "version_name": vname, "version_code": vcode, "activity": activity}
        self.settings = {("secure", "enabled_input_methods"): self.profile["input_methods"] or None,
                         ("global", "adb_enabled"): "1",
                         ("global", "development_settings_enabled"): "1",
                         ("global", "window_animation_scale"): "1.0",
                         ("system", "screen_brightness"): "128",
                         ("system", "screen_off_timeout"): "60000"}
        self.local = {}  # simulator settings: atrace_seconds_scale, bugreport, ...
        self.procs = {}
        self.next_pid = 20000
        self.faults = []
        self.answers = []
        self.command_log = []
        self.collector = {}
        self.collector_runs = {}
        self.tcpip_port = None
        self.running_services = set()
        self.appops = {}
        self.overlay_lines = []
        self.overlay_commands = []
        self.reboots = 0
        self.offline = False
        self.transports = set()
        self.services = services.load()
        for d in ("data/local/tmp", "sdcard/Download", "bugreports"):
            os.makedirs(os.path.join(self.files_root, d), exist_ok=True)

    # files -----------------------------------------------------------
    def file_path(self, path, must_exist=False):
        if not path:
            return None
        norm = posixpath.normpath("/" + path.lstrip("/")) if not path.startswith("/") else posixpath.normpath(path)
        norm = "/" + norm.lstrip("/")
        host = os.path.join(self.files_root, norm.lstrip("/"))
        if os.path.commonpath([host, self.files_root]) != self.files_root:
            return None
        if must_exist and not os.path.lexists(host):
            return None
        return host

    def read_only(self, path):
        return path.startswith(("/system", "/vendor", "/proc", "/sys"))

    def virtual_file(self, path):
        if path == "/proc/meminfo":
            return self.profile["meminfo"]
        if path == "/proc/version":
            return "Linux version 5.15.110-android14-11 (build-user@build-host) #1 SMP PREEMPT\n"
        return None

    # facts -----------------------------------------------------------
    def props(self):
        return dict(self.profile["props"])

    def resolution(self):
        m = re.search(r"Physical size: (\S+)", self.profile["wm_size"])
        return m.group(1) if m else ""

    def packages(self):
        with self.lock:
            return list(self._packages.values())

    def package(self, name):
        with self.lock:
            return self._packages.get(name)

    def install(self, name, version_name="1.0", version_code=1, third_party=True, launcher=True):
        with self.lock:
            self._packages[name] = {"name": name, "third_party": third_party, "launcher": launcher,
                                    "version_name": version_name, "version_code": version_code,
                                    "activity": name + "/.MainActivity"}

    def set_foreground(self, package):
        with self.lock:
            self.foreground = package or None

    def foreground_activity(self):
        with self.lock:
            if not self.foreground:
                return None
            p = self._packages.get(self.foreground)
            return (p and p["activity"]) or (self.foreground + "/.MainActivity")

    def app_layers(self):
        act = self.foreground_activity()
        if not act:
            return []
        if self.profile["layers"] == "legacy":
            return ["SurfaceView - %s#0" % act, "%s#0" % act]
        return ["SurfaceView[%s](BLAST)#4821" % act, "%s#4817" % act]

    def layers(self):
        base = ["com.android.systemui.ImageWallpaper#12", "StatusBar#74", "NavigationBar0#80"]
        return self.app_layers() + base

    def setting(self, ns, key):
        with self.lock:
            return self.settings.get((ns, key))

    def settings_list(self, ns):
        with self.lock:
            rows = [(k, v) for (n, k), v in self.settings.items() if n == ns and v is not None]
        return sorted(rows)

    def uid_of(self, package):
        with self.lock:
            names = sorted(self._packages)
        return 10100 + names.index(package) if package in names else 0

    def put_setting(self, ns, key, value):
        with self.lock:
            self.settings[(ns, key)] = value

    def settings_scale(self, key, default):
        return float(self.local.get(key, default))

    def get_setting_local(self, key, default):
        return self.local.get(key, default)

    # app services and permissions ------------------------------------
    def start_service(self, component):
        with self.lock:
            self.running_services.add(component)

    def stop_service(self, component):
        with self.lock:
            was = component in self.running_services
            self.running_services.discard(component)
            return was

    def service_running(self, component):
        with self.lock:
            return component in self.running_services

    def appop(self, package, op):
        with self.lock:
            return self.appops.get((package, op))

    def set_appop(self, package, op, mode):
        with self.lock:
            self.appops[(package, op)] = mode

    def activity_started(self, package):
        """Opening an app brings it to the front; the overlay's permission page grants the
        permission when the test says the tester taps allow."""
        with self.lock:
            self.foreground = package
            if self.local.get("grant_on_permission_page") and package == "com.tavrin.overlay":
                self.appops[(package, "SYSTEM_ALERT_WINDOW")] = "allow"

    # processes -------------------------------------------------------
    def start_process(self, cmdline, user):
        with self.lock:
            self.next_pid += 1
            proc = Proc(self.next_pid, cmdline, user)
            self.procs[proc.pid] = proc
            return proc

    def end_process(self, proc):
        with self.lock:
            self.procs.pop(proc.pid, None)

    def process_rows(self):
        rows = list(self.profile["ps"]["rows"])
        with self.lock:
            names = {r[4] for r in rows}
            if self.foreground and self.foreground not in names:
                rows.append(("u0_a150", 9000, 5.0, 300000, self.foreground))
            for proc in self.procs.values():
                first = proc.cmdline.split()[0] if proc.cmdline.split() else "sh"
                rows.append((proc.user, proc.pid, 0.0, 2048, posixpath.basename(first)))
        return rows

    def kill_matching(self, pattern, full, exclude=None):
        try:
            rx = re.compile(pattern)
        except re.error:
            return 0
        victims = []
        with self.lock:
            for proc in self.procs.values():
                if exclude is not None and proc is getattr(exclude, "proc", None):
                    continue
                text = proc.cmdline if full else posixpath.basename(proc.cmdline.split()[0] if proc.cmdline else "")
                if rx.search(text):
                    victims.append(proc)
        for proc in victims:
            proc.stop.set()
        return len(victims)

    # collector -------------------------------------------------------
    def collector_knobs(self):
        with self.lock:
            return dict(self.collector)

    def collector_run(self, port):
        with self.lock:
            return self.collector_runs.get(port)

    def run_collector(self, ctx, interval_ms, target, port):
        run = {"started": time.monotonic(), "interval_ms": interval_ms, "target": target, "stop": ctx.stop}
        with self.lock:
            self.collector_runs[port] = run
        ctx.stop.wait()
        with self.lock:
            if self.collector_runs.get(port) is run:
                del self.collector_runs[port]

    # scripts ---------------------------------------------------------
    def run_script(self, ctx, host_path, args):
        env = dict(os.environ)
        env.update(self.script_env)
        env.update({k: v for k, v in ctx.env.items()})
        env["PHONE_SIM_DEVICE_ROOT"] = self.files_root
        env["PHONE_SIM_CONTROL_PORT"] = str(self.control_port)
        # The test's own tools first, then the phone's tools, then the computer's.
        dirs = list(self.script_path) + ([self.tools_dir] if self.tools_dir else [])
        env["PATH"] = os.pathsep.join(dirs + [env.get("PATH", "/usr/bin:/bin")])
        try:
            child = subprocess.Popen(["/usr/bin/mksh", host_path] + list(args), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     cwd=self.files_root, start_new_session=True)
        except OSError as e:
            ctx.error("%s: %s\n" % (commands.SH, e.strerror))
            return 126

        def pump(src, sink):
            for chunk in iter(lambda: src.read1(65536), b""):
                sink(chunk)
            src.close()

        pumps = [threading.Thread(target=pump, args=(child.stdout, ctx.out), daemon=True),
                 threading.Thread(target=pump, args=(child.stderr, ctx.err), daemon=True)]
        for p in pumps:
            p.start()
        while child.poll() is None:
            if ctx.stop.wait(0.05):
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                child.wait()
                break
        for p in pumps:
            p.join(timeout=2)
        code = child.returncode
        return 128 - code if code < 0 else code

    # faults ----------------------------------------------------------
    def take_fault(self, line):
        with self.lock:
            for f in self.faults:
                if re.search(f.get("command", "."), line):
                    if f.get("times") is not None:
                        f["times"] -= 1
                        if f["times"] <= 0:
                            self.faults.remove(f)
                    return dict(f)
        return None

    def take_answer(self, line):
        with self.lock:
            for a in self.answers:
                if re.search(a["command"], line):
                    return a
        return None

    def drop_transports(self, offline):
        with self.lock:
            self.offline = self.offline or offline
            victims = list(self.transports)
        for t in victims:
            t.shutdown()

    def state(self):
        files = []
        for dirpath, dirnames, filenames in os.walk(self.files_root):
            for fn in filenames:
                files.append("/" + os.path.relpath(os.path.join(dirpath, fn), self.files_root))
        with self.lock:
            return {
                "profile": self.profile_name,
                "packages": sorted(self._packages),
                "foreground": self.foreground,
                "files": sorted(files),
                "processes": [{"pid": p.pid, "user": p.user, "cmdline": p.cmdline} for p in self.procs.values()],
                "collector_running": sorted(self.collector_runs),
                "tcpip_port": self.tcpip_port,
                "rooted": self.profile["su"] == "root",
                "offline": self.offline,
                "connections": len(self.transports),
                "reboots": self.reboots,
                "services": sorted(self.running_services),
                "appops": {"%s/%s" % k: v for k, v in self.appops.items()},
                "overlay_lines": list(self.overlay_lines[-50:]),
                "faults": self.faults,
                "settings": {"%s/%s" % k: v for k, v in self.settings.items()},
            }

    # shell -----------------------------------------------------------
    def run_shell(self, line, out, err, stop_event, stdin=None):
        """Runs one command line as the shell user; returns the exit code (None: the transport
        went away on purpose and no answer must follow)."""
        with self.lock:
            self.command_log.append(line)
        log("shell: %r" % line)
        proc = self.start_process(line, "shell")
        watcher = threading.Thread(target=lambda: (stop_event.wait(), proc.stop.set()), daemon=True)
        watcher.start()
        ctx = commands.Ctx(self, out, err, proc.stop)
        ctx.proc = proc
        ctx.stdin = stdin or (lambda n: b"")
        try:
            fault = self.take_fault(line)
            if fault:
                kind = fault.get("kind")
                delay = fault.get("delay_ms", 0) / 1000.0
                if kind == "slow":
                    if proc.stop.wait(delay):
                        return 130
                elif kind == "hang":
                    proc.stop.wait()
                    return 130
                elif kind == "flood":
                    total = int(fault.get("bytes", DEFAULT_FLOOD_BYTES))
                    chunk = b"0123456789abcdef" * 4096
                    while total > 0 and not proc.stop.is_set():
                        out(chunk[: min(total, len(chunk))])
                        total -= len(chunk)
                    return 0
                elif kind in ("offline", "disconnect"):
                    if delay:
                        proc.stop.wait(delay)
                    self.drop_transports(offline=kind == "offline")
                    return None
                elif kind == "exit":
                    err(fault.get("stderr", "").encode())
                    return int(fault.get("exit", 1))
            answer = self.take_answer(line)
            if answer:
                out(answer.get("stdout", "").encode("utf-8"))
                if answer.get("stdout_b64"):
                    out(base64.b64decode(answer["stdout_b64"]))
                err(answer.get("stderr", "").encode("utf-8"))
                return int(answer.get("exit", 0))
            return commands.run_line(ctx, line)
        except Exception as e:  # a simulator bug must show, not hang the test
            import traceback
            traceback.print_exc()
            err(("phone_sim internal error: %s\n" % e).encode())
            return 255
        finally:
            self.end_process(proc)
            proc.stop.set()


# ------------------------------------------------------------------ adb transport

class Stream:
    def __init__(self, transport, local_id, remote_id):
        self.t, self.local_id, self.remote_id = transport, local_id, remote_id
        self.cond = threading.Condition()
        self.inbox = bytearray()
        self.ready = True
        self.closed = threading.Event()
        self.opened = False

    def accept(self):
        self.t.send(A_OKAY, self.local_id, self.remote_id)
        self.opened = True

    def write(self, data):
        if not data:
            return not self.closed.is_set()
        view = memoryview(data)
        step = self.t.max_payload
        for i in range(0, len(view), step):
            with self.cond:
                while not self.ready and not self.closed.is_set():
                    self.cond.wait(0.5)
                if self.closed.is_set():
                    return False
                self.ready = False
            if not self.t.send(A_WRTE, self.local_id, self.remote_id, bytes(view[i:i + step])):
                self.on_peer_close()
                return False
        return True

    def on_okay(self):
        with self.cond:
            self.ready = True
            self.cond.notify_all()

    def on_data(self, data):
        with self.cond:
            self.inbox += data
            self.cond.notify_all()
        self.t.send(A_OKAY, self.local_id, self.remote_id)

    def read(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        with self.cond:
            while not self.inbox and not self.closed.is_set():
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                self.cond.wait(left if left is not None else 0.5)
            data = bytes(self.inbox)
            self.inbox.clear()
            return data

    def read_exact(self, n):
        with self.cond:
            while len(self.inbox) < n and not self.closed.is_set():
                self.cond.wait(0.5)
            if len(self.inbox) < n:
                return None
            data = bytes(self.inbox[:n])
            del self.inbox[:n]
            return data

    def read_upto(self, n):
        """Up to n bytes, fewer only when the peer closed the stream."""
        with self.cond:
            while len(self.inbox) < n and not self.closed.is_set():
                self.cond.wait(0.5)
            data = bytes(self.inbox[:n])
            del self.inbox[:n]
            return data

    def close(self):
        if self.closed.is_set():
            return
        self.on_peer_close()
        self.t.send(A_CLSE, self.local_id, self.remote_id)

    def on_peer_close(self):
        with self.cond:
            self.closed.set()
            self.cond.notify_all()
        self.t.forget(self)


class ShellV2Input:
    """The stdin packets of a shell v2 stream, as a byte source; close-stdin ends it."""
    STDIN, CLOSE_STDIN = 0, 4

    def __init__(self, stream):
        self.stream, self.buf, self.eof = stream, bytearray(), False

    def read(self, n):
        while len(self.buf) < n and not self.eof:
            header = self.stream.read_exact(5)
            if header is None:
                self.eof = True
                break
            kind, length = struct.unpack("<BI", header)
            data = self.stream.read_exact(length) if length else b""
            if data is None or kind == self.CLOSE_STDIN:
                self.eof = True
            elif kind == self.STDIN:
                self.buf += data
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data


class Transport:
    def __init__(self, device, sock):
        self.device, self.sock = device, sock
        self.wlock = threading.Lock()
        self.slock = threading.Lock()
        self.streams = {}
        self.next_id = 1
        self.max_payload = MAX_PAYLOAD_BYTES
        self.alive = True

    def send(self, cmd, a0, a1, data=b""):
        header = struct.pack("<6I", cmd, a0, a1, len(data), 0, cmd ^ 0xFFFFFFFF)
        try:
            with self.wlock:
                self.sock.sendall(header + data)
            return True
        except OSError:
            self.shutdown()
            return False

    def forget(self, stream):
        with self.slock:
            self.streams.pop(stream.local_id, None)

    def shutdown(self):
        if not self.alive:
            return
        self.alive = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                return None
            buf += chunk
        return bytes(buf)

    def run(self):
        with self.device.lock:
            self.device.transports.add(self)
        try:
            while self.alive:
                header = self.recv_exact(24)
                if header is None:
                    break
                cmd, a0, a1, length, _crc, magic = struct.unpack("<6I", header)
                if magic != cmd ^ 0xFFFFFFFF:
                    break
                data = self.recv_exact(length) if length else b""
                if data is None:
                    break
                self.handle(cmd, a0, a1, data)
        except OSError:
            pass
        finally:
            self.alive = False
            with self.device.lock:
                self.device.transports.discard(self)
            with self.slock:
                streams = list(self.streams.values())
            for s in streams:
                s.on_peer_close()
            try:
                self.sock.close()
            except OSError:
                pass

    def handle(self, cmd, a0, a1, data):
        if cmd == A_CNXN:
            log("CNXN version=0x%08x maxdata=%d %r" % (a0, a1, data[:200]))
            if self.device.offline:
                return  # an offline phone never finishes the handshake
            self.max_payload = max(4096, min(a1 or MAX_PAYLOAD_BYTES, MAX_PAYLOAD_BYTES))
            b = self.device.profile["banner"]
            banner = "device::ro.product.name=%s;ro.product.model=%s;ro.product.device=%s;features=%s" % (
                b["ro.product.name"], b["ro.product.model"], b["ro.product.device"], FEATURES)
            self.send(A_CNXN, A_VERSION, MAX_PAYLOAD_BYTES, banner.encode())
        elif cmd == A_OPEN:
            with self.slock:
                local = self.next_id
                self.next_id += 1
                stream = Stream(self, local, a0)
                self.streams[local] = stream
            service = data.rstrip(b"\0").decode("utf-8", "replace")
            threading.Thread(target=self.serve, args=(stream, service), daemon=True).start()
        elif cmd == A_OKAY:
            with self.slock:
                stream = self.streams.get(a1)
            if stream:
                stream.on_okay()
        elif cmd == A_WRTE:
            with self.slock:
                stream = self.streams.get(a1)
            if stream:
                stream.on_data(data)
        elif cmd == A_CLSE:
            with self.slock:
                stream = self.streams.get(a1)
            if stream:
                stream.on_peer_close()

    def refuse(self, stream):
        self.forget(stream)
        stream.closed.set()
        self.send(A_CLSE, 0, stream.remote_id)

    # services --------------------------------------------------------
    def serve(self, stream, service):
        log("open: %r" % service)
        try:
            if service.startswith("shell"):
                head, _, cmd = service.partition(":")
                self.serve_shell(stream, cmd, "v2" in head.split(","))
            elif service.startswith("exec:"):
                self.serve_shell(stream, service[5:], False, exec_out=True)
            elif service.startswith("sync:"):
                self.serve_sync(stream)
            elif service.startswith("tcp:"):
                self.serve_tcp(stream, service[4:])
            elif service.startswith("tcpip:"):
                port = service[6:]
                stream.accept()
                if port.isdigit():
                    with self.device.lock:
                        self.device.tcpip_port = int(port)
                    stream.write(("restarting in TCP mode port: %s\n" % port).encode())
                else:
                    stream.write(b"invalid port\n")
                stream.close()
            elif service.startswith("reboot:"):
                stream.accept()
                with self.device.lock:
                    self.device.reboots += 1
                stream.close()
            elif service in ("root:", "unroot:", "remount:", "enable-verity:", "disable-verity:"):
                stream.accept()
                stream.write(b"adbd cannot run as root in production builds\n")
                stream.close()
            else:
                self.refuse(stream)
        except Exception:
            import traceback
            traceback.print_exc()
            stream.close()

    def serve_shell(self, stream, cmd, v2, exec_out=False):
        stream.accept()
        if not cmd.strip():
            stream.close()  # no interactive shells here
            return

        def packet(kind):
            def write(data):
                if data:
                    for i in range(0, len(data), self.max_payload - 5):
                        part = data[i:i + self.max_payload - 5]
                        stream.write(struct.pack("<BI", kind, len(part)) + part)
            return write

        if v2:
            out, err = packet(SHELL_STDOUT), packet(SHELL_STDERR)
            stdin = ShellV2Input(stream).read
        else:
            out = stream.write
            err = (lambda data: None) if exec_out else stream.write
            stdin = stream.read_upto
        code = self.device.run_shell(cmd, out, err, stream.closed, stdin)
        if code is None:
            return
        if v2 and not stream.closed.is_set():
            stream.write(struct.pack("<BIB", SHELL_EXIT, 1, code & 0xFF))
        stream.close()

    def serve_tcp(self, stream, target):
        try:
            port = int(target.rsplit(":", 1)[-1])
        except ValueError:
            self.refuse(stream)
            return
        module = self.device.services.get(port)
        if module is None:
            self.refuse(stream)
            return
        stream_accept = stream.accept
        accepted = threading.Event()

        # Services may start writing on their own thread at once; the OKAY must go first.
        def write_after_accept(data, _write=stream.write):
            accepted.wait()
            return _write(data)

        stream.write = write_after_accept
        if module.open_stream(self.device, stream):
            stream_accept()
            accepted.set()
        else:
            self.refuse(stream)
            accepted.set()

    # sync ------------------------------------------------------------
    def serve_sync(self, stream):
        stream.accept()
        dev = self.device
        while True:
            req = stream.read_exact(8)
            if req is None:
                break
            rid, n = req[:4], struct.unpack("<I", req[4:])[0]
            if rid == b"QUIT":
                break
            if n > 4096:
                self.sync_fail(stream, "path too long")
                break
            arg = stream.read_exact(n) if n else b""
            if arg is None:
                break
            path = arg.decode("utf-8", "surrogateescape")
            if rid == b"STAT":
                st = self.stat(path)
                stream.write(struct.pack("<4sIII", b"STAT", st[0] if st else 0, st[1] if st else 0,
                                         st[2] if st else 0))
            elif rid in (b"STA2", b"LST2"):
                st = self.stat(path)
                if st:
                    mode, size, mtime = st
                    stream.write(struct.pack("<4sIQQIIIIQqqq", rid, 0, 0xFD00, 1, mode, 1, 2000, 2000,
                                             size, mtime, mtime, mtime))
                else:
                    stream.write(struct.pack("<4sIQQIIIIQqqq", rid, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0))
            elif rid == b"LIST":
                host = dev.file_path(path, must_exist=True)
                if host and os.path.isdir(host):
                    for name in [".", ".."] + sorted(os.listdir(host)):
                        st = os.stat(os.path.join(host, name)) if name not in (".", "..") else os.stat(host)
                        raw = name.encode("utf-8", "surrogateescape")
                        stream.write(struct.pack("<4sIIII", b"DENT", st.st_mode, st.st_size & 0xFFFFFFFF,
                                                 int(st.st_mtime), len(raw)) + raw)
                stream.write(struct.pack("<4sIIII", b"DONE", 0, 0, 0, 0))
            elif rid == b"RECV":
                self.sync_recv(stream, path)
            elif rid == b"SEND":
                if not self.sync_send(stream, path):
                    break
            else:
                self.sync_fail(stream, "unknown sync request")
                break
        stream.close()

    def stat(self, path):
        virtual = self.device.virtual_file(path)
        if virtual is not None:
            return (statmod.S_IFREG | 0o444, 0, int(time.time()))
        host = self.device.file_path(path, must_exist=True)
        if host is None:
            return None
        st = os.stat(host)
        mode = (statmod.S_IFDIR | 0o771) if os.path.isdir(host) else (statmod.S_IFREG | (st.st_mode & 0o777))
        return (mode, st.st_size & 0xFFFFFFFF, int(st.st_mtime))

    def sync_fail(self, stream, message):
        raw = message.encode()
        stream.write(struct.pack("<4sI", b"FAIL", len(raw)) + raw)

    def sync_recv(self, stream, path):
        virtual = self.device.virtual_file(path)
        if virtual is not None:
            data = virtual.encode()
        else:
            host = self.device.file_path(path, must_exist=True)
            if host is None or os.path.isdir(host):
                self.sync_fail(stream, "No such file or directory" if host is None else "Is a directory")
                return
            with open(host, "rb") as f:
                data = f.read()
        for i in range(0, len(data), SYNC_DATA_MAX_BYTES):
            part = data[i:i + SYNC_DATA_MAX_BYTES]
            stream.write(struct.pack("<4sI", b"DATA", len(part)) + part)
        stream.write(struct.pack("<4sI", b"DONE", 0))

    def sync_send(self, stream, request):
        path, _, mode_text = request.rpartition(",")
        if not path:
            path, mode_text = request, "33188"
        dev = self.device
        failure = None
        fault = dev.take_fault("push " + path)
        if fault and fault.get("kind") == "push_fail":
            failure = fault.get("message", "couldn't create file: Permission denied")
        host = dev.file_path(path)
        if failure is None and (host is None or dev.read_only(path)):
            failure = "couldn't create file: Read-only file system"
        tmp = None
        if failure is None:
            try:
                os.makedirs(os.path.dirname(host), exist_ok=True)
                fd, tmp = tempfile.mkstemp(dir=os.path.dirname(host), prefix=".push-")
                out = os.fdopen(fd, "wb")
            except OSError as e:
                failure = "couldn't create file: %s" % e.strerror
        ok = True
        while True:
            req = stream.read_exact(8)
            if req is None:
                ok = False
                break
            rid, n = req[:4], struct.unpack("<I", req[4:])[0]
            if rid == b"DATA":
                if n > SYNC_DATA_MAX_BYTES:
                    failure, ok = "data too large", False
                    break
                chunk = stream.read_exact(n)
                if chunk is None:
                    ok = False
                    break
                if failure is None:
                    out.write(chunk)
            elif rid == b"DONE":
                break
            else:
                failure, ok = "invalid data message", False
                break
        if tmp is not None:
            out.close()
            if failure is None and ok:
                try:
                    mode = int(mode_text) & 0o777
                except ValueError:
                    mode = 0o644
                os.chmod(tmp, mode or 0o644)
                os.replace(tmp, host)
            else:
                os.unlink(tmp)
        if not ok and failure is None:
            return False
        if failure is not None:
            self.sync_fail(stream, failure)
            return ok
        stream.write(struct.pack("<4sI", b"OKAY", 0))
        return True


# ------------------------------------------------------------------ control channel

def handle_control(device, request):
    op = request.get("op")
    d = device
    if op == "ping":
        return {"ok": True}
    if op == "state":
        return dict(d.state(), ok=True)
    if op == "commands":
        with d.lock:
            return {"ok": True, "commands": list(d.command_log)}
    if op == "fault":
        fault = {k: v for k, v in request.items() if k != "op"}
        if fault.get("kind") not in ("hang", "flood", "slow", "offline", "disconnect", "exit", "push_fail"):
            return {"ok": False, "error": "unknown fault kind"}
        fault.setdefault("command", ".")
        re.compile(fault["command"])
        with d.lock:
            d.faults.append(fault)
        return {"ok": True}
    if op == "clear_faults":
        with d.lock:
            d.faults.clear()
            d.answers.clear()
        return {"ok": True}
    if op == "answer":
        re.compile(request["command"])
        with d.lock:
            d.answers.insert(0, {k: request.get(k, "") for k in ("command", "stdout", "stdout_b64", "stderr")} |
                             {"exit": int(request.get("exit", 0))})
        return {"ok": True}
    if op == "disconnect":
        d.drop_transports(offline=False)
        return {"ok": True}
    if op == "offline":
        d.drop_transports(offline=True)
        return {"ok": True}
    if op == "online":
        with d.lock:
            d.offline = False
        # Connections that were left hanging in the handshake are dropped so adb retries now.
        d.drop_transports(offline=False)
        return {"ok": True}
    if op == "collector":
        with d.lock:
            d.collector.update({k: v for k, v in request.items() if k != "op"})
        return {"ok": True}
    if op == "set":
        with d.lock:
            d.local.update({k: v for k, v in request.items() if k != "op"})
        return {"ok": True}
    if op == "frames":
        # The app's layers present a frame pattern (frame_patterns.py) in place of the frame clock.
        pattern = frame_patterns.FramePattern({k: v for k, v in request.items() if k != "op"})
        d.frame_clock = frame_patterns.PatternClock(pattern)
        return {"ok": True}
    if op == "foreground":
        d.set_foreground(request.get("package"))
        return {"ok": True}
    if op == "install":
        d.install(request["package"], request.get("version_name", "1.0"), int(request.get("version_code", 1)),
                  bool(request.get("third_party", True)), bool(request.get("launcher", True)))
        return {"ok": True}
    if op == "appops":
        d.set_appop(request["package"], request.get("name", "SYSTEM_ALERT_WINDOW"), request.get("mode", "allow"))
        return {"ok": True}
    if op == "overlay_command":
        with d.lock:
            d.overlay_commands.append({"id": request.get("id", ""), "action": request.get("action", "")})
        return {"ok": True}
    if op == "overlay_lines":
        with d.lock:
            return {"ok": True, "lines": list(d.overlay_lines)}
    if op == "exec":
        # A phone tool called by a pushed script that runs on this computer (device_tool).
        out, err, stop = bytearray(), bytearray(), threading.Event()
        timer = threading.Timer(float(request.get("timeout_s", 30)), stop.set)
        timer.start()
        try:
            code = d.run_shell(request["line"], out.extend, err.extend, stop)
        finally:
            timer.cancel()
        return {"ok": True, "stdout_b64": base64.b64encode(bytes(out)).decode(),
                "stderr_b64": base64.b64encode(bytes(err)).decode(), "exit": 255 if code is None else code}
    if op == "kill":
        return {"ok": True, "killed": d.kill_matching(request.get("pattern", "^$"), True)}
    return {"ok": False, "error": "unknown op"}


def serve_control(device, conn):
    with conn:
        f = conn.makefile("rwb")
        for raw in f:
            try:
                reply = handle_control(device, json.loads(raw.decode("utf-8")))
            except Exception as e:  # a bad request gets an answer, never a dead channel
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            f.write((json.dumps(reply, ensure_ascii=False) + "\n").encode("utf-8"))
            f.flush()


def listen(host, port):
    for _ in range(20):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen(16)
        got = s.getsockname()[1]
        # The adb server probes odd ports 5555-5585 for emulators: never sit there.
        if port != 0 or not (5555 <= got <= 5585):
            return s
        s.close()
    raise OSError("no usable port")


def accept_loop(sock, handler):
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


DEVICE_TOOLS = ["dumpsys", "getprop", "settings", "wm", "cmd", "pm", "am", "ps", "pkill", "atrace",
                "appops", "id", "su", "awk", "cat"]


def make_tools_dir():
    """A folder of the phone's tools for pushed scripts: each name runs device_tool."""
    folder = tempfile.mkdtemp(prefix="phone-sim-tools-")
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_tool")
    for name in DEVICE_TOOLS:
        os.symlink(target, os.path.join(folder, name))
    return folder


def main(argv=None):
    ap = argparse.ArgumentParser(description="simulated phone for adb")
    ap.add_argument("--profile", default="pixel8_android14", choices=sorted(profiles.PROFILES))
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--control-port", type=int, default=0)
    ap.add_argument("--files", help="folder for the phone's files (default: a temporary one)")
    ap.add_argument("--adb-server-port", type=int, help="adb server to kill when this process is told to end")
    ap.add_argument("--script-env", action="append", default=[], metavar="KEY=VALUE")
    ap.add_argument("--script-path", action="append", default=[], metavar="DIR")
    ap.add_argument("--fault", action="append", default=[], metavar="JSON")
    ap.add_argument("--answer", action="append", default=[], metavar="JSON")
    ap.add_argument("--collector", metavar="JSON")
    ap.add_argument("--set", action="append", default=[], metavar="JSON")
    ap.add_argument("--foreground")
    ap.add_argument("--remove-on-exit", metavar="DIR", help="folder to delete when told to end")
    ap.add_argument("--exit-on-stdin-eof", action="store_true",
                    help="end (and clean up) when standard input closes: the test process is gone")
    args = ap.parse_args(argv)

    own_files = args.files is None
    files = args.files or tempfile.mkdtemp(prefix="phone-sim-files-")
    script_env = dict(kv.split("=", 1) for kv in args.script_env)
    device = Device(args.profile, files, script_env, [os.path.abspath(p) for p in args.script_path])
    for text in args.fault:
        handle_control(device, dict(json.loads(text), op="fault"))
    for text in args.answer:
        handle_control(device, dict(json.loads(text), op="answer"))
    for text in args.set:
        handle_control(device, dict(json.loads(text), op="set"))
    if args.collector:
        handle_control(device, dict(json.loads(args.collector), op="collector"))
    if args.foreground:
        device.set_foreground(args.foreground)

    adb_sock = listen(args.host, args.port)
    control_sock = listen("127.0.0.1", args.control_port)
    device.control_port = control_sock.getsockname()[1]
    device.tools_dir = make_tools_dir()

    def on_adb(conn):
        Transport(device, conn).run()

    def on_control(conn):
        serve_control(device, conn)

    def finish(*_):
        for proc in list(device.procs.values()):
            proc.stop.set()
        if args.adb_server_port:
            env = dict(os.environ, ANDROID_ADB_SERVER_PORT=str(args.adb_server_port))
            try:
                subprocess.run(["/usr/bin/adb", "kill-server"], env=env, timeout=5,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except (OSError, subprocess.SubprocessError):
                pass
        time.sleep(0.1)  # lets script children see their stop and be killed
        if own_files:
            shutil.rmtree(files, ignore_errors=True)
        shutil.rmtree(device.tools_dir, ignore_errors=True)
        if args.remove_on_exit:
            shutil.rmtree(args.remove_on_exit, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            finish()
        threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=accept_loop, args=(control_sock, on_control), daemon=True).start()
    threading.Thread(target=accept_loop, args=(adb_sock, on_adb), daemon=True).start()
    port = adb_sock.getsockname()[1]
    print("phone_sim port=%d control=%d files=%s serial=%s:%d" % (
        port, control_sock.getsockname()[1], os.path.abspath(files), args.host, port), flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
