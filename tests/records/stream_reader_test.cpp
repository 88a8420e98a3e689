/*
 * Checks that the text reader and two descriptor readers, one reading to end of file and one
 * stopping after a given byte count, give the same records and the same error texts, line and
 * column included. Inputs are made large, and padded, so the stream buffer's edges fall inside
 * strings, numbers and keys. Further tests check that the bounded reader consumes only its limit,
 * that a system error becomes the error text, and that each record type has file and bounded
 * readers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "record_test_util.h"
#include "records/json_cursor.h"
#include "records/test_session.h"

namespace tavrin {
namespace {

using test::file_with;
using test::outcome;

// The three positioned reader kinds must agree byte for byte on every outcome.
void expect_all_kinds(const std::string& text, const std::string& expected) {
  // Each kind gets its own fresh descriptor, since reading moves the file offset.
  EXPECT_EQ(outcome(read_performance_metrics_list_text(text)), expected) << "text: " << text.substr(0, 60);
  auto f = file_with(text);
  EXPECT_EQ(outcome(read_performance_metrics_list_file(f.get())), expected) << "file";
  auto b = file_with(text);
  EXPECT_EQ(outcome(read_performance_metrics_list_bounded(b.get(), text.size())), expected) << "bounded";
}

std::string long_sample_line(int i) {
  PerformanceMetrics m;
  m.monitored_app = std::string(700, 'a') + std::to_string(i);  // strings cross buffer edges
  m.fps = 60.0 + i;
  // Sixty histogram entries with distinct keys make each sample long and dense with numbers.
  for (int k = 0; k < 60; ++k) m.frame_time_counts.set(8000 + static_cast<std::uint64_t>(k) * 137, k + 1);
  m.metric_validity.set("fps", i % 2 == 0);
  std::string s;
  serialize_performance_metrics(s, m);
  return s;
}

TEST(StreamReaders, AgreeWithTextReaderAcrossBufferEdges) {
  std::string many = "[\n";
  for (int i = 0; i < 40; ++i) many += (i ? ",\n" : "") + long_sample_line(i);
  std::string good = many + "\n]\n";
  // More than five buffers' worth of input, so every stream reader refills its buffer several
  // times.
  ASSERT_GT(good.size(), 5 * JsonCursor::STREAM_BUFFER_BYTES);
  expect_all_kinds(good, "ok");
  auto f = file_with(good);
  auto read = read_performance_metrics_list_file(f.get());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 40u);
  // The last sample keeps its values: fps is 60 plus 39.
  EXPECT_EQ((*read)[39].fps, 99.0);
  EXPECT_EQ((*read)[39].monitored_app, std::string(700, 'a') + "39");

  expect_all_kinds(many + ",\n{\"fps\":null}]", "invalid type: null, expected f64 at line 42 column 11");
  expect_all_kinds(many + "\n] x", "trailing characters at line 42 column 3");
  expect_all_kinds(many, "EOF while parsing a list at line 41 column " + std::to_string(long_sample_line(39).size()));
  // Empty input ends before any value, at column 0.
  expect_all_kinds("", "EOF while parsing a value at line 1 column 0");
  // Bytes before the array that are not whitespace are rejected at column 1.
  expect_all_kinds("\xEF\xBB\xBF[]", "expected value at line 1 column 1");
  // A repeated key fails the same way in every kind, at the second key's closing quote, column 15.
  expect_all_kinds("[{\"fps\":1,\"fps\":2}]", "duplicate field `fps` at line 1 column 15");
}

// Realistic samples (maps of twenty keys, sixty histogram entries, reals with decimals, 13-digit
// times) read from a file through the 8192-byte buffer give the records the text reader gives,
// wherever the buffer's edges fall in keys, numbers and words.
TEST(StreamReaders, SameRecordsAsTheTextReaderWhereverTheEdgesFall) {
  // Twenty metric names used as map keys for update times and validity flags.
  static const char* const keys[] = {"fps", "render_fps", "display_fps", "frame_time", "jank", "gpu_usage",
                                     "power_mw", "cpu_usage", "cpu_temp", "bat_temp", "net_rx_speed",
                                     "net_tx_speed", "app_mem", "app_cpu_usage", "source_fps",
                                     "wasted_render_rate", "source_frame_time", "gpu_clock", "gpu_temp",
                                     "current_refresh_rate"};
  std::string samples;
  for (int i = 0; i < 12; ++i) {
    PerformanceMetrics m;
    m.monitored_app = "com.example.game";
    m.run_id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
    m.fps = 59.87 + i * 0.01;
    m.frame_time = 16.69;
    m.cpu_clock = 1804800.0;
    m.timestamp = 1700000000000ull + static_cast<std::uint64_t>(i) * 1000;
    m.bat_current = -412000 - i;
    m.cpu_core_usages = {12.5, 19.75, 27.0, 34.25};
    m.cpu_freqs = {1804800, 2419200, 3187200};
    for (int k = 0; k < 20; ++k) {
      m.metric_updated_at.set(keys[k], m.timestamp + static_cast<std::uint64_t>(k));
      m.metric_validity.set(keys[k], (i + k) % 3 != 0);
    }
    for (int k = 0; k < 60; ++k) m.frame_time_counts.set(8000 + static_cast<std::uint64_t>(k) * 211, 1 + k % 4);
    samples += samples.empty() ? "" : ",";
    serialize_performance_metrics(samples, m);
  }
  // The text reader's result is the reference for every padded file read.
  const auto expected = read_performance_metrics_list_text("[" + samples + "]");
  ASSERT_TRUE(expected.ok()) << expected.error();
  // Each extra leading space shifts every later byte by one, so across 64 paddings the buffer
  // edges fall at many different places within the samples.
  for (std::size_t pad = 0; pad < 64; ++pad) {
    const std::string text = std::string(pad, ' ') + "[" + samples + "]";
    auto f = file_with(text);
    auto read = read_performance_metrics_list_file(f.get());
    ASSERT_TRUE(read.ok()) << pad << ": " << read.error();
    ASSERT_EQ(*read, *expected) << pad;
  }
}

TEST(StreamReaders, BoundedStreamStopsAtItsLimit) {
  std::string line = long_sample_line(1);
  std::string list = "[" + line + "]";
  auto fd = file_with(list + "  garbage that is never read");
  // The limit is the list's length, so the garbage after it must stay unread.
  auto r = read_performance_metrics_list_bounded(fd.get(), list.size());
  ASSERT_TRUE(r.ok()) << r.error();
  // The offset ends exactly at the limit: the bounded reader reads no byte past it.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(list.size()));

  auto cut = file_with(list);
  // A limit of 10 cuts the list inside its first sample, which ends in an EOF error.
  EXPECT_EQ(outcome(read_performance_metrics_list_bounded(cut.get(), 10)).rfind("EOF while parsing", 0), 0u);
  auto zero = file_with(list);
  // A zero limit reads like empty input.
  EXPECT_EQ(outcome(read_performance_metrics_list_bounded(zero.get(), 0)), "EOF while parsing a value at line 1 column 0");

  // A file that grows after its length was taken: the bounded reader never sees the growth.
  auto growing = file_with(list);
  std::uint64_t limit = list.size();
  // Overwrites the closing bracket with ",{}]", so the first list.size() bytes now end in a comma
  // and the file grows by three bytes.
  ASSERT_EQ(::pwrite(growing.get(), ",{}]", 4, static_cast<off_t>(list.size() - 1)), 4);
  // Within the old limit the list stops after the comma, still awaiting a value, at column
  // list.size().
  EXPECT_EQ(outcome(read_performance_metrics_list_bounded(growing.get(), limit)),
            "EOF while parsing a value at line 1 column " + std::to_string(list.size()));
  ::lseek(growing.get(), 0, SEEK_SET);
  // The unbounded file reader sees the grown file: the original sample plus {}.
  auto whole = read_performance_metrics_list_file(growing.get());
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 2u);
}

TEST(StreamReaders, FileSystemErrorEndsTheRead) {
  // A directory descriptor opens, but reading from it fails in the system call.
  UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  // The system's error text becomes the outcome, with no line or column added, for both file and
  // bounded readers.
  EXPECT_EQ(outcome(read_test_session_file(dir.get())), "Is a directory");
  EXPECT_EQ(outcome(read_tag_list_bounded(dir.get(), 100)), "Is a directory");
}

TEST(StreamReaders, EveryRecordReadsFromEveryStreamKind) {
  TestSession s;
  s.id = "i";
  s.name = "n";
  s.metrics.resize(3);
  s.tags = {{"a", "b", 1}};
  s.context = RunContext{};
  s.context->device.model = "m";
  std::string text;
  serialize_test_session(text, s);
  auto f = file_with(text);
  EXPECT_EQ(*read_test_session_file(f.get()), s);
  auto b = file_with(text);
  EXPECT_EQ(*read_test_session_bounded(b.get(), text.size()), s);
  EXPECT_EQ(*read_test_session_text(text), s);

  std::string ctx;
  serialize_run_context(ctx, *s.context);
  auto cf = file_with(ctx);
  // The context file reader returns an optional; a present one holds the record that was written.
  EXPECT_EQ(read_run_context_file(cf.get())->value(), *s.context);
  auto cb = file_with("null");
  // A bounded read of exactly the four bytes "null" gives an absent context.
  EXPECT_FALSE(read_run_context_bounded(cb.get(), 4)->has_value());
  std::string dev;
  serialize_device_info(dev, s.context->device);
  auto df = file_with(dev);
  EXPECT_EQ(*read_device_info_file(df.get()), s.context->device);
  auto db = file_with(dev);
  EXPECT_EQ(*read_device_info_bounded(db.get(), dev.size()), s.context->device);
  std::string sum;
  serialize_perf_summary(sum, s.summary);
  auto sf = file_with(sum);
  EXPECT_EQ(*read_perf_summary_file(sf.get()), s.summary);
  auto sb = file_with(sum);
  EXPECT_EQ(*read_perf_summary_bounded(sb.get(), sum.size()), s.summary);
  // The tag is given in positional form to the file reader.
  auto tf = file_with(R"([["a","b",1]])");
  EXPECT_EQ(*read_tag_list_file(tf.get()), s.tags);
  std::string one;
  serialize_performance_metrics(one, s.metrics[0]);
  auto pf = file_with(one);
  EXPECT_EQ(*read_performance_metrics_file(pf.get()), s.metrics[0]);
  auto pb = file_with(one);
  EXPECT_EQ(*read_performance_metrics_bounded(pb.get(), one.size()), s.metrics[0]);
}

}  // namespace
}  // namespace tavrin
