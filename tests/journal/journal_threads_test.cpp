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

TEST_F(JournalThreads, ALongJournalReadsAsTheGeneralReadReadsIt) {
  std::string text;
  for (std::uint64_t i = 0; i < 2 * JOURNAL_BATCH_MAX_LINES + 100; ++i) {
    text += i % 1500 == 7 ? std::string("{\"metric\":{\"timestamp\":") : journal_metric_line(full_sample(i));
    text += '\n';
  }
  const fs::path path = home_ / "run.jsonl";
  write_text(path, text);
  std::string outcomes[2];
  for (int reference = 0; reference < 2; ++reference) {
    auto file = open_regular_file(path);
    ASSERT_TRUE(file.ok());
    std::size_t damaged = 0;
    auto read = reference ? reference_journal_read(file->get(), path, true, &damaged)
                          : read_journal_fd(file->get(), path, std::nullopt, true, &damaged);
    outcomes[reference] = journal_outcome_text(read, damaged);
  }
  EXPECT_EQ(outcomes[0], outcomes[1]);
  EXPECT_EQ(outcomes[0].rfind("damaged 6\n", 0), 0u);
}

TEST_F(JournalThreads, ALongRecordIsWrittenInBlocksAsInOnePiece) {
  TestSession s;
  s.id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  for (std::uint64_t i = 0; i < 9000; ++i) s.metrics.push_back(full_sample(i));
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
