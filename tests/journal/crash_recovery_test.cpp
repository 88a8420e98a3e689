// Kills a journalling process at random moments and recovers its run: every sample whose line
// was written before the kill is in the recovered record, in order, and the journal is gone.
#include <signal.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/subprocess.h"
#include "sessions/recovery.h"
#include "sessions/temp_home.h"

#ifndef CRASH_WRITER_PATH
#error "CRASH_WRITER_PATH must name the helper executable"
#endif

namespace tavrin {
namespace {

using namespace tavrin::testing;

class CrashRecovery : public TempHome {};

struct Acks {
  std::uint64_t samples = 0;
  std::uint64_t tags = 0;
};

void parse_acks(const std::string& text, Acks& acks) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    const std::string line = text.substr(start, i - start);
    start = i + 1;
    if (line.size() < 2) continue;
    const std::uint64_t n = std::stoull(line.substr(1));
    if (line[0] == 'm') acks.samples = n + 1;
    if (line[0] == 't') acks.tags = n;
  }
}

TEST_F(CrashRecovery, EveryWrittenSampleSurvivesASigkill) {
  std::mt19937 random(std::random_device{}());
  constexpr int ROUNDS = 40;
  int torn_rounds = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path dir = sessions();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", round);

    ProcessCommand cmd;
    cmd.program = CRASH_WRITER_PATH;
    cmd.arg(id);
    cmd.set_env("HOME", home_.string());
    auto child = Child::spawn(cmd, SpawnOptions{ChildStream::Pipe, ChildStream::Discard});
    ASSERT_TRUE(child.ok()) << child.error();
    UniqueFd out = child->take_stdout();

    // Let it write a random number of lines, then kill it without warning.
    const std::size_t wanted = std::uniform_int_distribution<std::size_t>(0, 4000)(random);
    std::string acked;
    char buffer[4096];
    while (acked.size() < wanted) {
      const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      acked.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(child->pid(), SIGKILL);
    child->kill_and_wait();
    for (;;) {  // what the child reported before it died is still in the pipe
      const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      acked.append(buffer, static_cast<std::size_t>(n));
    }
    Acks acks;
    parse_acks(acked, acks);

    const fs::path journal = dir / (std::string(id) + ".jsonl");
    const std::string before = read_text(journal);
    if (!before.empty() && before.back() != '\n') ++torn_rounds;

    AppState state;
    recover_interrupted_run(state);
    const fs::path record = dir / (std::string(id) + ".tvr");
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    if (!fs::exists(record)) {
      // Killed before its first sample line: the journal holds the context only and stays.
      EXPECT_EQ(acks.samples, 0u);
      continue;
    }
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(state.run_state->value.phase, "interrupted");
    const MetricsHistory& history = state.metrics_history->value;
    ASSERT_GE(history.samples.size(), acks.samples);
    for (std::size_t i = 0; i < history.samples.size(); ++i) {
      ASSERT_EQ(history.samples[i].timestamp, 1000 + i) << "samples out of order or lost";
    }
    EXPECT_GE(state.run_tags.value.size(), acks.tags);
    for (const Tag& t : state.run_tags.value) EXPECT_EQ(t.name.size(), 40u * 27u);
  }
  std::printf("rounds killed in the middle of a line: %d of %d\n", torn_rounds, ROUNDS);
}

}  // namespace
}  // namespace tavrin
