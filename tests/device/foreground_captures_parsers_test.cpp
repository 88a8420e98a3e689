// Foreground-app lines, trace arguments and the ZIP end-record search.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "device/captures.h"
#include "device/foreground_app.h"

namespace tavrin {
namespace {

// A package is taken from a package/class token whose dotted segments do not start with a digit;
// tokens split on whitespace, including the ideographic space, lose surrounding braces, commas and
// a key= prefix, and a bare size like 1080/2400 is passed over for a later token.
TEST(ForegroundApp, ParseFocusLine) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"mCurrentFocus=Window{3c2e1f0 u0 com.example.game/com.example.game.MainActivity}",
       "com.example.game"},
      {"  mFocusedApp=ActivityRecord{9a1b u0 com.example.game/.GameActivity t57}", "com.example.game"},
      {"mCurrentFocus=null", std::nullopt},
      {"mCurrentFocus=Window{5d u0 NotificationShade}", std::nullopt},
      {"focus=com.example.game/.Main", "com.example.game"},
      {"size 1080/2400", std::nullopt},
      {"1080/2400 then com.example.game/.Main", "com.example.game"},
      {"{com.example.game/com.example.game.Main},", "com.example.game"},
      {"com.1game/.Main", std::nullopt},
      {"a\xE3\x80\x80" "com.x.y/.Z", "com.x.y"},  // ideographic space separates tokens
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_focus_package(line), expected) << line;
}

// Keys are tried in the order given, each across all lines, so mCurrentFocus wins although the
// mFocusedApp line comes first; the CRLF endings must not leak into the package.
TEST(ForegroundApp, KeysAreTriedInOrderOverAllLines) {
  const char window[] =
      "  mFocusedApp=ActivityRecord{1 u0 com.focused.app/.A t1}\r\n"
      "  mCurrentFocus=Window{2 u0 com.current.focus/com.current.focus.B}\r\n";
  EXPECT_EQ(find_focus_package(window, {"mCurrentFocus", "mFocusedApp"}), "com.current.focus");
  // Keys whose values are all null, and an empty text, give nullopt rather than an error.
  EXPECT_EQ(find_focus_package("mCurrentFocus=null\nmFocusedApp=null\n",
                               {"mCurrentFocus", "mFocusedApp", "mTopFullscreenOpaqueWindowState"}),
            std::nullopt);
  EXPECT_EQ(find_focus_package("", {"mCurrentFocus"}), std::nullopt);
}

// A missing duration means 10 seconds and others are clamped to 1..60, so 0 becomes 1 and
// UINT64_MAX becomes 60.
TEST(TraceArguments, DurationAndCategories) {
  const std::pair<std::optional<uint64_t>, uint64_t> durations[] = {
      {std::nullopt, 10}, {0, 1}, {1, 1}, {60, 60}, {61, 60}, {UINT64_MAX, 60}};
  for (const auto& [in, out] : durations) EXPECT_EQ(trace_duration_secs(in), out);

  auto defaults = trace_categories(std::nullopt);
  ASSERT_TRUE(defaults.ok());
  // The default categories are sched freq idle gfx view, and the output goes to the device tmp
  // file the capture later pulls and removes.
  EXPECT_EQ(atrace_command_line(10, *defaults),
            "atrace -t 10 -b 16384 sched freq idle gfx view > /data/local/tmp/tavrin_atrace.txt");

  // Limits at their edge: 32 categories of 32 characters pass, as do letters, digits, hyphen and
  // underscore.
  const std::string c32(32, 'a');
  EXPECT_TRUE(trace_categories(std::vector<std::string>(32, c32)).ok());
  EXPECT_TRUE(trace_categories(std::vector<std::string>{"A-b_9"}).ok());
  // Refused: an empty list, 33 entries, a 33-character name, and any name with a space, shell
  // character, dot, non-ASCII byte, or no characters at all.
  const std::vector<std::vector<std::string>> refused = {
      {},
      std::vector<std::string>(33, "gfx"),
      {std::string(33, 'a')},
      {"gfx view"},
      {"gfx;rm"},
      {"a.b"},
      {""},
      {"gfx", "\xC3\xA9"},
      {"$(id)"},
  };
  for (const auto& list : refused) {
    auto r = trace_categories(list);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Trace category 参数无效");
  }
}

