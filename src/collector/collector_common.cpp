/*
 * Holds what both collector paths share: the cancellation check used between preparation steps,
 * and pure functions that build the phone shell command lines from interval, package and root
 * flag, or read the local port adb prints for a forward.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "collector/collector.h"
#include "adb/adb.h"
#include "collector/number_text.h"

namespace tavrin {

Status ensure_not_cancelled(const CancelCheck& cancel) {
  if (cancel && cancel()) return fail(std::string(START_CANCELLED));
  return ok_status();
}

std::uint64_t interval_millis(double interval_secs) {
  // E.g. 1.5 s gives 1500, 0.0004 s rounds to 0 and 0.0005 s to 1; values at or above 2^64
  // saturate instead of overflowing the cast.
  const double ms = std::round(interval_secs * 1000.0);
  if (std::isnan(ms) || ms <= 0) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::string dex_collector_command_line(double interval_secs, const std::optional<std::string>& package,
                                       bool rooted) {
  // A package that fails the name check becomes "-", so only checked characters reach a line that
  // may sit inside su -c quotes. E.g. 1.0 s, no package, not rooted ends "... Collector 1000 -
  // 28901".
  const std::string target = package && is_valid_package_name(*package) ? *package : "-";
  std::string line =
      "ANDROID_DATA=/data/local/tmp app_process -Djava.class.path=/data/local/tmp/tavrin-collector.dex "
      "/data/local/tmp com.tavrin.collector.Collector ";
  line += std::to_string(interval_millis(interval_secs));
  line += ' ';
  line += target;
  line += ' ';
  line += std::to_string(COLLECTOR_DEVICE_PORT);
  if (rooted) return "su -c '" + line + "'";
  return line;
}

std::optional<std::uint16_t> parse_forward_port(std::string_view out) {
  auto v = parse_unsigned_text(trim_blank(out));
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::string shell_interval_text(double interval_secs) {
  char buf[64];
  // Fixed notation without a precision gives the shortest text that reads back the same, e.g. 0.25
  // gives "0.25"; a value whose text does not fit 64 chars falls back to "1".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, interval_secs, std::chars_format::fixed);
  if (ec != std::errc()) return "1";
  std::string text(buf, p);
  return text;
}

std::vector<std::string> shell_collector_args(double interval_secs, bool rooted) {
  const std::string interval = shell_interval_text(interval_secs);
  // Rooted gives one argument holding the whole su line; otherwise the script and interval are
  // separate arguments.
  if (rooted) return {"su -c 'sh " + std::string(SHELL_SCRIPT_DEVICE_PATH) + " " + interval + "'"};
  return {"sh", std::string(SHELL_SCRIPT_DEVICE_PATH), interval};
}

}  // namespace tavrin
