/*
 * Tests small platform helpers: random identifiers, clock conversion, lossy UTF-8 decoding with
 * white-space trimming and splitting, IP address literals with their socket-address text, and the
 * process-wide resources directory with its overridable resolver.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace tavrin {
namespace {

TEST(Uuid, IsRandomVersion4LowerCaseHyphenated) {
  // The third group must start with 4 and the fourth with one of 8, 9, a or b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Clock, WholeSecondsCutFractionsAndFloorAtZero) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // 1900 ms truncates to 1 s, and -1500 ms gives 0 rather than a negative count.
  EXPECT_EQ(unix_time_secs_at(system_clock::time_point(milliseconds(1900))), 1u);
  EXPECT_EQ(unix_time_secs_at(system_clock::time_point(milliseconds(0))), 0u);
  EXPECT_EQ(unix_time_secs_at(system_clock::time_point(milliseconds(-1500))), 0u);
  // A seconds value would be about a thousand times smaller and fail this bound.
  EXPECT_GT(now_ms(), 1'600'000'000'000u);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    bool valid;
  };
  // Invalid parts are replaced as maximal subparts. The truncated E4 B8 is one valid prefix and
  // gives one replacement. C0, ED A0 and F4 90 can never start a valid sequence, so each of their
  // bytes is replaced on its own.
  const Case cases[] = {
      {"plain", "plain", true},
      {"中文", "中文", true},
      {"a\xff" "b", "a" + r + "b", false},
      {"\xE4\xB8", r, false},                  // truncated three-byte sequence: one replacement
      {"\xE4\xB8" "x", r + "x", false},
      {"\xC0\x80", r + r, false},              // overlong
      {"\xED\xA0\x80", r + r + r, false},      // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

TEST(Utf8, TrimSplitAndLines) {
  EXPECT_EQ(trim_ws(" \t\r\n x y \n"), "x y");
  // Unicode spaces count as white space for both trimming and splitting.
  EXPECT_EQ(trim_ws("\xE3\x80\x80" "全角\xC2\xA0"), "全角");  // U+3000 and U+00A0 are white space
  EXPECT_EQ(trim_ws(""), "");
  const auto words = split_ws("  a\tb \xE3\x80\x80 c\n");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2], "c");
  // A CR before LF is dropped and an inner empty line is kept. A final feed adds no empty element,
  // and empty input gives no lines.
  const auto lines = split_lines("a\r\nb\n\nc");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_lines("x\n").size(), 1u);
}

TEST(Net, AddressLiterals) {
  for (const char* ok : {"192.168.1.5", "0.0.0.0", "255.255.255.255", "10.0.0.1"}) {
    EXPECT_TRUE(is_ipv4_literal(ok)) << ok;
  }
  // Leading zeros, a port suffix, surrounding spaces, brackets and zone suffixes are all rejected.
  for (const char* bad : {"192.168.01.5", "1.2.3.4.5", "1.2.3", "256.1.1.1", "1.2.3.4:5555",
                          "", "1..2.3", "a.b.c.d", " 1.2.3.4", "0001.2.3.4"}) {
    EXPECT_FALSE(is_ipv4_literal(bad)) << bad;
  }
  for (const char* ok : {"::1", "fe80::1", "2001:db8::8a2e:370:7334", "::ffff:192.168.1.5", "::"}) {
    EXPECT_TRUE(is_ipv6_literal(ok)) << ok;
  }
  for (const char* bad : {"[::1]", "fe80::1%eth0", "1:2:3:4:5:6:7:8:9", "12345::1", ":::", ""}) {
    EXPECT_FALSE(is_ipv6_literal(bad)) << bad;
  }
  // The probe's failure text names the address in its standard form, not as typed.
  const std::pair<const char*, const char*> forms[] = {
      {"127.0.0.1", "127.0.0.1:5555"},
      {"::1", "[::1]:5555"},
      {"0:0:0:0:0:0:0:1", "[::1]:5555"},
      {"::", "[::]:5555"},
      {"2001:DB8:0:0::1", "[2001:db8::1]:5555"},
      {"2001:0db8:0000:0001:0000:0000:0000:0001", "[2001:db8:0:1::1]:5555"},
      {"1:0:0:2:0:0:3:4", "[1::2:0:0:3:4]:5555"},
      {"1:2:3:4:5:6:7:0", "[1:2:3:4:5:6:7:0]:5555"},
      {"::FFFF:192.168.1.5", "[::ffff:192.168.1.5]:5555"},
      {"fe80::1:0:0:0", "[fe80::1:0:0:0]:5555"},
      {"fe80:0:1:0:0:0:0:0", "[fe80:0:1::]:5555"},
  };
  // The longest zero run is compressed, and the first one wins a tie. In fe80:0:0:0:1:0:0:0 the
  // first run of three becomes "::". A single zero group is never compressed.
  for (const auto& [typed, shown] : forms) EXPECT_EQ(socket_address_text(typed, 5555), shown);
}

// The resources directory is shared process state, so the test restores the default resolver at
// the end. Setting a fixed directory replaces a failing resolver.
TEST(Resources, ShellResolverOverridesTheDefault) {
  auto def = resources_dir();
  ASSERT_TRUE(def.ok());
  EXPECT_EQ(def->substr(def->size() - 10), "/resources");
  set_resources_dir_resolver([]() -> Result<std::string> { return fail("窗口未就绪"); });
  auto err = resources_dir();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), "窗口未就绪");
  set_resources_dir("/opt/tavrin/res");
  EXPECT_EQ(*resources_dir(), "/opt/tavrin/res");
  set_resources_dir_resolver({});
  EXPECT_EQ(*resources_dir(), *def);
}

}  // namespace
}  // namespace tavrin
