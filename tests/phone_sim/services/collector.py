"""The on-device collector's sample stream on port 28901.

It listens only while an `app_process ... com.tavrin.collector.Collector INTERVAL TARGET PORT`
command runs on the simulated phone (Device.run_collector). Each connection gets a first line
at once (after the first-sample delay, counted from the collector's start), then one line per
interval. Knobs (Device.collector_knobs, set with --collector or the "collector" control op):
  first_sample_delay_ms  no line before this long after the collector started
  interval_ms            overrides the interval the command line asked for
  slow_start_ms          connections are refused for this long after the start
  never_start            connections are always refused
  silent                 connections are accepted and never get a line
  garbage_every          every N-th line is not JSON
  close_after            the connection is closed after N lines
  old_format             samples carry empty cpu_freqs / cpu_core_usages (an old collector)
"""
import json
import threading
import time

PORT = 28901


def sample(device, target, index, interval_ms, old_format):
    fps, frame_times = device.frame_clock.window_stats(interval_ms / 1000.0)
    n = device.profile["cpu_count"]
    now_ms = int(time.time() * 1000)
    freqs = [] if old_format else [1804800 + 100000 * (i % 3) for i in range(n)]
    usages = [] if old_format else [round(20.0 + (index * 7 + i * 13) % 50, 1) for i in range(n)]
    jank = sum(1 for t in frame_times if t > 2.5 * (1000.0 / 60))
    return {
        "monitored_app": target if target != "-" else (device.foreground or ""),
        "monitor_mode": "locked" if target != "-" else "foreground",
        "app_foreground": True,
        "actual_interval_secs": interval_ms / 1000.0 if index else 0.0,
        "metric_updated_at": {"app_mem": now_ms, "power_mw": now_ms},
        "metric_validity": {"fps": True, "gpu_usage": True},
        "fps": round(fps, 2),
        "fps_basis": "presentation",
        "render_fps": round(fps, 2),
        "display_fps": round(fps, 2),
        "source_fps": round(fps, 2),
        "frame_interpolation_ratio": 1.0,
        "frame_interpolated": False,
        "frame_interpolation_confidence": 0.0,
        "wasted_render_rate": 0.0,
        "overrendering": False,
        "overrender_duration_ms": 0,
        "frame_times": [round(t, 3) for t in frame_times],
        "source_frame_time": round(1000.0 / fps, 3) if fps else 0.0,
        "frame_time": round(1000.0 / fps, 3) if fps else 0.0,
        "jank": jank,
        "cpu_usage": 35.5,
        "app_cpu_usage": 18.25,
        "cpu_clock": 1804800.0,
        "cpu_freqs": freqs,
        "cpu_max_freqs": [] if old_format else [3105600] * n,
        "cpu_cluster_freqs": [] if old_format else [1804800, 2400000],
        "cpu_core_usages": usages,
        "gpu_usage": 61.0,
        "gpu_clock": 680.0,
        "board_temp": 36.5,
        "cpu_temp": 48.2,
        "gpu_temp": 45.0,
        "mem_used": 5120000,
        "mem_total": 7833352,
        "app_mem": 912456,
        "swap_used": 1024000,
        "swap_total": 4194300,
        "bat_level": 87,
        "bat_temp": 33.1,
        "bat_current": -812,
        "bat_voltage": 4012,
        "plugged": False,
        "power_mw": 3257.7,
        "net_rx_speed": 12.5,
        "net_tx_speed": 3.25,
        "brightness": 1200,
        "brightness_max": 4095,
        "max_refresh_rate": float(device.profile["refresh_hz"]),
        "current_refresh_rate": float(device.profile["refresh_hz"]),
        "resolution": device.resolution(),
        "timestamp": now_ms,
    }


def open_stream(device, stream):
    run = device.collector_run(PORT)
    knobs = device.collector_knobs()
    if run is None or knobs.get("never_start"):
        return False
    if (time.monotonic() - run["started"]) * 1000 < knobs.get("slow_start_ms", 0):
        return False
    threading.Thread(target=serve, args=(device, stream, run, knobs), daemon=True).start()
    return True


def serve(device, stream, run, knobs):
    interval_ms = knobs.get("interval_ms") or run["interval_ms"]
    delay = knobs.get("first_sample_delay_ms", 0) / 1000.0 - (time.monotonic() - run["started"])
    stopped = run["stop"]
    if delay > 0 and (stopped.wait(delay) or stream.closed.is_set()):
        stream.close()
        return
    if knobs.get("silent"):
        while not stopped.wait(0.2) and not stream.closed.is_set():
            pass
        stream.close()
        return
    index = 0
    garbage_every = knobs.get("garbage_every", 0)
    close_after = knobs.get("close_after", 0)
    endless_line_after = knobs.get("endless_line_after", 0)
    while not stopped.is_set() and not stream.closed.is_set():
        if endless_line_after and index >= endless_line_after:
            # A broken collector: bytes without a line feed, for as long as anyone reads them.
            chunk = b"x" * 65536
            while not stopped.is_set() and not stream.closed.is_set() and stream.write(chunk):
                pass
            break
        if garbage_every and index % garbage_every == garbage_every - 1:
            line = b"{not json at all\n"
        else:
            line = (json.dumps(sample(device, run["target"], index, interval_ms, knobs.get("old_format")),
                               ensure_ascii=False) + "\n").encode("utf-8")
        if not stream.write(line):
            break
        index += 1
        if close_after and index >= close_after:
            break
        if stopped.wait(interval_ms / 1000.0):
            break
    stream.close()
