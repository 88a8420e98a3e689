// Readers of records and of the current run racing the writers.
#include <atomic>
#include <thread>

#include "journal/run_journal.h"
#include "platform/uuid.h"
#include "records/test_session.h"
#include "sessions/record_cache.h"
#include "sessions/record_store.h"
#include "sessions/run_data.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// Adds nothing to TempHome; the tests here use its temporary sessions() folder.
class Concurrency : public TempHome {};

// Two versions of one record, A with 10 samples or B with 20, so name and count together reveal
// whether a reader saw one whole version.
TestSession version(const std::string& id, bool second) {
  TestSession s;
  s.id = id;
  s.name = second ? "B" : "A";
  for (int i = 0; i < (second ? 20 : 10); ++i) s.metrics.push_back(make_sample(1000 + i));
  return s;
}

TEST_F(Concurrency, LoadsNeverSeeAHalfWrittenRecord) {
  const std::string id = uuid_v4();
  const fs::path dir = sessions();
  ASSERT_TRUE(write_test_session(dir, version(id, false)).ok());
  const fs::path record = dir / (id + ".tvr");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The 200 writes alternate A, B, A, ... so the file keeps changing under the readers.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_test_session(dir, version(id, i % 2 == 1)).ok());
    done = true;
  });
  std::atomic<int> loads{0};
  auto reader = [&] {
    while (!done) {
      auto r = load_record_cached(record);
      // A load that overlaps a write may fail, but only with the changing-file error; any other
      // error fails the test.
      if (!r.ok()) {
        EXPECT_EQ(r.error(), "跑次文件正在变化，请稍后重试");
        continue;
      }
      ++loads;
      // A torn read, such as name A with 20 samples, would fail here.
      EXPECT_EQ((*r)->metrics.size(), (*r)->name == "A" ? 10u : 20u);
    }
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  // Ensures at least one load succeeded, so the size check above actually ran.
  EXPECT_GT(loads.load(), 0);
}

TEST_F(Concurrency, RunDataIsFrozenWhileTheRunGoesOn) {
  AppState state;
  const std::string id = uuid_v4();
  std::uint64_t next = 0;
  auto file = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // Each sample goes to both the history and the journal while the run lock is held.
      std::lock_guard<std::mutex> lock(state.run_state->mutex);
      RunState& run = state.run_state->value;
      // next starts at 0, so the sample at run position i has timestamp i, which the readers
      // check.
      PerformanceMetrics s = make_sample(next++);
      {
        std::lock_guard<std::mutex> h(state.metrics_history->mutex);
        MetricsHistory& history = state.metrics_history->value;
        history.push(s);
        // Keep a short memory so that readers must go to the journal.
        if (history.samples.size() > 50) {
          history.samples.pop_front();
          // first_index counts dropped samples: after the first 100 samples, 50 remain and
          // first_index is 50.
          ++history.first_index;
        }
      }
      ASSERT_TRUE(append_metric_line(run, s).ok());
    }
  };
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    RunState& run = state.run_state->value;
    run.context = make_context(id);
    run.run_id = id;
    ASSERT_TRUE(create_run_journal(run, *run.context).ok());
  }
  file(100);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    file(2000);
    done = true;
  });
  auto reader = [&] {
    while (!done) {
      auto data = read_run_data(state);
      ASSERT_TRUE(data.ok()) << data.error();
      auto snapshot = build_run_snapshot(std::move(*data));
      ASSERT_TRUE(snapshot.ok()) << snapshot.error();
      for (std::size_t i = 0; i < snapshot->metrics.size(); ++i) {
        // A snapshot must hold the run's samples from 0 in order, with none lost or repeated where
        // the journal part meets the history part.
        ASSERT_EQ(snapshot->metrics[i].timestamp, i);
      }
    }
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  std::lock_guard<std::mutex> lock(state.run_state->mutex);
  close_run_journal(state.run_state->value, sessions());
}

}  // namespace
}  // namespace tavrin
