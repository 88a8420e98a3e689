// What one overlay link cycle costs the desktop apart from waiting for the phone: building the
// status line and a metric line of all 19 metrics, and one line exchange with a peer that answers
// at once (a local socket pair, so the figure is the program's own share of a round trip).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "mobile_control/link_loop.h"
#include "mobile_control/link_protocol.h"

namespace tavrin {
namespace {

// Returns the same fixed sample on every call, with nine keys marked valid, so both benchmarks
// format identical input.
PerformanceMetrics sample() {
  PerformanceMetrics s;
  s.monitored_app = "com.example.game";
  s.timestamp = 1700000000000;
  s.fps = 59.7;
  s.fps_1pct_low = 41.3;
  s.cpu_usage = 37.2;
  s.gpu_usage = 55.1;
  s.app_cpu_usage = 12.4;
  s.bat_temp = 36.5;
  s.power_mw = 2345.6;
  s.app_mem = 1572864;
  s.frame_time = 16.7;
  s.source_frame_time = 33.3;
  s.jank = 2;
  s.current_refresh_rate = 120;
  s.render_fps = 60;
  s.display_fps = 120;
  s.source_fps = 60;
  s.frame_interpolation_ratio = 2;
  s.frame_interpolated = true;
  s.wasted_render_rate = 3.2;
  s.cpu_freqs = {1804800, 2400000, 2841600, 1200000, 1200000, 2400000, 2400000, 2841600};
  s.net_rx_speed = 120.5;
  s.net_tx_speed = 8.25;
  s.metric_validity = {{"fps", true}, {"gpu_usage", true}, {"power_mw", true}, {"app_mem", true},
                       {"source_fps", true}, {"render_fps", true}, {"wasted_render_rate", true},
                       {"source_frame_time", true}, {"app_cpu_usage", true}};
  return s;
}

// Each iteration builds both lines from scratch. The byte total sums their lengths, so the
// reported throughput is the text produced.
void BM_StatusAndMetricLine(benchmark::State& state) {
  const PerformanceMetrics s = sample();
  OverlayConfig config;
  // Selecting every known key makes the metric line as long as it can be.
  for (auto k : KNOWN_OVERLAY_METRIC_KEYS) config.selected_metrics.insert(std::string(k));
  // This reply object is what the status line reports back as the answer to a phone request.
  JsonValue reply = JsonValue::object();
  reply.set("id", JsonValue("phone-request-1"));
  reply.set("message", JsonValue("已添加场景标记"));
  reply.set("success", JsonValue(true));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string status = overlay_status_line(s.monitored_app, "正在采集", "running", reply, 1);
    std::string line = overlay_metric_line(s, config);
    bytes += status.size() + line.size();
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StatusAndMetricLine)->UseRealTime();

void BM_LineExchange(benchmark::State& state) {
  int fds[2];
  // The two ends of the socket pair act as the desktop and the phone. fds[1] belongs to the peer
  // thread.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  // The peer replies "OK\n" after every read and stops when read returns 0 or an error.
  std::thread peer([fd = fds[1]] {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      if (::write(fd, "OK\n", 3) != 3) break;
    }
  });
  // Only five metrics are selected here, so the exchanged line is shorter than the all-metric
  // line.
  const std::string line = overlay_metric_line(sample(), OverlayConfig{{"fps", "fps1low", "cpu", "appcpu", "cputemp"}, nullptr});
  for (auto _ : state) {
    // The first failed exchange ends the loop and marks the run as skipped.
    if (!exchange_overlay_line(fds[0], line).ok()) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The join depends on the shutdown just before it, which makes the peer's read return 0. Without
  // the shutdown this call would wait forever.
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_LineExchange);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();
