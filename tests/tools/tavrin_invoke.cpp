// Headless command harness: builds the same application state as the program, without a window,
// and runs commands through the command table.
//
//   tavrin_invoke [--no-start] [--resources DIR] [--wait-ms N] [--cmd NAME ARGS_JSON]... [-]
//
// Commands given with --cmd run in order; "-" (or no --cmd at all) then reads lines from standard
// input: "NAME ARGS_JSON" (ARGS_JSON may be left out for {}), "wait MS", or "# comment".
// Each reply is one line: "ok <json>" or "error <text>". Window events are printed as
// "event <name> <payload>" when they arrive. --wait-ms waits that long after the last command so
// that late events are printed too. --resources names the folder of shipped files (collector,
// scripts) in place of "resources" beside this executable. --no-start skips the start-up step
// (no recovery of interrupted runs).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/application.h"
#include "sessions/instance_lock.h"
#include "platform/resources.h"
#include "state/event_sink.h"

namespace {

std::mutex g_out_mu;

void print_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingSink : public tavrin::EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    print_line("event " + std::string(name) + " " + payload_json);
  }
};

// Error texts never span lines in the output.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void run_command(tavrin::Application& app, const std::string& name, const std::string& args) {
  tavrin::Result<std::string> r = app.dispatch_command(name, args.empty() ? "{}" : args);
  if (r.ok()) {
    print_line("ok " + r.value());
  } else {
    print_line("error " + one_line(r.error()));
  }
}

void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int usage() {
  std::fprintf(stderr,
               "usage: tavrin_invoke [--no-start] [--resources DIR] [--wait-ms N] "
               "[--cmd NAME ARGS_JSON]... [-]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool do_start = true;
  bool read_stdin = false;
  long wait_ms = 0;
  std::vector<std::pair<std::string, std::string>> commands;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-start") {
      do_start = false;
    } else if (a == "--resources" && i + 1 < argc) {
      tavrin::set_resources_dir(argv[++i]);
    } else if (a == "--wait-ms" && i + 1 < argc) {
      wait_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--cmd" && i + 2 < argc) {
      commands.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (a == "-") {
      read_stdin = true;
    } else {
      return usage();
    }
  }
  if (commands.empty()) read_stdin = true;

  // As the program: one per reports folder (the claim lasts until the process ends).
  std::optional<tavrin::UniqueFd> instance;
  if (do_start) {
    auto claim = tavrin::claim_reports_folder();
    if (!claim) {
      std::printf("error %s\n", claim.error().c_str());
      return tavrin::SECOND_INSTANCE_EXIT_CODE;
    }
    instance = std::move(*claim);
  }
  PrintingSink sink;
  tavrin::Application app(sink);
  if (do_start) app.start();

  for (const auto& [name, args] : commands) run_command(app, name, args);

  if (read_stdin) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      line.erase(0, start);
      std::size_t space = line.find_first_of(" \t");
      std::string name = line.substr(0, space);
      std::string args;
      if (space != std::string::npos) {
        std::size_t arg_start = line.find_first_not_of(" \t", space);
        if (arg_start != std::string::npos) args = line.substr(arg_start);
      }
      if (name == "wait") {
        sleep_ms(std::strtol(args.c_str(), nullptr, 10));
        continue;
      }
      run_command(app, name, args);
    }
  }
  sleep_ms(wait_ms);
  // End at once, as the program does when its window closes: run threads may still be working
  // and must not meet a half-destroyed application.
  {
    std::lock_guard<std::mutex> lock(g_out_mu);
    std::fflush(stdout);
  }
  std::_Exit(0);
}
