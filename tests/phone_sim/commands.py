"""The simulated phone's shell: parses a command line, runs the pipeline and answers from the
device state and its profile.

Adding a command is one entry in COMMANDS: a regular expression matched against the stage's
words joined by single blanks, and a handler(ctx, argv, match) -> exit code that writes through
ctx.out / ctx.err. Filters after a pipe (grep, head, tail, wc, cat) are applied in Python.
"""
import io
import os
import re
import shlex
import shutil
import zipfile
import time

import surface_proto

SH = "/system/bin/sh"
ATRACE_CATEGORIES = set(
    "gfx input view webview wm am sm audio video camera hal res dalvik rs bionic power pm ss database "
    "network adb vibrator aidl nnapi rro binder_driver binder_lock sched irq i2c freq membus idle disk "
    "mmc sync workq memreclaim regulators thermal memory".split())


class ShellError(Exception):
    pass


class Ctx:
    """What a running command sees: its outputs, its stop signal, the device and its rights."""

    def __init__(self, device, out, err, stop, root=False, env=None):
        self.device = device
        self.out = out
        self.err = err
        self.stop = stop
        self.root = root
        self.env = dict(env or {})
        self.stdin = lambda n: b""
        self.proc = None

    def text(self, s):
        data = s if isinstance(s, bytes) else s.encode("utf-8")
        if self.device.profile.get("crlf"):
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        self.out(data)

    def error(self, s):
        self.err(s.encode("utf-8") if isinstance(s, str) else s)

    def child(self, out=None, err=None, root=None):
        c = Ctx(self.device, out or self.out, err or self.err, self.stop,
                self.root if root is None else root, self.env)
        c.stdin, c.proc = self.stdin, self.proc
        return c


# ---------------------------------------------------------------- parsing

def tokenize(line):
    lex = shlex.shlex(line, posix=True, punctuation_chars=";&|<>")
    lex.commenters = ""
    lex.whitespace_split = True
    try:
        return list(lex)
    except ValueError as e:
        raise ShellError("%s: syntax error: %s" % (SH, e))


def split_list(tokens):
    """[(operator_before, stage_tokens_of_pipeline...)]: ';' and '&&' / '||' sequences."""
    seq, cur, op = [], [], ";"
    for t in tokens:
        if t in (";", "&&", "||"):
            if cur:
                seq.append((op, cur))
            cur, op = [], t
        else:
            cur.append(t)
    if cur:
        seq.append((op, cur))
    return seq


def split_pipeline(tokens):
    stages, cur = [], []
    for t in tokens:
        if t == "|":
            stages.append(cur)
            cur = []
        else:
            cur.append(t)
    stages.append(cur)
    if any(not s for s in stages):
        raise ShellError("%s: syntax error: '|' unexpected" % SH)
    return stages


def split_redirects(tokens):
    """Returns (words, stdout_target, append, stderr_mode) where stderr_mode is None,
    'null', 'stdout' or a path."""
    words, out, append, err = [], None, False, None
    i = 0
    while i < len(tokens):
        t = tokens[i]
        nxt = tokens[i + 1] if i + 1 < len(tokens) else None
        if t == "2" and nxt in (">", ">>", ">&") and i + 2 < len(tokens):
            target = tokens[i + 2]
            if nxt == ">&" and target == "1":
                err = "stdout"
            elif target == "/dev/null":
                err = "null"
            else:
                err = target
            i += 3
            continue
        if t in (">", ">>") and nxt is not None:
            out, append = nxt, t == ">>"
            i += 2
            continue
        if t == "<" and nxt is not None:
            i += 2
            continue
        words.append(t)
        i += 1
    return words, out, append, err


def strip_assignments(words, env):
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        k, v = words[0].split("=", 1)
        env[k] = v
        words = words[1:]
    return words


# ---------------------------------------------------------------- running

def run_line(ctx, line):
    """Runs one shell command line; returns its exit code."""
    try:
        tokens = tokenize(line)
    except ShellError as e:
        ctx.error(str(e) + "\n")
        return 2
    code = 0
    for op, tokens_of in split_list(tokens):
        if op == "&&" and code != 0:
            continue
        if op == "||" and code == 0:
            continue
        try:
            code = run_pipeline(ctx, tokens_of)
        except ShellError as e:
            ctx.error(str(e) + "\n")
            code = 1
        if ctx.stop.is_set():
            break
    return code


