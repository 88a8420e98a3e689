// Pure readers of what the phone prints, fed with ugly fixtures.
#include <gtest/gtest.h>

#include "device/app_names.h"
#include "device/device_info.h"
#include "device/device_list.h"

namespace tavrin {
namespace {

using Strings = std::vector<std::string>;

// Line one is always skipped. A line counts only when a tab separates the serial from exactly
// "device". Further tab fields are allowed, but a space separator, a trailing blank or a
// capitalised state are not. Duplicates and an empty serial pass through in order.
TEST(DeviceList, ReadsOnlyReadyDevicesInAdbOrder) {
  struct Case {
    const char* name;
    std::string output;
    Strings serials;
  };
  const Case cases[] = {
      {"heading only", "List of devices attached\n", {}},
      {"empty", "", {}},
      {"states", "List of devices attached\nemulator-5554\tdevice\nABC\tunauthorized\nX\toffline\n",
       {"emulator-5554"}},
      {"crlf", "List of devices attached\r\nR5CT\tdevice\r\n127.0.0.1:5555\tdevice\r\n",
       {"R5CT", "127.0.0.1:5555"}},
      {"space instead of tab", "List\nR5CT device\n", {}},
      {"trailing space after state", "List\nR5CT\tdevice \n", {}},
      {"extra tab fields", "List\nR5CT\tdevice\tusb:1-1\n", {"R5CT"}},
      {"duplicates kept", "List\nA\tdevice\nA\tdevice\n", {"A", "A"}},
      {"first line skipped even if a device", "A\tdevice\nB\tdevice", {"B"}},
      {"state upper case", "List\nA\tDEVICE\n", {}},
      {"empty serial", "List\n\tdevice\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_list(c.output), c.serials) << c.name;
  // Quotes inside serials are escaped with a backslash, and no serials give "[]".
  EXPECT_EQ(serials_to_json({"a", "b\"c"}), R"(["a","b\"c"])");
  EXPECT_EQ(serials_to_json({}), "[]");
}

TEST(DeviceFacts, GetpropLines) {
  const std::string output =
      "[ro.product.model]: [Pixel 8]\r\n"
      "  [ro.product.brand]: [ google ]  \n"
      "[ro.build.version.release]: [14]\n"
      "[ro.build.version.sdk]: []\n"          // empty value between brackets: no "]: [" + text
      "[ro.soc.model]: [first]\n"
      "[ro.soc.model]: [second]\n"           // later line replaces
      "garbage line\n"
      "[no.separator] [x]\n"
      "[ro.product.cpu.abi]: [arm64-v8a]";   // no final line feed
  // CR and outer blanks are trimmed from lines and values, and a later key replaces an earlier
  // one. A line with no "]: [" separator is skipped, and the last line counts without a line feed.
  const auto props = parse_getprop(output);
  EXPECT_EQ(props.at("ro.product.model"), "Pixel 8");
  EXPECT_EQ(props.at("ro.product.brand"), "google");
  EXPECT_EQ(props.count("ro.build.version.sdk"), 1u);
  EXPECT_EQ(props.at("ro.build.version.sdk"), "");
  EXPECT_EQ(props.at("ro.soc.model"), "second");
  EXPECT_EQ(props.at("ro.product.cpu.abi"), "arm64-v8a");
  EXPECT_EQ(props.count("no.separator"), 0u);
}

TEST(DeviceFacts, SingleFactParsers) {
  const auto some = [](const char* s) { return std::optional<std::string>(s); };
  const std::optional<std::string> none;

  // No output or blank output falls back to "8". Otherwise the trimmed text is returned even when
  // it is not a number.
  EXPECT_EQ(parse_cpu_count(none), "8");
  EXPECT_EQ(parse_cpu_count(some(" \n")), "8");
  EXPECT_EQ(parse_cpu_count(some("12\r\n")), "12");
  EXPECT_EQ(parse_cpu_count(some("abc")), "abc");  // carried, not checked

  struct Text {
    std::optional<std::string> in;
    std::string out;
  };
  // After "GLES:", a leading vendor before the first comma is dropped along with anything after
  // the next comma. "(TM)" and "(R)" are removed, blank runs shrink to one, and only the first
  // line is used.
  const Text gpu[] = {
      {none, ""},
      {some("GLES: Qualcomm, Adreno (TM) 740, OpenGL ES 3.2 V@0676.42\n"), "Adreno 740"},
      {some("GLES: Mali-G78"), "Mali-G78"},
      {some("GLES: ARM, Mali-G710(R)  MC10\r\nGLES: second line"), "Mali-G710 MC10"},
      {some("GLES: Imagination, PowerVR"), "PowerVR"},
      {some(""), ""},
  };
  for (const auto& c : gpu) EXPECT_EQ(parse_gpu(c.in), c.out) << c.in.value_or("<none>");

  // kB divided by 1024 and rounded down, so 7812040 gives 7628. A '+' sign is accepted. Junk,
  // overflow and empty text give "0 MB", and only missing output gives "".
  const Text ram[] = {
      {none, ""},
      {some("MemTotal:        7812040 kB\n"), "7628 MB"},
      {some("MemTotal: +2048 kB"), "2 MB"},
      {some("MemTotal: 12abc kB"), "0 MB"},
      {some("MemTotal: 99999999999999999999999 kB"), "0 MB"},
      {some("MemTotal:"), "0 MB"},
      {some(""), "0 MB"},
  };
  for (const auto& c : ram) EXPECT_EQ(parse_ram_size(c.in), c.out) << c.in.value_or("<none>");

  // The Physical size line wins wherever it appears, but it needs the colon. The value is the
  // first token after it, so ": extra" is dropped.
  const Text size[] = {
      {none, ""},
      {some("Physical size: 1080x2400\nOverride size: 720x1600\n"), "1080x2400"},
      {some("Override size: 720x1600\r\nPhysical size: 1440x3120\r\n"), "1440x3120"},
      {some("Physical size 1080x2400"), ""},
      {some("Physical size: 1080x2400: extra"), "1080x2400"},
      {some(""), ""},
  };
  for (const auto& c : size) EXPECT_EQ(parse_screen_size(c.in), c.out) << c.in.value_or("<none>");

  // Uses the first occurrence of the name and takes the text after it up to a comma or the line
  // end, with blanks trimmed, so "=90.0}" is kept as is. Missing or empty output gives "60".
  const Text rate[] = {
      {none, "60"},
      {some(""), "60"},
      {some("  mActiveSfDisplayMode=..., renderFrameRate 120.00001, ...\n"), "120.00001"},
      {some("renderFrameRate=90.0}\nrenderFrameRate=60"), "=90.0}"},
      {some("x renderFrameRate, y"), ""},  // directly followed by a comma: stays empty
  };
  for (const auto& c : rate) EXPECT_EQ(parse_refresh_rate(c.in), c.out) << c.in.value_or("<none>");

  // True only when the id output shows uid=0.
  EXPECT_TRUE(parse_root(some("uid=0(root) gid=0(root)\n")));
  EXPECT_FALSE(parse_root(some("/system/bin/sh: su: inaccessible or not found\n")));
  EXPECT_FALSE(parse_root(some("Permission denied")));
  EXPECT_FALSE(parse_root(none));
}

TEST(DeviceFacts, DefaultsWhenQueriesGiveNothingOrEmptyText) {
  DeviceInfo nothing = device_info_from_outputs("SER", DeviceQueryOutputs{});
  DeviceInfo expected;
  expected.serial = "SER";
  expected.cpu_cores = "8";
  expected.refresh_rate = "60";
  EXPECT_EQ(nothing, expected);

  DeviceQueryOutputs empty;
  // Every query answered with empty text; only the memory parser reads that differently from no
  // answer.
  for (auto* slot : {&empty.properties, &empty.cpu_count, &empty.gpu, &empty.memory,
                     &empty.screen_size, &empty.refresh_rate, &empty.root}) {
    *slot = std::string();
  }
  expected.ram_size = "0 MB";  // the only difference: an empty memory line reads as 0
  EXPECT_EQ(device_info_from_outputs("SER", empty), expected);
}

// A table of known packages is checked first, matching exact case. Other names are derived from
// the dotted segments, as these rows show: "com.android.app" gives "app" and "com.other.app" gives
// "other", a trailing dot uses the segment before it, "x." gives "" and a name without dots is
// kept.
TEST(AppNames, TableAndDerivedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"com.tencent.tmgp.sgame", "王者荣耀"},
      {"com.miHoYo.Yuanshen", "原神"},
      {"com.miHoYo.GenshinImpact", "原神"},
      {"com.miHoYo.ys", "原神"},
      {"com.miHoYo.cloudgames.ys", "云·原神"},
      {"com.miHoYo.hkrpg", "崩坏：星穹铁道"},
      {"com.tencent.MM", "MM"},  // case matters for the table
      {"com.example.mygame", "mygame"},
      {"com.google.android.gm", "gm"},
      {"org.Example.x", "Example"},
      {"com.android.app", "app"},
      {"net.Android.Browser", "Browser"},
      {"io.ANDROID", "ANDROID"},
      {"com.foo.", "foo"},
      {"a", "a"},
      {"", ""},
      {"x.", ""},
  };
  for (const auto& [package, name] : cases) EXPECT_EQ(app_display_name(package), name) << package;
}

}  // namespace
}  // namespace tavrin
