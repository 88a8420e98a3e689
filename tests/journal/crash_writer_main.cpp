// Helper of the crash test: journals samples and tags as a run does, and reports each line on
// standard output (one unbuffered write per line) once its append has returned. The test
// kills it with SIGKILL at a random moment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "journal/run_journal.h"

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc < 2) return 2;
  const std::string run_id = argv[1];
  RunState run;
  RunContext context;
  context.id = run_id;
  context.device.model = "崩溃测试机";
  run.context = context;
  if (!create_run_journal(run, context).ok()) return 3;
  std::vector<Tag> tags;
  for (unsigned long i = 0; i < 1000000; ++i) {
    PerformanceMetrics sample;
    sample.timestamp = 1000 + i;
    sample.fps = 60.0;
    sample.monitored_app = "com.example.游戏";
    if (!append_metric_line(run, sample).ok()) return 4;
    std::string ack = "m" + std::to_string(i) + "\n";
    if (i % 3 == 0) {
      // Long Chinese names make a kill inside a multi-byte character likely.
      std::string name;
      for (int k = 0; k < 40; ++k) name += "告警开始：帧率过低";
      tags.push_back(Tag{std::to_string(i), name, 1000 + i});
      if (!append_tags_line(run, tags).ok()) return 5;
      ack += "t" + std::to_string(tags.size()) + "\n";
    }
    if (::write(1, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) return 6;
  }
  return 0;
}
