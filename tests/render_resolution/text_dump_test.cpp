/*
 * Tests the text-dump readers used when no protobuf layers are available. These are small parsers
 * for unsigned numbers, sizes, rects and number lists, plus parse_layer_text_dump. It splits a
 * compositor dump into layer blocks and keeps the package's own. It reads buffer, frame number and
 * visibility from each block, merges HWC table rows into blocks by layer name, and falls back to
 * allocation lines. The fixtures are raw dump text with mixed line endings and header forms.
 */
#include <gtest/gtest.h>

#include <string>

#include "render_resolution/text_dump.h"

namespace tavrin {
namespace {

TEST(TextDump, ValueReaders) {
  // Hex with 0x and a leading plus are accepted; 2^64 overflows, and a minus sign or a bare prefix
  // fails.
  EXPECT_EQ(parse_dump_unsigned("0x1F"), 31u);
  EXPECT_EQ(parse_dump_unsigned("+42"), 42u);
  EXPECT_EQ(parse_dump_unsigned("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_dump_unsigned("-1"), std::nullopt);
  EXPECT_EQ(parse_dump_unsigned("0x"), std::nullopt);

  // Only the leading W×H is read, whatever follows a colon or comma. A zero side or a side of
  // 65537 is refused.
  EXPECT_EQ(parse_dump_size("1080x2400:1088,format=1"), (PixelSizeU32{1080, 2400}));
  EXPECT_EQ(parse_dump_size(" 1280 x 720"), (PixelSizeU32{1280, 720}));
  EXPECT_EQ(parse_dump_size("0x2400"), std::nullopt);
  EXPECT_EQ(parse_dump_size("65537x10"), std::nullopt);
  EXPECT_EQ(parse_dump_size("1080"), std::nullopt);

  // Decimals in brackets or parentheses are read as whole numbers.
  EXPECT_EQ(parse_dump_rect("[ 0.000, 0.000, 1280.000, 720.000]"), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(parse_dump_rect("(0, 0, 2400, 1080)"), (Rect{0, 0, 2400, 1080}));
  EXPECT_EQ(parse_dump_rect("0 0 0 0"), std::nullopt);            // not below right
  EXPECT_EQ(parse_dump_rect("0, 0, 10"), std::nullopt);           // three numbers
  EXPECT_EQ(parse_dump_rect("0, 0, 10, 10 px"), std::nullopt);    // other characters
  EXPECT_EQ(parse_dump_rect("0,0,20000000,1"), std::nullopt);     // beyond ten million
  // Malformed tokens such as 1.2.3 and a lone minus are skipped rather than failing the whole
  // list.
  EXPECT_EQ(parse_dump_numbers("a=1.5, b=-2, c=1.2.3, -"), (std::vector<double>{1.5, -2}));
}

// Five blocks, four of them for com.a.b; the com.other block is dropped by attribution.
const char* const kBlocks =
    "Layer [12] SurfaceView[com.a.b/com.a.b.Main]#0\r\n"
    "  activeBuffer=[1080x2400:1088,RGBA_8888]\r\n"
    "  frameNumber=42 isVisible=1\r\n"
    "  activeBuffer=[0x2400:1,RGBA_8888]\r\n"
    "\n"
    "+ BufferStateLayer (com.a.b/com.a.b.Second)\n"
    "  flags=0x1 isVisible=true\n"
    "  activeBuffer=[1280x720]\n"
    "+ Layer (com.other/Main)\n"
    "  activeBuffer=[640x480]\n"
    "Layer [13] com.a.b#region\n"
    "  VisibleRegion (this=0x7a rects\n"
    "  VisibleRegion (this=0x7b, count=0) 0 rects\n"
    "Layer [14] com.a.b#alpha\n"
    "  alpha=0.000 color=(1,1,1,1)\n";

TEST(TextDump, LayerBlocks) {
  const auto got = parse_layer_text_dump("com.a.b", kBlocks);
  ASSERT_EQ(got.size(), 4u);
  const LayerCandidate& a = got[0];
  EXPECT_EQ(a.layer_id, "12");
  EXPECT_EQ(a.layer_name, "SurfaceView[com.a.b/com.a.b.Main]#0");
  EXPECT_EQ(a.source, "geom_buffer");
  EXPECT_FALSE(a.buffer.has_value());  // the second field removed it
  EXPECT_EQ(a.buffer_state, BufferState::invalid);
  // The two activeBuffer lines disagree, so the conflict is recorded and both raw lines stay as
  // evidence, with their CRLF endings stripped.
  EXPECT_EQ(a.conflicts, (std::vector<std::string>{"同层活动缓冲字段冲突"}));
  EXPECT_EQ(a.evidence, (std::vector<std::string>{"同层 activeBuffer=[1080x2400:1088,RGBA_8888]",
                                                  "同层 activeBuffer=[0x2400:1,RGBA_8888]"}));
  EXPECT_EQ(a.frame_number, 42u);
  EXPECT_EQ(a.visibility, LayerVisibility::visible);
  // "+ BufferStateLayer (…)" holds "Layer (" too: a header without an id.
  EXPECT_EQ(got[1].layer_name, "com.a.b/com.a.b.Second");
  EXPECT_FALSE(got[1].layer_id.has_value());
  EXPECT_EQ(got[1].visibility, LayerVisibility::not_visible);  // flags bit 0 wins over isVisible
  EXPECT_EQ(got[1].buffer, (PixelSizeU32{1280, 720}));
  // The block with a bracketed id keeps that id as a string.
  EXPECT_EQ(got[2].layer_id, "13");
  EXPECT_EQ(got[2].visibility, LayerVisibility::not_visible);  // 0 rects
  EXPECT_EQ(got[3].visibility, LayerVisibility::not_visible);  // alpha 0
}

TEST(TextDump, PlusHeaderAndStickyHiding) {
  // A header with both a type word and 'Layer (' takes its name from the parentheses. The flags
  // line with bit 0 set comes before isVisible=true, and the later line does not undo the hiding.
  const std::string dump =
      "+ BufferLayer Layer (com.a.b/com.a.b.Main)\n"
      "  flags=0x00000001\n"
      "  isVisible=true activeBuffer=[1280x720]\n";
  const auto got = parse_layer_text_dump("com.a.b", dump);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].layer_name, "com.a.b/com.a.b.Main");
  EXPECT_FALSE(got[0].layer_id.has_value());
  EXPECT_EQ(got[0].visibility, LayerVisibility::not_visible);
  EXPECT_EQ(got[0].buffer, (PixelSizeU32{1280, 720}));
}

// One block followed by an HWC table whose column header names the crop and frame columns; each
// row gives the layer name on one line and its values on the next.
const char* const kTables =
    "Layer [7] SurfaceView[com.a.b]#0\n"
    "  activeBuffer=[1280x720]\n"
    "\n"
    "Display 4619827259835644672 (active) HWC layers:\n"
    "---------------------------------------------------\n"
    " Layer name\n"
    "           Z |  Window Type |  Comp Type |  Transform |   Disp Frame (LTRB) |          Source Crop (LTRB)\n"
    "---------------------------------------------------\n"
    " SurfaceView[com.a.b]#0\n"
    "  rel      0 |            0 |     DEVICE |          4 |    0    0 2400 1080 |    0.0    0.0  720.0 1280.0\n"
    " SurfaceView[com.a.b]#0\n"
    "  rel      0 |            0 |     DEVICE |          0 |    0    0 1080 2400 |    0.0    0.0 1080.0 2400.0\n"
    " StatusBar\n"
    "  rel      0 |         2000 |     DEVICE |          0 |    0    0 1080   80 |    0.0    0.0 1080.0   80.0\n"
    " com.a.b#zero\n"
    "  rel      0 |            0 |     DEVICE |          0 |    0    0 1080 2400 |    0.0    0.0    0.0    0.0\n"
    " com.a.b#short\n"
    "  rel      0 |            0 |     DEVICE |          0 |    0    0 1080 2400\n";

TEST(TextDump, CompositionTablesMergeIntoBlocks) {
  const auto got = parse_layer_text_dump("com.a.b", kTables);
  // The two SurfaceView rows share a name: the first row's values merge into the block and a
  // conflict is noted. StatusBar lacks the package token, and the zero-crop row and the row
  // without a crop column yield nothing.
  ASSERT_EQ(got.size(), 2u);
  const LayerCandidate& merged = got[0];
  EXPECT_EQ(merged.layer_id, "7");
  EXPECT_EQ(merged.buffer, (PixelSizeU32{1280, 720}));
  // A 720×1280 crop with transform 4 against a 2400×1080 frame gives 90 degrees, display space and
  // the table's display id.
  EXPECT_EQ(merged.source_crop, (Rect{0, 0, 720, 1280}));
  EXPECT_EQ(merged.destination_frame, (Rect{0, 0, 2400, 1080}));
  EXPECT_EQ(merged.rotation_degrees, 90);
  EXPECT_EQ(merged.destination_space, "display");
  EXPECT_EQ(merged.display_id, "4619827259835644672");
  EXPECT_EQ(merged.conflicts, (std::vector<std::string>{"同一名称存在多个 HWC 输出记录"}));
  EXPECT_EQ(merged.evidence.back(), "HWC 列标题确认的同层源裁剪与目标框；裁剪尺寸不代表缓冲大小");
  // The second same-named row stands alone as a table-only candidate with transform 0 and a
  // 1080×2400 crop.
  const LayerCandidate& second = got[1];
  EXPECT_EQ(second.source, "hwc_source_crop");
  EXPECT_EQ(second.rotation_degrees, 0);
  EXPECT_EQ(second.source_crop, (Rect{0, 0, 1080, 2400}));
}

TEST(TextDump, AllocationsOnlyWhenNothingElseIsUsable) {
  // An allocation line naming the package with a 1080×2400 size; it becomes a candidate only when
  // no layer block is usable.
  const std::string alloc = "  com.a.b  w/h: 1080x2400, stride 1088, format 1\n";
  // The block is marked invisible, so the allocation is added as a second candidate, named by its
  // whole trimmed line.
  auto got = parse_layer_text_dump("com.a.b", "Layer [1] com.a.b#0\n  isVisible=false activeBuffer=[1x1]\n\n" + alloc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].source, "gralloc_buffer");
  EXPECT_EQ(got[1].allocation, (PixelSizeU32{1080, 2400}));
  EXPECT_EQ(got[1].layer_name, "com.a.b  w/h: 1080x2400, stride 1088, format 1");
  EXPECT_EQ(got[1].evidence, (std::vector<std::string>{"仅有分配记录 1080×2400，无法确认它正被提交或显示"}));

  // Without the isVisible=false line the block is usable and the allocation is ignored.
  got = parse_layer_text_dump("com.a.b", "Layer [1] com.a.b#0\n  activeBuffer=[1x1]\n\n" + alloc);
  EXPECT_EQ(got.size(), 1u);
}

TEST(TextDump, BlockLimit) {
  std::string dump;
  // 20,000 headers, each a separate block, are all kept.
  for (int i = 0; i < 20000; ++i) dump += "Layer [" + std::to_string(i) + "] com.a.b#" + std::to_string(i) + "\n";
  EXPECT_EQ(parse_layer_text_dump("com.a.b", dump).size(), 20000u);
  // One more header, even one with a non-numeric id and another name, goes over the cap and
  // empties the whole result.
  EXPECT_TRUE(parse_layer_text_dump("com.a.b", dump + "Layer [x] other\n").empty());
}

}  // namespace
}  // namespace tavrin
