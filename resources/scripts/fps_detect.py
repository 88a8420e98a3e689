#!/usr/bin/env python3
"""TAVRIN frame-rate detector for the shell collector path.

Usage: fps_detect.py <device serial>
The adb executable comes from the environment variable TAVRIN_ADB_PATH ("adb" when unset).

It reads the compositor's frame timing of the watched app's layer
(`dumpsys SurfaceFlinger --latency <layer>`) several times a second, often enough that the
compositor's short frame history (the last 127 frames) never runs past two reads, and prints one
JSON object per read, flushed:
  fps          frames presented over the span of their own present times, over the reads of
               about the last second (0 when the app presented nothing in that time)
  frame_time   mean interval between those frames, ms
  frame_times  the intervals new since the previous line, ms: each counted once over the output
  jank         intervals among those that were long against the frames before them
  pkg          the package whose layer was measured
  valid        this read measured the figures: a layer of that package was read, and read before
  present_ns   present time (phone clock) of the newest frame counted so far
Only intervals between two frames both seen are counted: when the history no longer reaches back
to the last frame seen, or the present times went backwards (a clock or layer reset), the frames
before are not bridged by an invented long frame.
The watched package is the one in /data/local/tmp/tavrin_target_pkg.txt, else the app in focus.
Standard library only; it ends when its output is closed or it is killed.
"""

import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys
import threading
import time

