// The long-run paths that work on several threads (the journal read in batches, the record
// written in blocks), for the ThreadSanitizer build as well as the plain one.
#include <cmath>

#include "journal/file_ops.h"
#include "journal/reference_journal_read.h"
#include "recording/summary/metric_validity.h"
#include "records/test_session.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

class JournalThreads : public TempHome {};

TEST_F(JournalThreads, ALongJournalReadsInFileOrder) {
  const std::uint64_t lines = 2 * JOURNAL_BATCH_MAX_LINES + 100;
  std::string text;
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (i % 1500 == 7) {
      text += "{\"metric\":{\"timestamp\":";
    } else {
      // Every few samples with text maps, their key lists of three kinds, so that the threads
      // share and drop lists as they go.
      PerformanceMetrics sample = i % 4 == 0 ? full_sample(i) : make_sample(i);
      if (i % 8 == 0) sample.metric_validity.set("only_" + std::to_string(i % 3), true);
      text += "{\"metric\":";
      serialize_performance_metrics(text, sample);
      text += '}';
      expected.push_back(sample.timestamp);
    }
    text += '\n';
  }
  const fs::path path = home_ / "run.jsonl";
  write_text(path, text);
  auto file = open_regular_file(path);
  ASSERT_TRUE(file.ok());
  std::size_t damaged = 0;
  auto read = read_journal_fd(file->get(), path, std::nullopt, true, &damaged);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(damaged, 6u);
  std::vector<std::uint64_t> timestamps;
  for (const auto& m : read->metrics) timestamps.push_back(m.timestamp);
  EXPECT_EQ(timestamps, expected);
  // The damaged line 7 is missing: sample 8 comes seventh.
  EXPECT_EQ(read->metrics[7].metric_validity.size(), 6u);
  EXPECT_TRUE(read->metrics[7].metric_validity.contains("only_2"));
  EXPECT_EQ(read->metrics[4].metric_validity, full_sample(4).metric_validity);
}

TEST_F(JournalThreads, ALongRecordIsWrittenInBlocksAsInOnePiece) {
  TestSession s;
  s.id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  for (std::uint64_t i = 0; i < 5000; ++i) s.metrics.push_back(i % 7 == 0 ? full_sample(i) : make_sample(i));
  s.metrics[4444].gpu_temp = std::nan("");
  std::string streamed;
  stream_test_session(
      s,
      [&](std::string_view piece) {
        streamed.append(piece);
        return true;
      },
      TestSessionWriteForm{true, sanitize_performance_metrics});
  for (auto& m : s.metrics) sanitize_performance_metrics(m);
  std::string expected;
  serialize_test_session(expected, s);
  EXPECT_EQ(streamed, expected);
}

}  // namespace
}  // namespace tavrin
