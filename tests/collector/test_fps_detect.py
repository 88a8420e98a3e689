"""The frame-rate detector against a stand-in adb that serves the latency dumps of known frame
patterns. Expected figures come from the pattern: the frames each line counts must be exactly the
pattern's frames since the previous line (none lost, none invented), the jank count the long
frames among them, and the frame rate the pattern's."""
import concurrent.futures
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "phone_sim"))

import frame_patterns  # noqa: E402

DETECTOR = os.path.join(SOURCE, "resources", "scripts", "fps_detect.py")
PATTERN_ADB = os.path.join(HERE, "fixtures", "pattern_adb.py")
HITCH_MS = 90.0
LINE_TIMEOUT_SECS = 5.0


def absolute(spec, now_ns):
    """The spec with its relative times made absolute, so the stand-in adb sees the same timeline."""
    out = dict(spec)
    if "start_in_ms" in out:
        out["start_ns"] = now_ns + int(out.pop("start_in_ms") * 1e6)
    elif "start_ns" not in out:
        out["start_ns"] = now_ns - 3_000_000_000  # the app has been drawing for a while
    if "jump_in_ms" in out:
        out["jump_at_ns"] = now_ns + int(out.pop("jump_in_ms") * 1e6)
    return out


def run_detector(spec, lines=4, delay_ms=0, extra_layers=0):
    """(pattern, the detector's first `lines` lines parsed)."""
    spec = absolute(spec, time.monotonic_ns())
    env = dict(os.environ, TAVRIN_ADB_PATH=PATTERN_ADB, TAVRIN_FRAME_PATTERN=json.dumps(spec),
               TAVRIN_ADB_DELAY_MS=str(delay_ms), TAVRIN_EXTRA_LAYERS=str(extra_layers))
    proc = subprocess.Popen([sys.executable, DETECTOR, "emulator-5554"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    out = []
    try:
        deadline = time.monotonic() + LINE_TIMEOUT_SECS * lines
        while len(out) < lines and time.monotonic() < deadline:
            raw = proc.stdout.readline()
            if not raw:
                break
            out.append(json.loads(raw))
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
    return frame_patterns.FramePattern(spec), out


class Case:
    def __init__(self, name, spec, delay_ms=0, extra_layers=0, lines=4):
        self.name, self.spec, self.delay_ms, self.extra_layers, self.lines = (
            name, spec, delay_ms, extra_layers, lines)


STEADY = [
    Case("steady 60", {"name": "steady60"}),
    Case("60 with a 100 ms hitch each second", {"name": "hitch60"}),
    Case("30/60 alternation", {"name": "alt30_60"}),
    Case("120 Hz, 80 ms adb calls", {"name": "steady120"}, delay_ms=80),
    Case("144 Hz", {"name": "steady144"}),
    Case("144 Hz, 80 ms adb calls, three more candidate layers", {"name": "steady144"}, 80, 3),
    Case("60, 80 ms adb calls, three more candidate layers", {"name": "steady60"}, 80, 3),
]


def run_all(cases):
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        futures = [pool.submit(run_detector, c.spec, c.lines, c.delay_ms, c.extra_layers) for c in cases]
        return [f.result() for f in futures]


class FpsDetectorPatterns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each pattern needs a few seconds of real time; they run side by side.
        cls.idle = Case("idle app", {"name": "steady60", "start_in_ms": -5000, "frames": 120})
        # The phone's clock is set back to half its value.
        cls.back = Case("present times going back", {"name": "steady60", "jump_in_ms": 2000,
                                                     "jump_back_ms": time.monotonic_ns() / 2e6}, lines=5)
        cls.results = run_all(STEADY + [cls.idle, cls.back])

    def test_every_frame_of_the_pattern_is_counted_once_with_its_janks(self):
        for case, (pattern, lines) in zip(STEADY, self.results):
            with self.subTest(case.name):
                self.assertEqual(len(lines), case.lines, lines)
                seen = []
                previous_end = None
                for i, line in enumerate(lines):
                    self.assertTrue(line["valid"], line)
                    self.assertEqual(line["pkg"], "com.example.game")
                    end = pattern.index_of(line["present_ns"])
                    self.assertIsNotNone(end, "present_ns is no frame of the pattern")
                    times = line["frame_times"]
                    first = end - len(times) if previous_end is None else previous_end
                    self.assertEqual(times, pattern.intervals_between(first, end), "line %d" % i)
                    before = len(seen)
                    seen += times
                    # Every hitch with three frames before it is a jank; nothing else is.
                    expected_janks = sum(1 for j, ms in enumerate(seen) if j >= before and j >= 3 and ms > HITCH_MS)
                    self.assertEqual(line["jank"], expected_janks, "line %d" % i)
                    if times:
                        self.assertAlmostEqual(line["frame_time"], sum(times) / len(times), places=2)
                        # The rate is the line's frames over their own span, not over the wall clock.
                        self.assertAlmostEqual(line["fps"], len(times) * 1000.0 / sum(times), delta=0.02)
                    previous_end = end
                # The first line covers only part of a second.
                self.assertGreater(len(seen), (case.lines - 1) * 0.9 * pattern.refresh_hz * 0.55)

    def test_the_frame_rate_is_the_patterns_whatever_the_adb_latency(self):
        for case, (pattern, lines) in zip(STEADY, self.results):
            if case.spec["name"] == "hitch60":
                continue  # a one-second window holds one or two hitches: checked frame by frame above
            rate = 1e9 * len(pattern.intervals) / pattern.cycle_ns
            with self.subTest(case.name):
                for line in lines:
                    if sum(line["frame_times"]) >= 900:
                        self.assertAlmostEqual(line["fps"], rate, delta=0.5)

    def test_an_idle_app_reads_zero_frames_measured(self):
        _, lines = self.results[len(STEADY)]
        self.assertEqual(len(lines), self.idle.lines)
        for line in lines:
            self.assertEqual((line["fps"], line["frame_times"], line["jank"], line["valid"]),
                             (0.0, [], 0, True))

    def test_present_times_going_back_reset_the_baseline(self):
        _, lines = self.results[len(STEADY) + 1]
        self.assertEqual(len(lines), self.back.lines)
        for line in lines:
            # Never a valid line without frames while the app draws, never a frame across the jump.
            self.assertTrue(line["valid"], line)
            self.assertTrue(line["frame_times"], line)
            self.assertEqual(set(line["frame_times"]), {16.667}, line)
        steps = [i for i in range(1, len(lines)) if lines[i]["present_ns"] < lines[i - 1]["present_ns"]]
        self.assertEqual(len(steps), 1, lines)
        for line in lines[steps[0] + 1:]:
            self.assertAlmostEqual(line["fps"], 60.0, delta=0.5)


class FpsDetectorParsing(unittest.TestCase):
    def setUp(self):
        import importlib.util
        spec = importlib.util.spec_from_file_location("fps_detect", DETECTOR)
        self.d = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(self.d)

    def test_frame_tracker_cases(self):
        # (reads of one layer, intervals each read yields (None: nothing measured))
        cases = [
            ("first look only sets the baseline", [[10, 20, 30], [20, 30, 40, 50]], [None, [10, 10]]),
            ("history no longer reaches the last frame: no bridge", [[10, 20], [50, 60, 70]], [None, [10, 10]]),
            ("clock went back inside the dump", [[100, 110], [100, 110, 5, 15, 25]], [None, [10, 10]]),
            ("clock went back between reads", [[100, 110], [5, 15]], [None, [10]]),
            ("after the reset the new clock continues", [[100, 110], [110, 5, 15], [110, 5, 15, 25]],
             [None, [10], [10]]),
            ("layer seen empty: every later frame is new", [[], [], [40, 50, 60]], [None, [], [10, 10]]),
            ("layer that drew and went empty", [[10, 20], []], [None, None]),
            ("repeated present time counts once", [[10, 20], [20, 20, 30]], [None, [10]]),
        ]
        for name, reads, expected in cases:
            with self.subTest(name):
                tracker = self.d.FrameTracker()
                got = []
                for times in reads:
                    intervals, measured = tracker.update(times)
                    got.append(intervals if measured else None)
                self.assertEqual(got, expected)

    def test_parse_latency_keeps_dump_order_and_the_period(self):
        text = "6944444\r\n1\t100\t1\n0\t0\t0\n1\t90\t1\n0\t%d\t0\nbad line\n" % self.d.PENDING_NS
        self.assertEqual(self.d.parse_latency(text), (6944444, [100, 90]))
        self.assertEqual(self.d.parse_latency("x\n"), (None, []))


if __name__ == "__main__":
    unittest.main()
