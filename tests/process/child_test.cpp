// The child-process handle that long-running streams (the shell collector, the frame-rate
// detector) are built on.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "platform/subprocess.h"
#include "process/line_reader.h"
#include "process/runner.h"
#include "process/test_support.h"

namespace tavrin {
namespace {

using test::sh;

TEST(Child, StreamIsReadLineByLineUntilTheChildIsKilled) {
  auto spawned = Child::spawn(sh("echo first; printf 'second\\r\\n'; exec sleep 60"),
                              SpawnOptions{ChildStream::Pipe, ChildStream::Discard});
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  Child child = std::move(spawned).value();
  EXPECT_FALSE(child.take_stderr().valid());  // discarded, not piped
  LineReader reader(child.take_stdout());
  std::string line;
  ASSERT_EQ(reader.next(line), LineReader::Status::Line);
  EXPECT_EQ(line, "first");
  ASSERT_EQ(reader.next(line), LineReader::Status::Line);
  EXPECT_EQ(line, "second");

  auto still = child.try_wait();
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->has_value());
  child.kill_and_wait();
  EXPECT_EQ(child.exit_code(), 128u + SIGKILL);
  EXPECT_EQ(reader.next(line), LineReader::Status::End);
  EXPECT_TRUE(test::no_child_left());
}

TEST(Child, InheritsOnlyItsThreeStandardStreams) {
  // What a window's engine or a library opens without close-on-exec: a file and a listening port.
  UniqueFd file(::open("/dev/null", O_RDONLY));
  UniqueFd port(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(file.valid() && port.valid());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(port.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(port.get(), 1), 0);

  // The child shell lists its own descriptors while it waits for ls.
  auto out = run_process(sh("ls /proc/$$/fd"), 10, "列出描述符");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout, "0\n1\n2\n");
}

TEST(Child, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto spawned = Child::spawn(sh("exec sleep 60"));
    ASSERT_TRUE(spawned.ok());
    pid = spawned->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(test::no_child_left());
}

TEST(Child, ExitCodeOfAFinishedChild) {
  auto spawned = Child::spawn(sh("exit 3"));
  ASSERT_TRUE(spawned.ok());
  EXPECT_EQ(spawned->wait(), 3u);
  auto again = spawned->try_wait();  // already reaped: the same answer, no error
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->value_or(0), 3u);

  auto missing = Child::spawn(ProcessCommand{"/nonexistent/tavrin-program", {}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace tavrin