TARGET_FILE = "/data/local/tmp/tavrin_target_pkg.txt"
ADB_TIMEOUT_SECS = 4
# A window dump of a busy phone is a few hundred KB; a latency dump a few KB.
ADB_OUTPUT_MAX_BYTES = 4 * 1024 * 1024
RATE_WINDOW_SECS = 1.0
PACKAGE_REFRESH_SECS = 5.0
LAYER_REFRESH_SECS = 3.0
MAX_CANDIDATE_LAYERS = 6
# The compositor keeps this many frames per layer; reads come while at most this share of that
# history has passed, so a read that comes late still overlaps the one before.
HISTORY_FRAMES = 127
HISTORY_READ_SHARE = 0.3
MAX_READS_PER_SECOND = 12
DEFAULT_REFRESH_NS = 16_666_667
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
        """Runs one shell line on the phone; None when adb failed to run, took longer than
        ADB_TIMEOUT_SECS or printed more than ADB_OUTPUT_MAX_BYTES (the phone is not trusted)."""
        try:
            proc = subprocess.Popen(self.base + ["shell", command_line], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except (OSError, ValueError, subprocess.SubprocessError):
            return None
        chunks = []
        too_much = []

        def pump():
            size = 0
            while True:
                data = proc.stdout.read1(65536)
                if not data:
                    return
                size += len(data)
                if size > ADB_OUTPUT_MAX_BYTES:
                    too_much.append(True)
                    return
                chunks.append(data)

        reader = threading.Thread(target=pump, daemon=True)
        reader.start()
        reader.join(ADB_TIMEOUT_SECS)
        finished = not reader.is_alive() and not too_much
        try:
            proc.wait(timeout=0.5 if finished else 0)
        except subprocess.TimeoutExpired:
            pass
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        reader.join(1.0)
        proc.stdout.close()
        return b"".join(chunks).decode("utf-8", "replace") if finished else None


def shell_quote(text):
    """Quotes a text as one word for the phone's shell."""
    return "'" + text.replace("'", "'\\''") + "'"


def parse_latency(text):
    """(refresh period in ns or None, present times in ns of the dump's frames in dump order).
    Pending and empty slots are left out."""
    lines = text.replace("\r", "").split("\n")
    period = None
    try:
        value = int(lines[0].strip())
        if 0 < value < 10**9:
            period = value
    except ValueError:
        pass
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
    return period, times


def reads_per_second(period_ns):
    """Reads a second so that one read period stays within the history's share."""
    covered_secs = HISTORY_FRAMES * period_ns / 1e9 * HISTORY_READ_SHARE
    return max(1, min(MAX_READS_PER_SECOND, math.ceil(1.0 / covered_secs)))


class FrameTracker:
    """The frames of one layer seen so far: the newest present time, or the fact that the layer
    was seen without frames (then every later frame is new)."""

    def __init__(self):
        self.seen = False
        self.last = None
        self.overran = False  # the last update found the history no longer reaching back

    def update(self, times):
        """Intervals (ns) between frames both seen that are new since the previous update, and
        whether this read measured anything (False for a first look or a layer gone empty)."""
        # After a backward step only the frames behind it are on one clock.
        start = 0
        for i in range(1, len(times)):
            if times[i] < times[i - 1]:
                start = i
        self.overran = False
        run = []
        for t in times[start:]:
            if not run or t > run[-1]:
                run.append(t)
        if not self.seen:
            self.seen = True
            self.last = run[-1] if run else None
            return [], False
        if not run:
            # A layer that showed frames and now shows none has gone; one never drawn stays idle.
            return [], self.last is None
        if self.last is None:
            new = run
        elif run[0] <= self.last <= run[-1]:
            new = [self.last] + [t for t in run if t > self.last]
        else:
            # The frame seen last is out of reach (history overrun, or the clock went back): only
            # the frames of this read are known to follow one another.
            self.overran = run[0] > self.last
            new = run
        self.last = run[-1]
        return [b - a for a, b in zip(new, new[1:])], True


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
    """Reads the watched layer once per tick and prints a line. The slower chores (which package,
    which layer) run their adb calls one at a time beside the reads, so however many candidate
    layers there are and however slow adb is, two reads are never further apart than one read
    period and one call."""

    def __init__(self, adb):
        self.adb = adb
        self.package = ""
        self.package_checked = None
        self.layer = None
        self.layer_checked = None
        self.tracker = FrameTracker()
        self.period_ns = DEFAULT_REFRESH_NS
        self.speedup = 1
        self.recent_ms = []
        self.chores = None
        self.chore_call = None
        self.calls = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        self.start_line()
        self.forget_rate()

    def start_line(self):
        self.line_intervals_ns = []
        self.line_janks = 0
        self.line_measured = False

    def forget_rate(self):
        self.recent_reads = []  # intervals (ns) of each measured read, newest last

    def reads_per_second(self):
        return min(MAX_READS_PER_SECOND, reads_per_second(self.period_ns) * self.speedup)

    def dump_times(self, out):
        if out is None:
            return None
        period, times = parse_latency(out)
        if period:
            self.period_ns = period
        return times

    def switch_layer(self, layer, times):
        self.layer = layer
        self.tracker = FrameTracker()
        self.forget_rate()
        if layer is not None and times is not None:
            self.tracker.update(times)

    def chore_steps(self, now):
        """The package check and the layer check: a generator that yields each shell line to run
        and receives its output (None: wait for the next read of the watched layer)."""
        if self.package_checked is None or now - self.package_checked >= PACKAGE_REFRESH_SECS:
            self.package_checked = now
            found = ""
            out = yield "cat " + TARGET_FILE + " 2>/dev/null"
            if out and PACKAGE_RE.match(out.strip()):
                found = out.strip()
            if not found:
                out = (yield "dumpsys window") or ""
                match = FOCUS_RE.search(out)
                if match and PACKAGE_RE.match(match.group(1)):
                    found = match.group(1)
            if found != self.package:
                self.package = found
                self.switch_layer(None, None)
                self.recent_ms = []
                self.start_line()
        if not self.package or (self.layer is not None and self.layer_checked is not None
                                and now - self.layer_checked < LAYER_REFRESH_SECS):
            return
        self.layer_checked = now
        out = yield "dumpsys SurfaceFlinger --list"
        if out is None:
            return
        names = [n.strip() for n in out.replace("\r", "").split("\n")]
        candidates = [n for n in names if n and self.package in n][:MAX_CANDIDATE_LAYERS]
        # The layer with the newest frame wins; the watched one on a tie, the first listed when
        # none has drawn yet.
        best, best_newest, best_times = None, None, None
        if self.layer in candidates:
            best, best_newest = self.layer, self.tracker.last
        for name in candidates:
            if name == self.layer:
                continue
            times = self.dump_times((yield "dumpsys SurfaceFlinger --latency " + shell_quote(name)))
            if times is None:
                continue
            newest = max(times) if times else None
            if best is None or (newest is not None and (best_newest is None or newest > best_newest)):
                best, best_newest, best_times = name, newest, times
        if best != self.layer and self.layer is not None:
            # The watched layer went on drawing while the others were read: look at it once more
            # before judging it older (two views of one buffer queue show the same frames).
            yield None
            if self.tracker.last is not None and best_newest is not None and best_newest <= self.tracker.last:
                return
        if best != self.layer:
            self.switch_layer(best, best_times)

    def resume_chores(self, value):
        try:
            return self.chores.send(value)
        except StopIteration:
            self.chores = None
            return None

    def step_chores(self, now):
        """Hands a finished chore call its output and starts the next one, without waiting for
        adb, except while no layer is watched (then there is nothing to read meanwhile)."""
        while True:
            if self.chores is None:
                self.chores = self.chore_steps(now)
                request = self.resume_chores(None)
            elif self.chore_call is not None:
                if self.layer is not None and not self.chore_call.done():
                    return
                answer = self.chore_call.result()
                self.chore_call = None
                request = self.resume_chores(answer)
            else:
                request = self.resume_chores(None)  # it waited for this read
            if self.chores is None or request is None:
                return
            self.chore_call = self.calls.submit(self.adb.shell, request)

    def measure(self):
        """Reads the watched layer and adds its new frames to the line."""
        times = self.dump_times(self.adb.shell("dumpsys SurfaceFlinger --latency " + shell_quote(self.layer)))
        if times is None:
            return
        intervals, measured = self.tracker.update(times)
        if self.tracker.overran:
            self.speedup = min(self.speedup * 2, MAX_READS_PER_SECOND)
        if measured:
            self.line_measured = True
            ms = [ns / 1e6 for ns in intervals]
            self.line_janks += count_janks(ms, self.recent_ms)
            self.recent_ms = (self.recent_ms + ms)[-3:]
            self.line_intervals_ns += intervals
            window = max(1, round(RATE_WINDOW_SECS * self.reads_per_second()))
            self.recent_reads = (self.recent_reads + [intervals])[-window:]
        elif self.tracker.last is not None and not times:
            self.layer_checked = None  # the layer went away: look for its successor now

    def read(self, now):
        """One read of the watched layer, then the chores move on."""
        if self.layer is not None:
            self.measure()
        self.step_chores(now)

    def take_line(self):
        valid = self.line_measured and bool(self.package) and self.layer is not None
        result = {"fps": 0.0, "frame_time": 0.0, "jank": 0, "frame_times": [],
                  "pkg": self.package, "valid": valid}
        if valid:
            count = sum(len(r) for r in self.recent_reads)
            span = sum(sum(r) for r in self.recent_reads)
            if count and span > 0:
                result["fps"] = round(count * 1e9 / span, 2)
                result["frame_time"] = round(span / 1e6 / count, 3)
            result["frame_times"] = [round(ns / 1e6, 3) for ns in self.line_intervals_ns]
            result["jank"] = self.line_janks
        if self.tracker.last is not None:
            result["present_ns"] = self.tracker.last
        self.start_line()
        return result


def main(argv):
    if len(argv) < 2 or not argv[1]:
        sys.stderr.write("usage: fps_detect.py <serial>\n")
        return 2
    adb = Adb(os.environ.get("TAVRIN_ADB_PATH") or "adb", argv[1])
    detector = Detector(adb)
    next_read = time.monotonic()
    while True:
        delay = next_read - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        detector.read(time.monotonic())
        try:
            sys.stdout.write(json.dumps(detector.take_line(), separators=(",", ":")) + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, OSError):
            return 0
        # A read that ran late does not make the next ones come in a burst.
        next_read = max(next_read + 1.0 / detector.reads_per_second(), time.monotonic())


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except KeyboardInterrupt:
        sys.exit(0)
