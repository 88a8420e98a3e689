// The reply grammar of the overlay link and the queue of the phone's requests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "mobile_control/link_protocol.h"

namespace tavrin {
namespace {

// Empties the process-wide queue under its lock; tests call it first so requests queued by earlier
// tests don't count.
std::vector<MobileCommand> take_pending() {
  MobileControl& c = mobile_control_state();
  std::lock_guard lock(c.mutex);
  return std::exchange(c.value.pending_commands, {});
}

TEST(OverlayReply, Grammar) {
  const std::string id80(80, 'i');
  const std::string id81(81, 'i');
  struct Case {
    std::string bytes;
    std::string error;  // empty: acknowledged
    std::optional<MobileCommand> command;
  };
  // Only the exact bytes OK\n or a JSON object whose ok is boolean true acknowledge; a command is
  // an object or a two-element array; an unknown action, compared case-sensitively, or an id over
  // 80 bytes is an error, while other malformed commands are ignored with the reply still
  // acknowledged.
  const Case cases[] = {
      {"OK\n", "", std::nullopt},
      {"OK", "悬浮窗确认无效", std::nullopt},
      {"ok\n", "悬浮窗确认无效", std::nullopt},
      {"OK\r\n", "悬浮窗确认无效", std::nullopt},
      {"", "悬浮窗确认无效", std::nullopt},
      {" {\"ok\":true}\n", "", std::nullopt},
      {"{\"ok\":true,\"command\":null,\"extra\":[1]}\n", "", std::nullopt},
      {"{\"ok\":false}\n", "悬浮窗未确认", std::nullopt},
      {"{\"ok\":\"true\"}\n", "悬浮窗未确认", std::nullopt},
      {"{\"command\":{\"id\":\"a\",\"action\":\"tag\"}}\n", "悬浮窗未确认", std::nullopt},
      {"[true]\n", "悬浮窗未确认", std::nullopt},
      {std::string(4000, '[') + "\n", "悬浮窗确认无效", std::nullopt},  // nesting within the length limit
      {"{\"ok\":true,\"note\":\"\xff\"}\n", "悬浮窗确认无效", std::nullopt},
      {"{\"ok\":true,\"command\":{\"id\":\"a1\",\"action\":\"tag\",\"x\":1}}\n", "", MobileCommand{"a1", "tag"}},
      {"{\"ok\":true,\"command\":[\"b2\",\"stop\"]}\n", "", MobileCommand{"b2", "stop"}},
      {"{\"ok\":true,\"command\":{\"id\":\"a1\",\"action\":\"pause\"}}\n", "未知手机控制命令", std::nullopt},
      {"{\"ok\":true,\"command\":{\"id\":\"a1\",\"action\":\"Start\"}}\n", "未知手机控制命令", std::nullopt},
      {"{\"ok\":true,\"command\":{\"id\":\"a1\"}}\n", "", std::nullopt},
      {"{\"ok\":true,\"command\":{\"id\":\"a1\",\"action\":\"tag\",\"\\u0061ction\":\"stop\"}}\n", "", std::nullopt},
      {"{\"ok\":true,\"command\":{\"id\":7,\"action\":\"tag\"}}\n", "", std::nullopt},
      {"{\"ok\":true,\"command\":[\"b2\"]}\n", "", std::nullopt},
      {"{\"ok\":true,\"command\":\"start\"}\n", "", std::nullopt},
      {"{\"ok\":true,\"command\":{\"id\":\"" + id80 + "\",\"action\":\"start\"}}\n", "", MobileCommand{id80, "start"}},
      {"{\"ok\":true,\"command\":{\"id\":\"" + id81 + "\",\"action\":\"start\"}}\n", "未知手机控制命令", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<OverlayReply> r = parse_overlay_reply(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.bytes << ": " << r.error();
      EXPECT_EQ(r->command, c.command) << c.bytes;
    } else {
      ASSERT_FALSE(r.ok()) << c.bytes;
      EXPECT_EQ(r.error(), c.error) << c.bytes;
    }
  }
}

TEST(OverlayReply, RepeatsAreDroppedWhileAmongTheLast128Ids) {
  take_pending();
  // Trace: q-first, then q-0 to q-126 fill the 128 remembered ids, so q-first is still a repeat;
  // q-127 is the 129th and evicts q-first, which then queues again, giving 1 + 127 + 1 + 1 = 130
  // commands.
  EXPECT_TRUE(queue_mobile_command({"q-first", "tag"}));
  EXPECT_FALSE(queue_mobile_command({"q-first", "stop"}));
  for (int i = 0; i < 127; ++i) EXPECT_TRUE(queue_mobile_command({"q-" + std::to_string(i), "tag"}));
  EXPECT_FALSE(queue_mobile_command({"q-first", "tag"})) << "128 ids held: still a repeat";
  EXPECT_TRUE(queue_mobile_command({"q-127", "tag"}));  // the 129th distinct id pushes the first out
  EXPECT_TRUE(queue_mobile_command({"q-first", "tag"}));
  std::vector<MobileCommand> pending = take_pending();
  ASSERT_EQ(pending.size(), 130u);
  EXPECT_EQ(pending.front(), (MobileCommand{"q-first", "tag"}));
  EXPECT_EQ(pending.back(), (MobileCommand{"q-first", "tag"}));
}

// One exchange against a peer that answers `reply` and then closes its end.
Status exchange_with(const std::string& reply, std::string* received = nullptr) {
  // The peer reads up to the newline, records what came before it, writes the whole reply and
  // closes, so the exchange sees end of stream right after the reply.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The fd is captured by value; reply and received outlive the thread because it is joined before
  // returning.
  std::thread peer([&, fd = fds[1]] {
    std::string got;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') got.push_back(c);
    if (received) *received = got;
    std::size_t done = 0;
    while (done < reply.size()) {
      ssize_t n = ::write(fd, reply.data() + done, reply.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  // The peer receives the line without its newline, which shows the exchange appends one.
  Status s = exchange_overlay_line(fds[0], "状态;;行");
  peer.join();
  ::close(fds[0]);
  return s;
}

TEST(OverlayExchange, OneLineOutOneBoundedReplyIn) {
  take_pending();
  std::string received;
  EXPECT_TRUE(exchange_with("OK\n", &received).ok());
  EXPECT_EQ(received, "状态;;行");
  // End of stream before the newline makes even "OK" invalid.
  EXPECT_EQ(exchange_with("OK").error(), "悬浮窗确认无效") << "the stream ended before the newline";
  // 4096 bytes of a valid object's start and no newline: cut there, then unreadable.
  EXPECT_EQ(exchange_with("{\"ok\":true" + std::string(5000, ' ') + "}\n").error(), "悬浮窗确认无效");
  // Exactly 4096 bytes with the newline last are a whole reply.
  std::string fits = "{\"ok\":true" + std::string(4096 - 12, ' ') + "}\n";
  ASSERT_EQ(fits.size(), OVERLAY_REPLY_LIMIT_BYTES);
  EXPECT_TRUE(exchange_with(fits).ok());
  // A request is queued once per id, bytes after the newline are not part of the reply.
  const std::string tagged = "{\"ok\":true,\"command\":{\"id\":\"x-1\",\"action\":\"tag\"}}\nGARBAGE";
  EXPECT_TRUE(exchange_with(tagged).ok());
  EXPECT_TRUE(exchange_with(tagged).ok());
  // The second reply with the same id is acknowledged but not queued again.
  EXPECT_EQ(take_pending(), (std::vector<MobileCommand>{{"x-1", "tag"}}));
  EXPECT_EQ(exchange_with("").error(), "悬浮窗确认无效");
}

TEST(OverlayExchange, WritingToAClosedPeerFailsWithoutASignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[1]);
  Status s = exchange_overlay_line(fds[0], "x");
  ::close(fds[0]);
  ASSERT_FALSE(s.ok());
  // The write error comes back as a Status rather than a signal ending the test process.
  EXPECT_EQ(s.error().rfind("写入悬浮窗失败: ", 0), 0u) << s.error();
}

TEST(MobileReply, TheLatestAnswerReplacesTheFirst) {
  store_mobile_reply("r1", true, "测试已开始");
  store_mobile_reply("r2", false, "请先开始测试");
  MobileControl& c = mobile_control_state();
  std::lock_guard lock(c.mutex);
  // Only the latest stored answer remains.
  EXPECT_EQ(json_value_to_text(c.value.last_reply), R"({"id":"r2","message":"请先开始测试","success":false})");
}

}  // namespace
}  // namespace tavrin
