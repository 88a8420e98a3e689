"""Frame patterns of a simulated app: when each frame was presented, and the compositor's latency
dump of it (`dumpsys SurfaceFlinger --latency LAYER`: the refresh period, then one row per frame of
the last 127, oldest first, with desired, actual and ready times in nanoseconds).

A pattern is a cycle of frame intervals that starts at start_ns (the first frame), optionally ends
after a number of frames, and may have its clock thrown back by jump_back_ns from jump_at_ns on (a
phone clock reset: every later present time reads that much smaller). Times are the host's
CLOCK_MONOTONIC, which every process of this computer shares, so a test and a stand-in adb that
builds the dump in a process of its own see one timeline.

Used by the simulated phone ({"op":"frames",...}) and by the frame-rate detector's stand-in adb
(tests/collector/fixtures/pattern_adb.py). Spec keys (JSON):
  intervals_ns   the cycle of frame intervals (default one 60 Hz vsync)
  refresh_hz     refresh rate of the display (the dump's first line; default 60)
  start_ns       present time of frame 0 (absolute), or start_in_ms relative to now (may be < 0)
  frames         total frames (absent: endless)
  jump_at_ns / jump_in_ms, jump_back_ms   clock reset
"""
import bisect
import time

HISTORY_FRAMES = 127
PENDING_NS = (1 << 63) - 1
VSYNC_60_NS = 16_666_667

NAMED = {
    "steady60": {"intervals_ns": [VSYNC_60_NS], "refresh_hz": 60},
    # 54 frames on vsync, then one of 100 ms: 55 frames a second, one hitch each second.
    "hitch60": {"intervals_ns": [VSYNC_60_NS] * 54 + [100_000_000], "refresh_hz": 60},
    "alt30_60": {"intervals_ns": [2 * VSYNC_60_NS, VSYNC_60_NS], "refresh_hz": 60},
    "steady120": {"intervals_ns": [8_333_333], "refresh_hz": 120},
    "steady144": {"intervals_ns": [6_944_444], "refresh_hz": 144},
}


class FramePattern:
    def __init__(self, recipe, now_ns=None):
        now_ns = time.monotonic_ns() if now_ns is None else now_ns
        base = dict(NAMED.get(recipe.get("name", ""), {}))
        base.update({k: v for k, v in recipe.items() if k != "name"})
        self.intervals = [int(v) for v in base.get("intervals_ns", [VSYNC_60_NS])]
        if not self.intervals or min(self.intervals) <= 0:
            raise ValueError("intervals_ns must hold positive intervals")
        self.refresh_hz = float(base.get("refresh_hz", 60))
        self.period_ns = int(round(1e9 / self.refresh_hz))
        if "start_ns" in base:
            self.start_ns = int(base["start_ns"])
        else:
            self.start_ns = now_ns + int(float(base.get("start_in_ms", 0)) * 1e6)
        self.frames = None if base.get("frames") is None else int(base["frames"])
        if "jump_at_ns" in base:
            self.jump_at_ns = int(base["jump_at_ns"])
        elif "jump_in_ms" in base:
            self.jump_at_ns = now_ns + int(float(base["jump_in_ms"]) * 1e6)
        else:
            self.jump_at_ns = None
        self.jump_back_ns = int(float(base.get("jump_back_ms", 0)) * 1e6)
        self.prefix = [0]
        for v in self.intervals:
            self.prefix.append(self.prefix[-1] + v)
        self.cycle_ns = self.prefix[-1]

    def time_of(self, k):
        """True present time of frame k (before any clock reset is applied)."""
        q, r = divmod(k, len(self.intervals))
        return self.start_ns + q * self.cycle_ns + self.prefix[r]

    def count_until(self, t_ns):
        """Number of frames presented at or before t_ns."""
        if t_ns < self.start_ns:
            return 0
        q, rest = divmod(t_ns - self.start_ns, self.cycle_ns)
        n = q * len(self.intervals) + bisect.bisect_right(self.prefix, rest, hi=len(self.intervals))
        return n if self.frames is None else min(n, self.frames)

    def reported(self, t_ns):
        """The present time as the phone's clock reports it."""
        if self.jump_at_ns is not None and t_ns >= self.jump_at_ns:
            return t_ns - self.jump_back_ns
        return t_ns

    def intervals_between(self, first_k, last_k):
        """Intervals in ms (3 decimals, as the detector prints them) from frame first_k to last_k."""
        return [round((self.time_of(k + 1) - self.time_of(k)) / 1e6, 3) for k in range(first_k, last_k)]

    def index_of(self, t_ns):
        """Index of the frame presented exactly at true time t_ns, or None."""
        n = self.count_until(t_ns)
        return n - 1 if n and self.time_of(n - 1) == t_ns else None

    def latency_rows(self, now_ns=None):
        """(desired, actual, ready) of the last 127 frames presented by now, oldest first."""
        now_ns = time.monotonic_ns() if now_ns is None else now_ns
        n = self.count_until(now_ns)
        rows = []
        for k in range(max(0, n - HISTORY_FRAMES), n):
            t = self.reported(self.time_of(k))
            rows.append((t - 2_000_000, t, t - 4_000_000))
        return rows

    def latency_dump(self, now_ns=None):
        rows = self.latency_rows(now_ns)
        # The compositor prints all 127 slots; empty ones are zeros.
        lines = ["%d" % self.period_ns] + ["%d\t%d\t%d" % r for r in rows]
        lines += ["0\t0\t0"] * (HISTORY_FRAMES - len(rows))
        return "\n".join(lines) + "\n"


class PatternClock:
    """A FramePattern in the shape of the simulated phone's frame clock."""

    def __init__(self, pattern):
        self.pattern = pattern
        self.period_ns = pattern.period_ns

    def latency_rows(self):
        return self.pattern.latency_rows()

    def frame_count(self):
        return self.pattern.count_until(time.monotonic_ns())

    def window_stats(self, secs):
        now = time.monotonic_ns()
        p = self.pattern
        first, last = p.count_until(now - int(secs * 1e9)), p.count_until(now)
        times = p.intervals_between(first, last - 1) if last - first > 1 else []
        return ((last - first) / secs if secs > 0 else 0.0), times
