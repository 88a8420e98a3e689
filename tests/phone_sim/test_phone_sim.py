"""Checks of the simulator's own logic, without adb: shell parsing, profiles, frame clock and
collector samples. Run with: /usr/bin/python3 -m unittest -v test_phone_sim (in this folder)."""
import math
import os
import shutil
import tempfile
import threading
import unittest

import frame_patterns
import phone_sim
import profiles
from services import collector

METRICS_KEYS = set(
    "monitored_app monitor_mode app_foreground actual_interval_secs metric_updated_at warmup run_id "
    "gap_before metric_validity frame_time_counts fps fps_basis render_fps display_fps source_fps "
    "frame_interpolation_ratio frame_interpolated frame_interpolation_confidence target_fps "
    "wasted_render_rate overrendering overrender_duration_ms fps_1pct_low frame_times source_frame_time "
    "frame_time jank cpu_usage app_cpu_usage cpu_clock cpu_freqs cpu_max_freqs cpu_cluster_freqs "
    "cpu_core_usages gpu_usage gpu_clock board_temp cpu_temp gpu_temp mem_used mem_total app_mem "
    "swap_used swap_total bat_level bat_temp bat_current bat_voltage plugged power_mw net_rx_speed "
    "net_tx_speed brightness brightness_max max_refresh_rate current_refresh_rate resolution timestamp".split())

# Every command line the program sends through `adb shell` for facts, apps, captures and runs.
PROGRAM_COMMANDS = [
    "getprop",
    "ls /sys/devices/system/cpu/ | grep -c 'cpu[0-9]'",
    "dumpsys SurfaceFlinger | grep 'GLES:'",
    "cat /proc/meminfo | head -1",
    "wm size",
    "dumpsys display | grep renderFrameRate",
    "ps -A -o USER,PID,RSS,NAME",
    "dumpsys activity activities | grep -E 'mResumedActivity|topResumedActivity|ResumedActivity:' | head -1",
    "pm list packages -3",
    "settings get secure enabled_input_methods",
    "dumpsys window",
    "dumpsys activity activities",
    "ip route",
    "dumpsys package com.example.game | grep -E 'versionName=|versionCode='",
    "pkill -f com.tavrin.collector",
    "mkdir -p /data/local/tmp/dalvik-cache",
    "echo 'com.example.game' > /data/local/tmp/tavrin_target_pkg.txt",
    "rm -f /data/local/tmp/tavrin_target_pkg.txt",
    "dumpsys SurfaceFlinger --list",
    "pm path com.example.game",
    "appops get com.example.game SYSTEM_ALERT_WINDOW",
    "am start -n com.example.game/.MainActivity --ez start_overlay true",
    "settings list global",
    "dumpsys game",
    "cmd package list packages -U com.example.game",
    "dumpsys SurfaceFlinger --proto",
    "pm path com.tavrin.overlay",
    "appops get com.tavrin.overlay SYSTEM_ALERT_WINDOW",
    "dumpsys package com.tavrin.overlay",
    "am start -n com.tavrin.overlay/.MainActivity --ez start_overlay true",
    "am start-foreground-service -n com.tavrin.overlay/.OverlayService",
    "am stopservice -n com.tavrin.overlay/.OverlayService",
    "am start -a android.intent.action.VIEW -d file:///sdcard/Download/TAVRIN-overlay.apk "
    "-t application/vnd.android.package-archive -f 0x10000000",
]


class SimCase(unittest.TestCase):
    def device(self, profile="pixel8_android14"):
        root = tempfile.mkdtemp(prefix="phone-sim-unit-")
        self.addCleanup(shutil.rmtree, root, True)
        return phone_sim.Device(profile, root, {}, [])

    def run_cmd(self, dev, line):
        out, err = bytearray(), bytearray()
        code = dev.run_shell(line, out.extend, err.extend, threading.Event())
        return code, out.decode(errors="replace"), err.decode()