// A minimal archive: local header, central directory of `cd_size` bytes, end record.
std::string end_record(uint16_t entries, uint32_t cd_size, uint32_t cd_offset, uint16_t comment_len) {
  // Builds the 22-byte ZIP end-of-central-directory record: signature, six zero bytes for the disk
  // fields, then entry count, central directory size and offset, and comment length, all
  // little-endian.
  std::string r("PK\x05\x06", 4);
  r += std::string(6, '\0');
  r += static_cast<char>(entries & 0xff);
  r += static_cast<char>(entries >> 8);
  for (uint32_t v : {cd_size, cd_offset}) {
    for (int i = 0; i < 4; ++i) r += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  r += static_cast<char>(comment_len & 0xff);
  r += static_cast<char>(comment_len >> 8);
  return r;
}

// Lays out a 64-byte local entry, cd_size filler bytes as the central directory, then the end
// record and comment; with the defaults cd_offset is 64 and the record starts at 64 + 46 = 110.
std::string archive(uint16_t entries = 1, uint32_t cd_size = 46, std::string comment = "") {
  std::string body = std::string("PK\x03\x04", 4) + std::string(60, 'x');  // local entry
  const uint32_t cd_offset = static_cast<uint32_t>(body.size());
  body += std::string(cd_size, 'c');
  return body + end_record(entries, cd_size, cd_offset, static_cast<uint16_t>(comment.size())) +
         comment;
}

// Passes only the last ZIP_TAIL_SCAN_BYTES bytes, or all of a shorter archive, together with the
// full size so the record's offsets can be checked against the whole file.
bool check(const std::string& zip) {
  const size_t tail = std::min<size_t>(zip.size(), ZIP_TAIL_SCAN_BYTES);
  return find_zip_end_record(std::string_view(zip).substr(zip.size() - tail), zip.size());
}

TEST(ZipEndRecord, FindsOnlyACompleteRecord) {
  // A record is accepted only if, with its comment, it ends exactly at the file end and describes
  // a nonempty central directory lying before it.
  EXPECT_TRUE(check(archive()));
  EXPECT_TRUE(check(archive(1, 46, "a comment")));
  EXPECT_FALSE(check(archive() + "x"));            // a byte after the record
  EXPECT_FALSE(check(archive(0)));                 // no entries
  EXPECT_FALSE(check(archive(1, 0)));              // empty central directory
  EXPECT_FALSE(check(archive().substr(0, 70)));    // cut short
  // Three bytes cannot hold even the signature, so the search must give up without reading past
  // them.
  EXPECT_FALSE(find_zip_end_record("PK\x05", 3));

  // Central directory claimed beyond the record.
  std::string beyond = std::string("PK\x03\x04", 4) + std::string(60, 'x') +
                       end_record(1, 46, 0xFFFFFFF0u, 0);
  // The claimed offset lies far past the record's own position, so the record is refused though
  // its signature and length fit.
  EXPECT_FALSE(check(beyond));

  // The largest comment: the record sits exactly at the start of the 65557-byte tail.
  const std::string big = archive(1, 46, std::string(65535, 'z'));
  // 22 record bytes plus the 65535-byte maximum comment make 65557, the tail the scan must cover
  // to find this record.
  EXPECT_TRUE(check(big));

  // A comment holding the signature: that position fails, the real record before it is found.
  std::string tricky_comment = "xx" + std::string("PK\x05\x06", 4) + "yy";
  EXPECT_TRUE(check(archive(1, 46, tricky_comment)));
}

}  // namespace
}  // namespace tavrin
