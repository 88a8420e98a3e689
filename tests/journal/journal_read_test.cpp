// The journal reader against the reading it replaced: every line through the general JSON value,
// then the typed readers of that value, one line after another. Both must give the same result
// (records, tags, context, damaged-line count, error text) for every line the program writes and
// for damaged, foreign and hand-made lines, in strict, tolerant and salvaging reads.
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "journal/file_ops.h"
#include "journal/reference_journal_read.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;
using tavrin::testing::fixture_lines;
using tavrin::testing::full_sample;
using tavrin::testing::journal_metric_line;
using tavrin::testing::journal_outcome_text;
using tavrin::testing::reference_journal_read;

enum class Mode { strict, tolerant, salvage };

class JournalRead : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    path_ = home_ / "run.jsonl";
  }

  std::string read_with(bool reference, const std::string& text, Mode mode) {
    write_text(path_, text);
    auto file = open_regular_file(path_);
    EXPECT_TRUE(file.ok());
    std::size_t damaged = 0;
    std::size_t* counter = mode == Mode::salvage ? &damaged : nullptr;
    const bool tolerant = mode != Mode::strict;
    auto read = reference ? reference_journal_read(file->get(), path_, tolerant, counter)
                          : read_journal_fd(file->get(), path_, std::nullopt, tolerant, counter);
    return journal_outcome_text(read, damaged);
  }

  // Reads the journal both ways in all three modes; the results must agree.
  void expect_same(const std::string& text, const std::string& what) {
    for (Mode mode : {Mode::strict, Mode::tolerant, Mode::salvage}) {
      const std::string expected = read_with(true, text, mode);
      const std::string actual = read_with(false, text, mode);
      ASSERT_EQ(actual, expected) << what << " (mode " << static_cast<int>(mode) << ")";
    }
  }

  fs::path path_;
};

TEST_F(JournalRead, EveryFixtureLineReadsAsTheGeneralReadReadsIt) {
  const auto lines = fixture_lines();
  const std::string good = journal_metric_line(full_sample(7));
  for (const auto& line : lines) {
    expect_same(line + "\n", "alone: " + line);
    expect_same(line, "alone, torn: " + line);
    expect_same(good + "\n" + line + "\n" + good + "\n", "between: " + line);
    expect_same(good + "\n" + line, "last, torn: " + line);
  }
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  expect_same(all, "all lines");
  expect_same(all + lines[1].substr(0, 100), "all lines, then a torn one");
}

TEST_F(JournalRead, BatchBoundariesChangeNothing) {
  // Small samples, so that a journal spans several batches of lines.
  std::vector<std::string> lines;
  for (std::uint64_t i = 0; i < 2 * JOURNAL_BATCH_MAX_LINES + 2; ++i) {
    lines.push_back(journal_metric_line(make_sample(1000 + i)));
  }
  auto join = [](const std::vector<std::string>& ls, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += ls[i] + "\n";
    return text;
  };
  const std::string bad = "{\"metric\":{\"timestamp\":";
  auto damaged = lines;
  for (std::size_t at : {JOURNAL_BATCH_MAX_LINES - 1, JOURNAL_BATCH_MAX_LINES, JOURNAL_BATCH_MAX_LINES + 1}) {
    damaged[at] = bad;
  }
  expect_same(join(damaged, damaged.size()), "damaged around the first batch's end");
  // A bad last line, ending a batch exactly or one line later: dropped as torn when tolerant.
  for (std::size_t count : {JOURNAL_BATCH_MAX_LINES, JOURNAL_BATCH_MAX_LINES + 1}) {
    auto cut = lines;
    cut[count - 1] = bad;
    const std::string text = join(cut, count);
    expect_same(text, "bad last line of " + std::to_string(count));
    expect_same(text.substr(0, text.size() - 1), "torn last line of " + std::to_string(count));
  }
}

TEST_F(JournalRead, MutatedLinesReadAsTheGeneralReadReadsThem) {
  const std::vector<std::string> bases = [] {
    auto all = fixture_lines();
    return std::vector<std::string>{all[0], all[1], all[2], all[3]};
  }();
  const std::string good = journal_metric_line(full_sample(9));
  static constexpr char INTERESTING[] = "{}[]\",:.-+eE0123456789\\u tfn\xff\xe6";
  std::mt19937 random(20261214);
  for (int round = 0; round < 400; ++round) {
    std::string line = bases[random() % bases.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !line.empty(); ++e) {
      const std::size_t at = random() % line.size();
      switch (random() % 3) {
        case 0:
          line[at] = INTERESTING[random() % (sizeof INTERESTING - 1)];
          break;
        case 1:
          line.erase(at, 1 + random() % 4);
          break;
        default:
          line.insert(at, line.substr(at, 1 + random() % 8));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(good + "\n" + line + "\n" + good + "\n", "mutated: " + line));
  }
}

}  // namespace
}  // namespace tavrin