def run_pipeline(ctx, tokens):
    stages = split_pipeline(tokens)
    parsed = [split_redirects(s) for s in stages]
    if len(parsed) == 1:
        return run_stage(ctx, parsed[0])
    buf = io.BytesIO()
    code = run_stage(ctx.child(out=buf.write), parsed[0])
    data = buf.getvalue()
    for words, out_path, append, err_mode in parsed[1:]:
        data, code = run_filter(ctx, words, data)
    if out_path:
        write_device_file(ctx, out_path, data, append)
    else:
        ctx.out(data)
    return code


def run_stage(ctx, stage):
    words, out_path, append, err_mode = stage
    env = dict(ctx.env)
    words = strip_assignments(words, env)
    if not words:
        return 0
    sub = ctx.child()
    sub.env = env
    if err_mode == "null":
        sub.err = lambda b: None
    elif err_mode == "stdout":
        sub.err = sub.out
    if out_path:
        if out_path == "/dev/null":
            sub.out = lambda b: None
            return dispatch(sub, words)
        buf = io.BytesIO()
        sub.out = buf.write
        if err_mode == "stdout":
            sub.err = buf.write
        code = dispatch(sub, words)
        write_device_file(ctx, out_path, buf.getvalue(), append)
        return code
    return dispatch(sub, words)


def dispatch(ctx, words):
    joined = " ".join(words)
    for pattern, handler in COMMANDS:
        m = pattern.search(joined)
        if m:
            return handler(ctx, words, m)
    name = words[0]
    if ctx.device.file_path(name, must_exist=True) is None and "/" not in name:
        ctx.error("%s: %s: inaccessible or not found\n" % (SH, name))
        return 127
    ctx.error("%s: %s: can't execute: Permission denied\n" % (SH, name))
    return 126


