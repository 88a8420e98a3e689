"""The frame-rate detector against a stand-in adb that serves the latency dumps of known frame
patterns. Expected figures come from the pattern: the frames each line counts must be exactly the
pattern's frames since the previous line (none lost, none invented), the jank count the long
frames among them, and the frame rate the pattern's."""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "phone_sim"))

import frame_patterns  # noqa: E402

DETECTOR = os.path.join(SOURCE, "resources", "scripts", "fps_detect.py")
PATTERN_ADB = os.path.join(HERE, "fixtures", "pattern_adb.py")
HITCH_MS = 90.0
MIN_LINES = 5
MAX_RUN_SECS = 30
PARALLEL_RUNS = 3


def absolute(recipe, now_ns):
    """The recipe with its relative times made absolute, so the stand-in adb sees the same timeline."""
    out = dict(recipe)
    if "start_in_ms" in out:
        out["start_ns"] = now_ns + int(out.pop("start_in_ms") * 1e6)
    elif "start_ns" not in out:
        out["start_ns"] = now_ns - 3_000_000_000  # the app has been drawing for a while
    if "jump_in_ms" in out:
        out["jump_at_ns"] = now_ns + int(out.pop("jump_in_ms") * 1e6)
    return out


def run_detector(recipe, secs=3.5, delay_ms=0, extra_layers=0):
    """(pattern, the detector's lines parsed): lines until they span secs of the app's frames, after
    a clock reset if there is one (a loaded machine only makes that take longer, up to
    MAX_RUN_SECS)."""
    recipe = absolute(recipe, time.monotonic_ns())
    env = dict(os.environ, TAVRIN_ADB_PATH=PATTERN_ADB, TAVRIN_FRAME_PATTERN=json.dumps(recipe),
               TAVRIN_ADB_DELAY_MS=str(delay_ms), TAVRIN_EXTRA_LAYERS=str(extra_layers))
    proc = subprocess.Popen([sys.executable, DETECTOR, "emulator-5554"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    timer = threading.Timer(MAX_RUN_SECS, proc.kill)
    timer.start()
    lines = []
    since = None  # present time the span counts from: the first line's, or the clock's reset
    try:
        for raw in proc.stdout:
            lines.append(json.loads(raw))
            present = lines[-1]["present_ns"]
            if since is None or present < since:
                since = present
            if len(lines) >= MIN_LINES and present - since >= secs * 1e9:
                break
    finally:
        timer.cancel()
        proc.kill()
        proc.wait()
        proc.stdout.close()
    return frame_patterns.FramePattern(recipe), lines


class Case:
    def __init__(self, name, recipe, delay_ms=0, extra_layers=0, secs=2.5):
        self.name, self.recipe, self.delay_ms, self.extra_layers, self.secs = (
            name, recipe, delay_ms, extra_layers, secs)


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
    with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
        futures = [pool.submit(run_detector, c.recipe, c.secs, c.delay_ms, c.extra_layers) for c in cases]
        return [f.result() for f in futures]


class FpsDetectorPatterns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each pattern needs a few seconds of real time; they run side by side.
        cls.idle = Case("idle app", {"name": "steady60", "start_in_ms": -5000, "frames": 120}, secs=0)
        # The phone's clock is set back to half its value.
        cls.back = Case("present times going back", {"name": "steady60", "jump_in_ms": 1500,
                                                     "jump_back_ms": time.monotonic_ns() / 2e6}, secs=1.5)
        cls.results = run_all(STEADY + [cls.idle, cls.back])

    def test_every_frame_of_the_pattern_is_counted_once_with_its_janks(self):
        for case, (pattern, lines) in zip(STEADY, self.results):
            with self.subTest(case.name):
                self.assertGreaterEqual(len(lines), 4, lines)
                # The first read only finds the layer and its newest frame.
                self.assertEqual((lines[0]["valid"], lines[0]["frame_times"]), (False, []))
                previous_end = pattern.index_of(lines[0]["present_ns"])
                self.assertIsNotNone(previous_end, "present_ns is no frame of the pattern")
                seen = []
                # A read finds the frame seen last while it is among the 127 the compositor keeps.
                history_ns = (frame_patterns.HISTORY_FRAMES - 1) * pattern.period_ns
                gaps = []
                for i, line in enumerate(lines[1:], 1):
                    self.assertTrue(line["valid"], line)
                    self.assertEqual(line["pkg"], "com.example.game")
                    end = pattern.index_of(line["present_ns"])
                    self.assertIsNotNone(end, "present_ns is no frame of the pattern")
                    times = line["frame_times"]
                    gap = pattern.time_of(end) - pattern.time_of(previous_end)
                    gaps.append(gap)
                    if gap < history_ns:
                        self.assertEqual(times, pattern.intervals_between(previous_end, end), "line %d" % i)
                    else:
                        # A machine too busy to read in time: the frames the history no longer held
                        # are not counted, and none is invented across them.
                        self.assertEqual(times, pattern.intervals_between(end - len(times), end), "line %d" % i)
                        self.assertLess(len(times), frame_patterns.HISTORY_FRAMES)
                    before = len(seen)
                    seen += times
                    # Every hitch with three frames before it is a jank; nothing else is.
                    expected_janks = sum(1 for j, ms in enumerate(seen) if j >= before and j >= 3 and ms > HITCH_MS)
                    self.assertEqual(line["jank"], expected_janks, "line %d" % i)
                    previous_end = end
                # Reads come often enough for the refresh rate: most are far apart by less than the
                # history holds (once a second would lose frames at 144 Hz on every read).
                gaps.sort()
                self.assertLess(gaps[len(gaps) // 2], 0.75 * history_ns, gaps)

    def test_the_frame_rate_is_the_patterns_whatever_the_adb_latency(self):
        for case, (pattern, lines) in zip(STEADY, self.results):
            rate = 1e9 * len(pattern.intervals) / pattern.cycle_ns
            with self.subTest(case.name):
                # Once a second of reads is behind, the rate spans a whole second of frames.
                settled = [line for line in lines if line["present_ns"] - lines[0]["present_ns"] > 1.2e9]
                self.assertTrue(settled)
                for line in settled:
                    if case.recipe["name"] == "hitch60":
                        # A second or so of frames holds one hitch, or two when it starts on one.
                        self.assertTrue(50 <= line["fps"] <= 60, line["fps"])
                    else:
                        self.assertAlmostEqual(line["fps"], rate, delta=0.5)
                    self.assertAlmostEqual(line["frame_time"], 1000.0 / line["fps"], delta=0.01)

    def test_an_idle_app_reads_zero_frames_measured(self):
        _, lines = self.results[len(STEADY)]
        self.assertGreaterEqual(len(lines), 4)
        for line in lines[1:]:
            self.assertEqual((line["fps"], line["frame_times"], line["jank"], line["valid"]),
                             (0.0, [], 0, True))

    def test_present_times_going_back_reset_the_baseline(self):
        _, lines = self.results[len(STEADY) + 1]
        self.assertGreaterEqual(len(lines), 6)
        steps = [i for i in range(1, len(lines)) if lines[i]["present_ns"] < lines[i - 1]["present_ns"]]
        self.assertEqual(len(steps), 1, lines)
        for line in lines[1:]:
            # Never an invalid line while the app draws, never a frame across the jump.
            self.assertTrue(line["valid"], line)
            self.assertLessEqual(set(line["frame_times"]), {16.667}, line)
        for line in lines[steps[0] + 2:]:
            self.assertAlmostEqual(line["fps"], 60.0, delta=0.5)


class FpsDetectorParsing(unittest.TestCase):
    def setUp(self):
        import importlib.util
        recipe = importlib.util.spec_from_file_location("fps_detect", DETECTOR)
        self.d = importlib.util.module_from_spec(recipe)
        recipe.loader.exec_module(self.d)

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

    def test_adb_output_is_bounded(self):
        with tempfile.TemporaryDirectory() as tmp:
            flood = os.path.join(tmp, "adb")
            with open(flood, "w") as f:
                f.write("#!/bin/sh\nexec yes flood\n")
            os.chmod(flood, 0o755)
            self.assertIsNone(self.d.Adb(flood, "x").shell("line"))
        self.assertEqual(self.d.Adb("/bin/echo", "x").shell("line"), "-s x shell line\n")
        self.assertIsNone(self.d.Adb("/nonexistent/adb", "x").shell("line"))

    def test_parse_latency_keeps_dump_order_and_the_period(self):
        text = "6944444\r\n1\t100\t1\n0\t0\t0\n1\t90\t1\n0\t%d\t0\nbad line\n" % self.d.PENDING_NS
        self.assertEqual(self.d.parse_latency(text), (6944444, [100, 90]))
        self.assertEqual(self.d.parse_latency("x\n"), (None, []))


if __name__ == "__main__":
    unittest.main()
