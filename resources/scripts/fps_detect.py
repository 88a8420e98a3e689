#!/usr/bin/env python3
"""TAVRIN frame-rate detector for the shell collector path.

Usage: fps_detect.py <device serial>
The adb executable comes from the environment variable TAVRIN_ADB_PATH ("adb" when unset).

Once a second it reads the compositor's frame timing of the watched app's layer
(`dumpsys SurfaceFlinger --latency <layer>`) and prints one JSON object per line, flushed:
  fps          frames presented per second since the previous line
  frame_time   mean interval between those frames, ms
  frame_times  every such interval, ms
  jank         intervals that were long against the frames before them
  pkg          the package whose layer was measured
  valid        a layer of that package was found and its timing read
The watched package is the one in /data/local/tmp/tavrin_target_pkg.txt, else the app in focus.
Standard library only; it ends when its output is closed or it is killed.
"""

import json
import os
import re
import subprocess
import sys
import time

TARGET_FILE = "/data/local/tmp/tavrin_target_pkg.txt"
ADB_TIMEOUT_SECS = 4
PERIOD_SECS = 1.0
PACKAGE_REFRESH_SECS = 5.0
LAYER_REFRESH_SECS = 3.0
MAX_CANDIDATE_LAYERS = 6
# A present time of INT64_MAX marks a frame that is still pending.
PENDING_NS = (1 << 63) - 1
# A frame janks when it is longer than twice the mean of the three before it and longer than
# two frames of a 24 fps film (so that smooth low-rate content does not count).
JANK_FACTOR = 2.0
JANK_MIN_MS = 1000.0 / 24 * 2
PACKAGE_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*$")
FOCUS_RE = re.compile(r"(?:mCurrentFocus|mFocusedApp)=.*?\bu\d+\s+([A-Za-z0-9_.]+)/")


class Adb:
    def __init__(self, adb_path, serial):
        self.base = [adb_path, "-s", serial]

    def shell(self, command_line):
        """Runs one shell line on the phone; None when adb failed to run or timed out."""
        try:
            done = subprocess.run(self.base + ["shell", command_line], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=ADB_TIMEOUT_SECS, check=False)
        except (OSError, subprocess.SubprocessError):
            return None
        return done.stdout.decode("utf-8", "replace")


def shell_quote(text):
    """Quotes a text as one word for the phone's shell."""
    return "'" + text.replace("'", "'\\''") + "'"


def parse_latency(text):
    """Present times (ns) of the frames in a `--latency` dump, oldest first, pending ones left out."""
    lines = text.replace("\r", "").split("\n")
    times = []
    for line in lines[1:]:
        parts = line.split()
        if len(parts) != 3:
            continue
        try:
            actual = int(parts[1])
        except ValueError:
            continue
        if actual <= 0 or actual >= PENDING_NS:
            continue
        times.append(actual)
    times.sort()
    return times


def count_janks(intervals_ms, history_ms):
    """Janks among the new intervals, judged against the three intervals before each."""
    janks = 0
    window = list(history_ms[-3:])
    for ft in intervals_ms:
        if len(window) == 3:
            mean = sum(window) / 3.0
            if ft > JANK_FACTOR * mean and ft > JANK_MIN_MS:
                janks += 1
        window.append(ft)
        if len(window) > 3:
            window.pop(0)
    return janks


class Detector:
    def __init__(self, adb):
        self.adb = adb
        self.package = ""
        self.package_checked = 0.0
        self.layer = None
        self.layer_checked = 0.0
        self.last_present_ns = None
        self.recent_ms = []

    def refresh_package(self, now):
        if now - self.package_checked < PACKAGE_REFRESH_SECS and self.package:
            return
        self.package_checked = now
        found = ""
        out = self.adb.shell("cat " + TARGET_FILE + " 2>/dev/null")
        if out:
            word = out.strip()
            if PACKAGE_RE.match(word):
                found = word
        if not found:
            out = self.adb.shell("dumpsys window") or ""
            match = FOCUS_RE.search(out)
            if match and PACKAGE_RE.match(match.group(1)):
                found = match.group(1)
        if found != self.package:
            self.package = found
            self.layer = None
            self.last_present_ns = None
            self.recent_ms = []

    def latency(self, layer):
        out = self.adb.shell("dumpsys SurfaceFlinger --latency " + shell_quote(layer))
        return None if out is None else parse_latency(out)

    def choose_layer(self, now):
        """The package's layer with the most recent frame; None when it has none."""
        if self.layer is not None and now - self.layer_checked < LAYER_REFRESH_SECS:
            return self.layer
        self.layer_checked = now
        out = self.adb.shell("dumpsys SurfaceFlinger --list")
        if out is None:
            return self.layer
        names = [l.strip() for l in out.replace("\r", "").split("\n")]
        candidates = [n for n in names if n and self.package in n][:MAX_CANDIDATE_LAYERS]
        best, best_time = None, -1
        for name in candidates:
            times = self.latency(name)
            if times and times[-1] > best_time:
                best, best_time = name, times[-1]
        if best != self.layer:
            self.last_present_ns = None
            self.recent_ms = []
        self.layer = best
        return best

    def measure(self, now, elapsed):
        self.refresh_package(now)
        result = {"fps": 0.0, "frame_time": 0.0, "jank": 0, "frame_times": [],
                  "pkg": self.package, "valid": False}
        if not self.package:
            return result
        layer = self.choose_layer(now)
        if layer is None:
            return result
        times = self.latency(layer)
        if times is None:
            return result
        result["valid"] = True
        previous = self.last_present_ns
        new = [t for t in times if previous is None or t > previous]
        if previous is None:
            # First look at this layer: only the frames of the last period count.
            if new:
                cutoff = new[-1] - int(PERIOD_SECS * 1e9)
                new = [t for t in new if t > cutoff]
        if not new:
            return result
        chain = ([previous] if previous is not None else []) + new
        intervals = [(b - a) / 1e6 for a, b in zip(chain, chain[1:]) if b > a]
        self.last_present_ns = new[-1]
        result["fps"] = round(len(new) / max(elapsed, 1e-3), 2)
        result["frame_times"] = [round(ms, 3) for ms in intervals]
        if intervals:
            result["frame_time"] = round(sum(intervals) / len(intervals), 3)
        result["jank"] = count_janks(intervals, self.recent_ms)
        self.recent_ms = (self.recent_ms + intervals)[-3:]
        return result


def main(argv):
    if len(argv) < 2 or not argv[1]:
        sys.stderr.write("usage: fps_detect.py <serial>\n")
        return 2
    adb = Adb(os.environ.get("TAVRIN_ADB_PATH") or "adb", argv[1])
    detector = Detector(adb)
    previous = time.monotonic()
    next_tick = previous + PERIOD_SECS
    while True:
        delay = next_tick - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        now = time.monotonic()
        next_tick = max(next_tick + PERIOD_SECS, now + 0.1)
        elapsed = now - previous
        previous = now
        line = detector.measure(now, elapsed)
        try:
            sys.stdout.write(json.dumps(line, separators=(",", ":")) + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, OSError):
            return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except KeyboardInterrupt:
        sys.exit(0)