def write_device_file(ctx, path, data, append):
    host = ctx.device.file_path(path)
    if host is None or not os.path.isdir(os.path.dirname(host)):
        raise ShellError("%s: can't create %s: No such file or directory" % (SH, path))
    with open(host, "ab" if append else "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- filters

def run_filter(ctx, words, data):
    name, args = words[0], words[1:]
    lines = data.decode("utf-8", "surrogateescape").splitlines(keepends=True)
    if name == "grep":
        flags, pattern = set(), None
        for a in args:
            if pattern is None and a.startswith("-") and len(a) > 1:
                flags.update(a[1:])
            elif pattern is None:
                pattern = a
        if pattern is None:
            return b"usage: grep [-clivE] PATTERN\n", 2
        if "E" not in flags and "F" not in flags:
            # Basic regular expressions: '|', '+', '?', '(' and ')' are literal.
            pattern = re.sub(r"(?<!\\)([|+?(){}])", r"\\\1", pattern)
            pattern = pattern.replace("\\\\", "\\")
        rx = re.compile(re.escape(pattern) if "F" in flags else pattern,
                        re.IGNORECASE if "i" in flags else 0)
        hits = [ln for ln in lines if bool(rx.search(ln.rstrip("\r\n"))) != ("v" in flags)]
        if "c" in flags:
            return ("%d\n" % len(hits)).encode(), 0 if hits else 1
        return "".join(hits).encode("utf-8", "surrogateescape"), 0 if hits else 1
    if name in ("head", "tail"):
        n = 10
        for i, a in enumerate(args):
            if re.match(r"^-\d+$", a):
                n = int(a[1:])
            elif a == "-n" and i + 1 < len(args):
                n = int(args[i + 1])
        picked = lines[:n] if name == "head" else lines[-n:] if n else []
        return "".join(picked).encode("utf-8", "surrogateescape"), 0
    if name == "wc" and args == ["-l"]:
        return ("%d\n" % sum(1 for ln in lines if ln.endswith("\n"))).encode(), 0
    if name == "cat" and not args:
        return data, 0
    return ("%s: %s: inaccessible or not found\n" % (SH, name)).encode(), 127


# ---------------------------------------------------------------- handlers

def h_getprop(ctx, argv, m):
    props = ctx.device.props()
    if len(argv) >= 2:
        ctx.text(props.get(argv[1], argv[2] if len(argv) > 2 else "") + "\n")
        return 0
    ctx.text("".join("[%s]: [%s]\n" % (k, v) for k, v in ctx.device.profile["props"]))
    return 0


def h_ls(ctx, argv, m):
    paths = [a for a in argv[1:] if not a.startswith("-")] or ["."]
    code = 0
    for p in paths:
        if p.rstrip("/") == "/sys/devices/system/cpu":
            n = ctx.device.profile["cpu_count"]
            names = ["core_ctl_isolated", "cpufreq", "cpuidle"] + ["cpu%d" % i for i in range(n)] + [
                "hotplug", "isolated", "kernel_max", "modalias", "offline", "online", "possible",
                "power", "present", "uevent"]
            ctx.text("\n".join(sorted(names)) + "\n")
            continue
        host = ctx.device.file_path(p, must_exist=True)
        if host is None:
            ctx.error("ls: %s: No such file or directory\n" % p)
            code = 1
        elif os.path.isdir(host):
            ctx.text("".join(n + "\n" for n in sorted(os.listdir(host))))
        else:
            ctx.text(p + "\n")
    return code


def h_cat(ctx, argv, m):
    code = 0
    for p in argv[1:]:
        virtual = ctx.device.virtual_file(p)
        if virtual is not None:
            ctx.text(virtual)
            continue
        host = ctx.device.file_path(p, must_exist=True)
        if host is None or os.path.isdir(host):
            ctx.error("cat: %s: %s\n" % (p, "Is a directory" if host else "No such file or directory"))
            code = 1
            continue
        with open(host, "rb") as f:
            ctx.out(f.read())
    return code


def h_echo(ctx, argv, m):
    ctx.out((" ".join(argv[1:]) + "\n").encode("utf-8"))
    return 0


def h_mkdir(ctx, argv, m):
    parents = "-p" in argv
    code = 0
    for p in [a for a in argv[1:] if not a.startswith("-")]:
        host = ctx.device.file_path(p)
        if host is None or ctx.device.read_only(p):
            ctx.error("mkdir: '%s': Read-only file system\n" % p)
            code = 1
            continue
        try:
            os.makedirs(host, exist_ok=parents) if parents else os.mkdir(host)
        except OSError as e:
            ctx.error("mkdir: '%s': %s\n" % (p, e.strerror))
            code = 1
    return code


def h_rm(ctx, argv, m):
    flags = "".join(a[1:] for a in argv[1:] if a.startswith("-"))
    code = 0
    for p in [a for a in argv[1:] if not a.startswith("-")]:
        host = ctx.device.file_path(p, must_exist=True)
        if host == ctx.device.files_root or ctx.device.read_only(p):
            ctx.error("rm: %s: Read-only file system\n" % p)
            code = 1
            continue
        if host is None:
            if "f" not in flags:
                ctx.error("rm: %s: No such file or directory\n" % p)
                code = 1
            continue
        if os.path.isdir(host):
            if "r" not in flags:
                ctx.error("rm: %s: is a directory\n" % p)
                code = 1
                continue
            shutil.rmtree(host, ignore_errors=True)
        else:
            os.unlink(host)
    return code


def h_id(ctx, argv, m):
    if ctx.root:
        ctx.text("uid=0(root) gid=0(root) groups=0(root) context=u:r:magisk:s0\n")
    else:
        ctx.text("uid=2000(shell) gid=2000(shell) groups=2000(shell),1004(input),1007(log),1011(adb),"
                 "1015(sdcard_rw),1028(sdcard_r),3001(net_bt_admin),3002(net_bt),3003(inet) "
                 "context=u:r:shell:s0\n")
    return 0


def h_su(ctx, argv, m):
    mode = ctx.device.profile["su"]
    if mode == "missing":
        ctx.error("%s: su: inaccessible or not found\n" % SH)
        return 127
    if mode == "denied":
        ctx.error("Permission denied\n")
        return 1
    rest = argv[1:]
    if rest[:1] == ["-c"] and len(rest) >= 2:
        return run_line(ctx.child(root=True), " ".join(rest[1:]))
    if rest and rest[0] in ("0", "root") and len(rest) > 1:
        return dispatch(ctx.child(root=True), rest[1:])
    return 0


def h_wm_size(ctx, argv, m):
    ctx.text(ctx.device.profile["wm_size"])
    return 0


def h_meminfo_dump(ctx, argv, m):
    ctx.text("Applications Memory Usage (in Kilobytes):\nUptime: 8123456 Realtime: 8123456\n")
    return 0


def h_dumpsys_display(ctx, argv, m):
    ctx.text(ctx.device.profile["display"])
    return 0


def h_dumpsys_sf(ctx, argv, m):
    ctx.text(sf_text_dump(ctx.device))
    return 0


def sf_text_dump(dev):
    """The compositor's text dump: layer blocks, then the composition table of the display.
    The app's SurfaceView renders at render_scale of the screen (a game's render resolution)."""
    prof = dev.profile
    legacy = prof["layers"] == "legacy"
    w, h = (int(v) for v in dev.resolution().split("x"))
    scale = surface_proto.next_scale(dev)
    bw, bh = int(round(w * scale)), int(round(h * scale))
    crop_box = dev.get_setting_local("sf_crop", None) or [0, 0, bw, bh]
    transform = int(dev.get_setting_local("sf_transform", 0))
    frame = dev.frame_clock.frame_count()
    app_layers = dev.app_layers()
    layers = []  # (name, buffer (w, h) or None, z, type)
    if app_layers:
        layers.append((app_layers[0], (bw, bh), 1, 1))
        if dev.get_setting_local("sf_ambiguous", False):
            layers.append((app_layers[0].replace("#4821", "#4822"), (bw, bh), 1, 1))
        layers.append((app_layers[1], (w, h), 0, 1))
    layers += [("com.android.systemui.ImageWallpaper#12", (w, h), -1, 2013),
               ("StatusBar#74", (w, 96), 2, 2000)]
    lines = ["Build configuration: [sf PRESENT_TIME_OFFSET=0 FORCE_HWC_FOR_RBG_TO_YUV=1 MAX_VIRT_DISPLAY_DIM=0]",
             "Sync configuration: [using: EGL_ANDROID_native_fence_sync EGL_KHR_wait_sync]"]
    if prof.get("gles"):
        lines.append(prof["gles"])
    lines += ["", "Visible layers (count = %d)" % len(layers)]
    for name, buf, z, _ in layers:
        kind = "BufferLayer" if legacy else "BufferStateLayer"
        lines += [
            "+ %s (%s)" % (kind, name),
            "  Region TransparentRegion (this=0 count=0)",
            "  VisibleRegion (this=0x7b9c2a40, 1 rects)",
            "      layerStack=   0, z=%9d, pos=(0,0), size=(   0,   0), crop=[  0,   0,  -1,  -1], "
            "isOpaque=1, invalidate=0, dataspace=Default, color=(0.000,0.000,0.000,1.000), "
            "flags=0x00000102, tr=[0.00, 0.00][0.00, 0.00]" % z,
            "      activeBuffer=[%4dx%4d:%4d,  1], queued-frames=0, mRefreshPending=0, frameNumber=%d"
            % (buf[0], buf[1], buf[0] + 16, frame),
            "",
        ]
    lines.append("Display 4619827259835644672 (active) HWC layers:")
    rule = "-" * 120
    if legacy:
        lines += [rule, " Layer name", "           Z |  Comp Type |   Disp Frame (LTRB) |          Source Crop (LTRB)",
                  rule]
    else:
        lines += [rule, " Layer name",
                  "           Z |  Window Type |  Comp Type |  Transform |   Disp Frame (LTRB) |"
                  "          Source Crop (LTRB) |     Frame Rate (Explicit) (Seamlessness) [Focused]", rule]
    for name, buf, z, wtype in layers:
        disp = "%4d %4d %4d %4d" % (0, 0, w, buf[1] if name.startswith("StatusBar") else h)
        app = bool(app_layers) and name.startswith("SurfaceView")
        box = crop_box if app else (0, 0, buf[0], buf[1])
        crop = "%6.1f %6.1f %6.1f %6.1f" % tuple(box)
        lines.append(" " + name)
        if legacy:
            lines.append("  %10d |     Device | %s | %s" % (z + 21000, disp, crop))
        else:
            lines.append("  rel %6d | %12d |     DEVICE | %10d | %s | %s | %44s"
                         % (z, wtype, transform if app else 0, disp, crop, "[ ]"))
    lines += [rule, ""]
    return "\n".join(lines) + "\n"


def h_sf_proto(ctx, argv, m):
    ctx.out(surface_proto.proto_dump(ctx.device, time.monotonic_ns()))
    return 0


def h_sf_list(ctx, argv, m):
    ctx.text("".join(n + "\n" for n in ctx.device.layers()))
    return 0


def h_sf_latency(ctx, argv, m):
    layer = " ".join(argv[3:]) if len(argv) > 3 else ""
    clock = ctx.device.frame_clock
    lines = ["%d" % clock.period_ns]
    if layer and layer in ctx.device.app_layers():
        lines += ["%d\t%d\t%d" % f for f in clock.latency_rows()]
    ctx.text("\n".join(lines) + "\n")
    return 0


def h_sf_latency_clear(ctx, argv, m):
    return 0


def h_dumpsys_window(ctx, argv, m):
    fg = ctx.device.foreground_activity()
    # Some phones leave the focus fields empty while a game runs; callers must fall back.
    hide = ctx.device.profile.get("window_focus") == "null"
    focus = ("Window{3c2e1f0 u0 %s}" % fg) if fg and not hide else "null"
    app = ("ActivityRecord{9a1b u0 %s t57}" % fg) if fg and not hide else "null"
    ctx.text("WINDOW MANAGER WINDOWS (dumpsys window windows)\n"
             "  Window #0 Window{8f0e u0 NavigationBar0}:\n"
             "    mDisplayId=0 rootTaskId=1 mSession=Session{d2 1502:u0a10178} mClient=android.os.BinderProxy@1\n"
             "    mFrame=[0,2274][1080,2400] 1080/2400\n"
             "  mCurrentFocus=%s\n"
             "  mFocusedApp=%s\n" % (focus, app))
    return 0


def h_dumpsys_activities(ctx, argv, m):
    fg = ctx.device.foreground_activity()
    legacy = ctx.device.profile["layers"] == "legacy"
    head = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n"
    if not fg:
        ctx.text(head + "  mResumedActivity: null\n")
    elif legacy:
        ctx.text(head + "  Stack #1: type=standard mode=fullscreen\n"
                 "    mResumedActivity: ActivityRecord{4d1e u0 %s t12}\n"
                 "  mFocusedActivity: ActivityRecord{4d1e u0 %s t12}\n" % (fg, fg))
    else:
        ctx.text(head + "  * Task{a1 #57 type=standard A=10201:%s}\n"
                 "    topResumedActivity=ActivityRecord{9a1b u0 %s t57}\n"
                 "  ResumedActivity: ActivityRecord{9a1b u0 %s t57}\n" % (fg.split("/")[0], fg, fg))
    return 0


def h_dumpsys_package(ctx, argv, m):
    pkg = ctx.device.package(argv[2])
    if not pkg:
        ctx.text("Dexopt state:\n  Unable to find package: %s\n" % argv[2])
        return 0
    ctx.text("Packages:\n  Package [%s] (4f2a1b7):\n    userId=10201\n    pkg=Package{1c6f %s}\n"
             "    versionCode=%d minSdk=24 targetSdk=34\n    versionName=%s\n"
             "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]\n"
             % (pkg["name"], pkg["name"], pkg["version_code"], pkg["version_name"]))
    return 0


def h_dumpsys_other(ctx, argv, m):
    return 0


def h_ps(ctx, argv, m):
    prof = ctx.device.profile["ps"]
    cols = ["USER", "PID", "PPID", "VSZ", "RSS", "WCHAN", "ADDR", "S", "NAME"]
    for i, a in enumerate(argv):
        if a == "-o" and i + 1 < len(argv) and not prof["ignore_o"]:
            cols = argv[i + 1].split(",")
    known = {"USER", "PID", "PPID", "VSZ", "RSS", "WCHAN", "ADDR", "S", "NAME", "CMDLINE", "%CPU"}
    for c in cols:
        if c.upper() not in known or (c.upper() == "%CPU" and not prof["cpu"]):
            ctx.error("ps: bad -o %s\n" % c)
            return 1
    rows = []
    for user, pid, cpu, rss, name in ctx.device.process_rows():
        vals = {"USER": user, "PID": str(pid), "PPID": "1", "VSZ": str(rss * 4), "RSS": str(rss),
                "WCHAN": "0", "ADDR": "0", "S": "S", "NAME": name, "CMDLINE": name,
                "%CPU": "%.1f" % (cpu or 0.0)}
        rows.append([vals[c.upper()] for c in cols])
    header = [c.lower() if prof["header"] == "lower" else c for c in cols]
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(cols))]
    out = []
    for r in [header] + rows:
        cells = [(r[i].ljust(widths[i]) if cols[i].upper() in ("USER", "NAME", "CMDLINE") else r[i].rjust(widths[i]))
                 for i in range(len(cols) - 1)] + [r[-1]]
        out.append(" ".join(cells))
    ctx.text("\n".join(out) + "\n")
    return 0