class ShellTest(SimCase):
    def test_pipelines_redirects_and_lists(self):
        dev = self.device()
        cases = [
            # (command line, exit code, stdout)
            ("dumpsys SurfaceFlinger | grep 'GLES:'", 0,
             profiles.PIXEL["gles"] + "\n"),
            ("cat /proc/meminfo | head -1", 0, "MemTotal:        7833352 kB\n"),
            ("dumpsys display | grep renderFrameRate | grep -c renderFrameRate", 0, "1\n"),
            ("echo a+b | grep 'a+b'", 0, "a+b\n"),          # '+' is literal without -E
            ("echo ab | grep -E 'x|ab'", 0, "ab\n"),
            ("echo ab | grep nope", 1, ""),
            ("echo 'com.x' > /data/local/tmp/t.txt && cat /data/local/tmp/t.txt", 0, "com.x\n"),
            ("false_cmd || echo fallback", 0, "fallback\n"),
            ("cat /nope 2>/dev/null; echo after", 0, "after\n"),
            ("echo x > /no/such/dir/file", 1, ""),
            ("su -c id", 127, ""),
            ("getprop ro.product.model", 0, "Pixel 8\n"),
            ("atrace -t 0 -b 16384 sched nosuch > /data/local/tmp/a.txt", 1, ""),
            ("settings get global nothing_here", 0, "null\n"),
            ("cmd package list packages -U com.example", 0, "package:com.example.game uid:10102\n"),
            ("pm list packages -3 tencent", 0, "package:com.tencent.mm\n"),
        ]
        for line, code, out in cases:
            with self.subTest(line=line):
                got_code, got_out, _ = self.run_cmd(dev, line)
                self.assertEqual((got_code, got_out), (code, out))

    def test_every_program_command_is_known_on_every_profile(self):
        for name in profiles.PROFILES:
            dev = self.device(name)
            for line in PROGRAM_COMMANDS:
                with self.subTest(profile=name, line=line):
                    code, out, err = self.run_cmd(dev, line)
                    self.assertNotIn("inaccessible or not found", err)
                    self.assertNotIn("internal error", err)

    def test_compositor_dump_shows_the_app_at_its_render_scale(self):
        dev = self.device()
        phone_sim.handle_control(dev, {"op": "set", "render_scale": 0.5})
        _, dump, _ = self.run_cmd(dev, "dumpsys SurfaceFlinger")
        act = dev.foreground_activity()
        self.assertIn("+ BufferStateLayer (SurfaceView[%s](BLAST)#4821)\n" % act, dump)
        self.assertIn("activeBuffer=[ 540x1200:", dump)
        row = dump.split(" SurfaceView[%s](BLAST)#4821\n" % act)[1].splitlines()[0]
        self.assertEqual([c.strip() for c in row.split("|")][4:6], ["0    0 1080 2400", "0.0    0.0  540.0 1200.0"])
        self.assertEqual(dump.count("GLES:"), 1)

    def test_foreground_app_shows_where_each_phone_puts_it(self):
        query = "dumpsys activity activities | grep -E 'mResumedActivity|topResumedActivity|ResumedActivity:' | head -1"
        cases = [
            ("pixel8_android14", "mCurrentFocus=Window{3c2e1f0 u0 com.miHoYo.Yuanshen/", "topResumedActivity="),
            ("oppo_android12", "mCurrentFocus=null", "topResumedActivity="),
            ("legacy_android9", "mCurrentFocus=Window{3c2e1f0 u0 com.example.game/", "mResumedActivity: "),
        ]
        for profile, window_has, activity_starts in cases:
            with self.subTest(profile=profile):
                dev = self.device(profile)
                self.assertIn(window_has, self.run_cmd(dev, "dumpsys window")[1])
                line = self.run_cmd(dev, query)[1].strip()
                self.assertTrue(line.startswith(activity_starts), line)
                self.assertIn(dev.foreground + "/", line)

    def test_ps_forms_follow_the_profile(self):
        legacy = self.device("legacy_android9")
        code, _, err = self.run_cmd(legacy, "ps -A -o USER,PID,%CPU,RSS,NAME")
        self.assertEqual((code, err), (1, "ps: bad -o %CPU\n"))
        code, out, _ = self.run_cmd(legacy, "ps -A -o USER,PID,RSS,NAME")
        self.assertEqual(code, 0)
        self.assertEqual(out.split("\r\n")[0].split(), ["USER", "PID", "RSS", "NAME"])
        oppo = self.device("oppo_android12")
        _, out, _ = self.run_cmd(oppo, "ps -A -o USER,PID,%CPU,RSS,NAME")
        self.assertEqual(out.splitlines()[0].split()[-1], "NAME")
        self.assertNotIn("%CPU", out.splitlines()[0])  # this phone ignores -o

    def test_paths_never_leave_the_device_folder(self):
        dev = self.device()
        for path in ["../../etc/passwd", "/data/../../../etc/passwd", "/../x"]:
            with self.subTest(path=path):
                host = dev.file_path(path)
                self.assertTrue(host.startswith(dev.files_root + os.sep), host)

    def test_faults_apply_to_matching_commands_only(self):
        dev = self.device()
        phone_sim.handle_control(dev, {"op": "fault", "kind": "exit", "command": "^wm", "exit": 5,
                                       "stderr": "boom\n", "times": 1})
        self.assertEqual(self.run_cmd(dev, "getprop ro.product.brand")[:2], (0, "google\n"))
        self.assertEqual(self.run_cmd(dev, "wm size"), (5, "", "boom\n"))
        self.assertEqual(self.run_cmd(dev, "wm size")[0], 0)  # used up
        phone_sim.handle_control(dev, {"op": "answer", "command": "^wm size$", "stdout": "Physical size: 1x2\n"})
        self.assertEqual(self.run_cmd(dev, "wm size")[1], "Physical size: 1x2\n")
        self.assertFalse(phone_sim.handle_control(dev, {"op": "fault", "kind": "nope"})["ok"])
        self.assertEqual(dev.command_log[-1], "wm size")


