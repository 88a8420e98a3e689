/*
 * Fuzzes the performance-sample reader: the text reader and the bounded-stream reader must agree
 * on every input, and any sample that reads must write back to text, and pass through the JSON
 * value form, and still equal the original minus its frame times.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "records/performance_metrics.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::check_value_round_trip(input);
  fuzz::check_stream_agrees(input, read_performance_metrics_text, read_performance_metrics_bounded);

  auto first = read_performance_metrics_text(input);
  if (!first.ok()) return 0;
  PerformanceMetrics expected = *first;
  expected.frame_times.clear();  // read, never written
  std::string text;
  serialize_performance_metrics(text, *first);
  auto second = read_performance_metrics_text(text);
  if (!second.ok()) fuzz::broken("written sample does not read back", second.error());
  if (!(*second == expected)) fuzz::broken("sample changed on round trip", text);
  // The journal's sorted form reads back to the same sample too.
  auto from_value = read_performance_metrics_value(performance_metrics_to_json_value(*second));
  if (!from_value.ok()) fuzz::broken("value form does not read back", from_value.error());
  if (!(*from_value == expected)) fuzz::broken("sample changed through the value form", text);
  return 0;
}