def h_query_activities(ctx, argv, m):
    if ctx.device.profile["launcher_query"] != "brief":
        ctx.error("Error: Unknown option: --brief\n")
        return 255
    lines = []
    for p in ctx.device.packages():
        if p["launcher"]:
            lines.append("  priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false")
            lines.append("  %s" % (p["activity"] or (p["name"] + "/.Main")))
    ctx.text("%d activities found:\n" % (len(lines) // 2) + "\n".join(lines) + "\n")
    return 0


def h_pm_list(ctx, argv, m):
    words = argv[3:] if argv[0] == "pm" else argv[4:]
    flags = {w for w in words if w.startswith("-")}
    needle = next((w for w in words if not w.startswith("-")), "")
    lines = []
    for p in ctx.device.packages():
        if ("-3" in flags and not p["third_party"]) or ("-s" in flags and p["third_party"]) or needle not in p["name"]:
            continue
        lines.append("package:%s%s\n" % (p["name"], " uid:%d" % ctx.device.uid_of(p["name"]) if "-U" in flags else ""))
    ctx.text("".join(lines))
    return 0


def h_settings_list(ctx, argv, m):
    ns = argv[2]
    rows = ctx.device.settings_list(ns)
    ctx.text("".join("%s=%s\n" % kv for kv in rows))
    return 0


def h_dumpsys_game(ctx, argv, m):
    ctx.text("GameManagerService:\n Game Mode: standard\n")
    return 0


def h_pm_path(ctx, argv, m):
    p = ctx.device.package(argv[2])
    if not p:
        return 1
    ctx.text("package:/data/app/~~x1==/%s-y2==/base.apk\n" % p["name"])
    return 0


def h_settings_get(ctx, argv, m):
    ns, key = argv[2], argv[3]
    value = ctx.device.setting(ns, key)
    ctx.text(("null" if value is None else value) + "\n")
    return 0


def h_settings_put(ctx, argv, m):
    ctx.device.put_setting(argv[2], argv[3], " ".join(argv[4:]))
    return 0


def h_ip_route(ctx, argv, m):
    ctx.text(ctx.device.profile["ip_route"])
    return 0


def h_atrace(ctx, argv, m):
    secs, cats, i = 5, [], 1
    while i < len(argv):
        a = argv[i]
        if a in ("-t", "-b") and i + 1 < len(argv):
            if a == "-t":
                secs = int(argv[i + 1])
            i += 2
            continue
        if not a.startswith("-"):
            cats.append(a)
        i += 1
    for c in cats:
        if c not in ATRACE_CATEGORIES:
            ctx.error('error: unknown tracing category "%s"\n' % c)
            return 1
    ctx.out(b"capturing trace...")
    if ctx.stop.wait(secs * ctx.device.settings_scale("atrace_seconds_scale", 1.0)):
        return 130
    ctx.out(b" done\nTRACE:\n# tracer: nop\n#\n"
            b"# entries-in-buffer/entries-written: 3/3   #P:8\n"
            b"  surfaceflinger-612   ( 612) [003] ...1  8123.000100: tracing_mark_write: B|612|onMessageReceived\n"
            b"  surfaceflinger-612   ( 612) [003] ...1  8123.000900: tracing_mark_write: E|612\n"
            b"          <idle>-0     (-----) [000] d..2  8123.001000: cpu_idle: state=1 cpu_id=0\n")
    return 0


def h_bugreportz(ctx, argv, m):
    if "-v" in argv:
        ctx.error("bugreportz version 1.2\n")
        return 0
    dev = ctx.device
    name = "bugreport-%s-AP2A.240805.005-2026-12-14-14-00-00.zip" % dev.profile["banner"]["ro.product.device"]
    path = "/bugreports/" + name
    if "-p" in argv:
        ctx.text("BEGIN:%s\n" % path)
        for pct in (10, 55, 100):
            ctx.text("PROGRESS:%d/100\n" % pct)
    mode = dev.get_setting_local("bugreport", "ok")
    if mode == "fail":
        ctx.text("FAIL:Could not create bugreport\n")
        return 0
    host = dev.file_path(path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("version.txt", "2.0")
        z.writestr(name.replace(".zip", ".txt"), "== dumpstate: 2026-12-14 14:00:00\n" + "x" * 4096)
        z.comment = b"simulated"
    data = buf.getvalue()
    if mode == "truncated":
        data = data[: len(data) // 2]
    with open(host, "wb") as f:
        f.write(data)
    ctx.text("OK:%s\n" % path)
    return 0


def h_pkill(ctx, argv, m):
    words = [a for a in argv[1:] if not a.startswith("-")]
    if not words:
        ctx.error("usage: pkill [-f] PATTERN\n")
        return 2
    full = "-f" in argv
    n = ctx.device.kill_matching(words[0], full, exclude=ctx)
    return 0 if n else 1


def h_app_process(ctx, argv, m):
    cp = None
    for a in argv:
        if a.startswith("-Djava.class.path="):
            cp = a.split("=", 1)[1]
    rest = [a for a in argv[1:] if not a.startswith("-")]
    # rest: [base_dir, main_class, args...]
    if cp is None or ctx.device.file_path(cp, must_exist=True) is None or len(rest) < 2:
        ctx.error("Error: Could not find class '%s'\n" % (rest[1] if len(rest) > 1 else ""))
        return 1
    main_class, args = rest[1], rest[2:]
    if main_class != "com.tavrin.collector.Collector":
        ctx.error("Exception in thread \"main\" java.lang.ClassNotFoundException: %s\n" % main_class)
        return 1
    try:
        interval_ms = int(args[0]) if args else 1000
        target = args[1] if len(args) > 1 else "-"
        port = int(args[2]) if len(args) > 2 else 28901
    except ValueError:
        ctx.error("Collector: bad arguments\n")
        return 2
    ctx.device.run_collector(ctx, interval_ms, target, port)
    return 143 if ctx.stop.is_set() else 0


def h_sh(ctx, argv, m):
    args = argv[1:]
    if args and args[0] == "-c":
        return run_line(ctx, " ".join(args[1:]))
    if not args:
        return 0
    host = ctx.device.file_path(args[0], must_exist=True)
    if host is None or os.path.isdir(host):
        ctx.error("%s: %s: No such file or directory\n" % (SH, args[0]))
        return 127
    return ctx.device.run_script(ctx, host, args[1:])


def h_true(ctx, argv, m):
    return 0


def component_of(argv):
    return argv[argv.index("-n") + 1] if "-n" in argv and argv.index("-n") + 1 < len(argv) else None


def h_am(ctx, argv, m):
    dev = ctx.device
    verb = argv[1] if len(argv) > 1 else ""
    comp = component_of(argv)
    if verb in ("start-foreground-service", "startservice", "start-service"):
        pkg = comp.split("/")[0] if comp else ""
        if not comp or not dev.package(pkg):
            ctx.text("Error: Not found; no service started.\n")
            return 255
        dev.start_service(comp)
        ctx.text("Starting service: Intent { cmp=%s }\n" % comp)
        return 0
    if verb in ("stopservice", "stop-service"):
        if comp and dev.stop_service(comp):
            ctx.text("Stopping service: Intent { cmp=%s }\nService stopped\n" % comp)
        else:
            ctx.text("Stopping service: Intent { cmp=%s }\nService not stopped: was not running.\n" % comp)
        return 0
    if verb == "start":
        if comp:
            pkg = comp.split("/")[0]
            if not dev.package(pkg):
                ctx.text("Starting: Intent { cmp=%s }\n" % comp)
                ctx.error("Error type 3\nError: Activity class {%s} does not exist.\n" % comp)
                return 1
            dev.activity_started(pkg)
            ctx.text("Starting: Intent { cmp=%s }\n" % comp)
            return 0
        ctx.text("Starting: Intent { %s }\n" % " ".join(argv[2:]))
        return 0
    return 0


def h_appops(ctx, argv, m):
    # appops get PKG OP / appops set PKG OP MODE
    if len(argv) >= 4 and argv[1] == "get":
        mode = ctx.device.appop(argv[2], argv[3])
        if not ctx.device.package(argv[2]):
            ctx.error("Error: Unknown package: %s\n" % argv[2])
            return 255
        ctx.text("No operations.\n" if mode is None else "%s: %s; time=+3m12s ago\n" % (argv[3], mode))
        return 0
    if len(argv) >= 5 and argv[1] == "set":
        ctx.device.set_appop(argv[2], argv[3], argv[4])
        return 0
    ctx.error("Usage: appops get|set PACKAGE OP [MODE]\n")
    return 255


def h_install(ctx, argv, m):
    """`adb install` streams the APK into `cmd package install ... -S SIZE`."""
    size = int(argv[argv.index("-S") + 1]) if "-S" in argv and argv.index("-S") + 1 < len(argv) else 0
    data = ctx.stdin(size) if size else b""
    dev = ctx.device
    mode = dev.get_setting_local("install", "ok")
    if len(data) < size:
        ctx.text("Failure [INSTALL_FAILED_INVALID_APK: short read]\n")
        return 1
    if not data.startswith(b"PK\x03\x04"):
        ctx.text("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse /data/app/vmdl.tmp/base.apk]\n")
        return 1
    if mode != "ok":
        ctx.text("Failure [%s]\n" % mode)
        return 1
    pkg = dev.get_setting_local("install_package", "com.tavrin.overlay")
    dev.install(pkg, str(dev.get_setting_local("install_version_name", "1.0.6")),
                int(dev.get_setting_local("install_version_code", 6)), True, True)
    host = dev.file_path("/data/app/%s/base.apk" % pkg)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(data)
    ctx.text("Success\n")
    return 0


def h_monkey(ctx, argv, m):
    pkg = argv[argv.index("-p") + 1] if "-p" in argv and argv.index("-p") + 1 < len(argv) else None
    if pkg and ctx.device.package(pkg):
        ctx.device.set_foreground(pkg)
        ctx.text("Events injected: 1\n")
        return 0
    ctx.error("** No activities found to run, monkey aborted.\n")
    return 252


def h_sleep(ctx, argv, m):
    try:
        secs = float(argv[1])
    except (IndexError, ValueError):
        return 1
    return 130 if ctx.stop.wait(secs) else 0


COMMANDS = [(re.compile(p), h) for p, h in [
    (r"^getprop( \S+)*$", h_getprop),
    (r"^ls( .*)?$", h_ls),
    (r"^cat( .*)?$", h_cat),
    (r"^echo( .*)?$", h_echo),
    (r"^mkdir .+$", h_mkdir),
    (r"^rm .+$", h_rm),
    (r"^id$", h_id),
    (r"^su( .*)?$", h_su),
    (r"^wm size$", h_wm_size),
    (r"^dumpsys meminfo( .*)?$", h_meminfo_dump),
    (r"^dumpsys display( .*)?$", h_dumpsys_display),
    (r"^dumpsys SurfaceFlinger --list$", h_sf_list),
    (r"^dumpsys SurfaceFlinger --latency-clear( .*)?$", h_sf_latency_clear),
    (r"^dumpsys SurfaceFlinger --latency( .*)?$", h_sf_latency),
    (r"^dumpsys SurfaceFlinger$", h_dumpsys_sf),
    (r"^dumpsys SurfaceFlinger --proto$", h_sf_proto),
    (r"^dumpsys window( windows| displays)?$", h_dumpsys_window),
    (r"^dumpsys activity( activities| top)?$", h_dumpsys_activities),
    (r"^dumpsys package \S+$", h_dumpsys_package),
    (r"^dumpsys game( .*)?$", h_dumpsys_game),
    (r"^dumpsys( .*)?$", h_dumpsys_other),
    (r"^ps( .*)?$", h_ps),
    (r"^cmd package query-activities( .*)?$", h_query_activities),
    (r"^(pm|cmd package) list packages( .*)?$", h_pm_list),
    (r"^pm path \S+$", h_pm_path),
    (r"^settings get \S+ \S+$", h_settings_get),
    (r"^settings put \S+ \S+ .*$", h_settings_put),
    (r"^settings list \S+$", h_settings_list),
    (r"^ip route( show)?( table \S+)?$", h_ip_route),
    (r"^atrace( .*)?$", h_atrace),
    (r"^bugreportz( .*)?$", h_bugreportz),
    (r"^pkill .+$", h_pkill),
    (r"^(/system/bin/)?app_process(64)? .+$", h_app_process),
    (r"^(/system/bin/)?sh( .*)?$", h_sh),
    (r"^(true|:|sync|input .*|chmod .*|setprop .*)$", h_true),
    (r"^appops .+$", h_appops),
    (r"^(cmd package|pm) install( .*)?$", h_install),
    (r"^am( .*)?$", h_am),
    (r"^monkey .+$", h_monkey),
    (r"^sleep \S+$", h_sleep),
]]