class FrameClockTest(unittest.TestCase):
    def test_latency_rows_run_near_sixty_with_slow_frames(self):
        clock = phone_sim.FrameClock(120)
        rows = clock.latency_rows()
        self.assertEqual(len(rows), 127)
        gaps = [b[1] - a[1] for a, b in zip(rows, rows[1:])]
        self.assertTrue(all(g % clock.period_ns == 0 for g in gaps))
        self.assertIn(2 * clock.period_ns, gaps)
        self.assertIn(6 * clock.period_ns, gaps)  # a slow frame
        fps, times = clock.window_stats(1.0)
        self.assertTrue(50 <= fps <= 61, fps)


class FramePatternTest(SimCase):
    def test_frames_op_puts_a_pattern_on_the_apps_layers(self):
        dev = self.device()
        dev.set_foreground("com.example.game")
        layer = dev.app_layers()[0]
        phone_sim.handle_control(dev, {"op": "frames", "frames": 0})
        self.assertEqual(self.run_cmd(dev, "dumpsys SurfaceFlinger --latency '%s'" % layer)[1],
                         "16666667\n")
        # 150 frames of a 144 Hz pattern that started 2 s ago: the dump holds the last 127.
        phone_sim.handle_control(dev, {"op": "frames", "name": "steady144", "start_in_ms": -2000, "frames": 150})
        code, out, _ = self.run_cmd(dev, "dumpsys SurfaceFlinger --latency '%s'" % layer)
        lines = out.splitlines()
        self.assertEqual((code, lines[0], len(lines)), (0, "6944444", 128))
        present = [int(l.split("\t")[1]) for l in lines[1:]]
        self.assertEqual({b - a for a, b in zip(present, present[1:])}, {6944444})

    def test_pattern_timeline(self):
        p = frame_patterns.FramePattern({"intervals_ns": [10, 30], "start_ns": 100, "frames": 5,
                                         "jump_at_ns": 150, "jump_back_ms": 0.00005})
        self.assertEqual([p.time_of(k) for k in range(5)], [100, 110, 140, 150, 180])
        self.assertEqual([p.count_until(t) for t in (99, 100, 139, 140, 1000)], [0, 1, 2, 3, 5])
        self.assertEqual([r[1] for r in p.latency_rows(1000)], [100, 110, 140, 100, 130])
        self.assertEqual(p.index_of(140), 2)
        self.assertIsNone(p.index_of(141))


class CollectorSampleTest(SimCase):
    def test_samples_use_only_record_keys_and_finite_numbers(self):
        dev = self.device()
        for old in (False, True):
            s = collector.sample(dev, "com.example.game", 3, 200, old)
            self.assertLessEqual(set(s), METRICS_KEYS)
            for key, value in s.items():
                if isinstance(value, float):
                    self.assertTrue(math.isfinite(value), key)
            self.assertEqual(bool(s["cpu_freqs"]) and bool(s["cpu_core_usages"]), not old)
        self.assertEqual(collector.sample(dev, "-", 0, 200, False)["monitored_app"], dev.foreground)


if __name__ == "__main__":
    unittest.main()
