/*
 * Fuzzes the test-record reader: the text and bounded-stream readers must agree, and any record
 * that reads must write and read back equal apart from its samples' frame times.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "records/test_session.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::check_value_round_trip(input);
  fuzz::check_stream_agrees(input, read_test_session_text, read_test_session_bounded);

  auto first = read_test_session_text(input);
  if (!first.ok()) return 0;
  TestSession expected = *first;
  for (auto& m : expected.metrics) m.frame_times.clear();  // read, never written
  std::string text;
  serialize_test_session(text, *first);
  auto second = read_test_session_text(text);
  if (!second.ok()) fuzz::broken("written record does not read back", second.error());
  if (!(*second == expected)) fuzz::broken("record changed on round trip", text);
  std::string again;
  serialize_test_session(again, *second);
  // Writing the read-back record must give the same bytes again, so the written form does not
  // drift after the first round.
  if (again != text) fuzz::broken("second writing differs", again);
  return 0;
}
