"""What the frame-rate detector costs and how closely it follows the compositor's history: for
each refresh rate and adb latency it runs the detector for a few seconds against the stand-in adb
of the tests and prints reads (lines) a second, adb calls a second, the detector's own CPU share,
the longest time between two reads against the 127 frames the compositor keeps, and the frames
counted against those the app presented in that time.

  python3 bench/collector/fps_detect_reads.py [seconds per case]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "phone_sim"))

import frame_patterns  # noqa: E402

DETECTOR = os.path.join(SOURCE, "resources", "scripts", "fps_detect.py")
PATTERN_ADB = os.path.join(SOURCE, "tests", "collector", "fixtures", "pattern_adb.py")
CASES = [("steady60", 0, 0), ("steady60", 80, 3), ("steady120", 80, 3), ("steady144", 0, 0),
         ("steady144", 80, 3)]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_secs(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def run(name, delay_ms, extra_layers, secs):
    spec = {"name": name, "start_ns": time.monotonic_ns() - 3_000_000_000}
    pattern = frame_patterns.FramePattern(spec)
    with tempfile.NamedTemporaryFile(prefix="fps-calls-") as calls:
        env = dict(os.environ, TAVRIN_ADB_PATH=PATTERN_ADB, TAVRIN_FRAME_PATTERN=json.dumps(spec),
                   TAVRIN_ADB_DELAY_MS=str(delay_ms), TAVRIN_EXTRA_LAYERS=str(extra_layers),
                   TAVRIN_ADB_CALL_LOG=calls.name)
        proc = subprocess.Popen([sys.executable, DETECTOR, "bench"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        start = time.monotonic()
        lines = []
        for raw in proc.stdout:
            lines.append(json.loads(raw))
            if time.monotonic() - start >= secs:
                break
        elapsed = time.monotonic() - start
        cpu = cpu_secs(proc.pid)
        proc.kill()
        proc.wait()
        proc.stdout.close()
        with open(calls.name) as f:
            call_count = sum(1 for _ in f)
    valid = [line for line in lines if line["valid"]]
    presents = [line["present_ns"] for line in valid]
    gaps = [b - a for a, b in zip(presents, presents[1:])]
    counted = sum(len(line["frame_times"]) for line in valid[1:])
    presented = pattern.count_until(presents[-1]) - pattern.count_until(presents[0]) if presents else 0
    history_ms = frame_patterns.HISTORY_FRAMES * pattern.period_ns / 1e6
    print("%-10s adb %3d ms, %d more layers: %5.2f lines/s  %5.2f adb calls/s  CPU %4.1f %%  "
          "longest read gap %4.0f ms of %4.0f ms history  frames %d of %d"
          % (name, delay_ms, extra_layers, len(lines) / elapsed, call_count / elapsed,
             100 * cpu / elapsed, max(gaps, default=0) / 1e6, history_ms, counted, presented))


def main(argv):
    secs = float(argv[1]) if len(argv) > 1 else 6.0
    print("frame-rate detector against the stand-in adb, %.0f s per case" % secs)
    for case in CASES:
        run(*case, secs)


if __name__ == "__main__":
    main(sys.argv)
