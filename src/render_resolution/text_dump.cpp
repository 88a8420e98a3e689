/*
 * Turns a compositor text dump into layer candidates for one target package, in four passes over
 * the same split lines. Layer blocks are read first. Then come the rows of composition tables
 * whose title line names a source crop and a display frame. Each table row joins the single
 * buffered block of the same name, or else stays as its own candidate. Allocation lines are added
 * only when no candidate is usable. If either of the first two passes hits
 * MAX_TEXT_DUMP_CANDIDATES, the whole result is empty.
 */
#include "render_resolution/text_dump.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/utf8.h"

namespace tavrin {
namespace {

// Largest absolute coordinate that parse_dump_rect accepts; one value past it, such as 2e7,
// rejects the whole rectangle.
constexpr double MAX_DUMP_RECT_SIDE_PX = 10'000'000.0;

// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Steps over white space one sequence at a time using white_space_length_at, so a multi-byte space
// is consumed whole. It stops at the first position where that function reports zero.
std::string_view skip_leading_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = white_space_length_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

// The text after the first occurrence of the key, up to white space, ",", ")" or "]".
std::optional<std::string_view> value_after(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // White space right after the key is skipped, so "flags= 0x1" yields "0x1". A key at the end of
  // the line yields an empty view rather than nullopt, and the callers' parsers then reject it.
  const std::string_view rest = skip_leading_ws(line.substr(at + key.size()));
  std::size_t end = 0;
  while (end < rest.size() && white_space_length_at(rest, end) == 0 && rest[end] != ',' && rest[end] != ')' &&
         rest[end] != ']') {
    ++end;
  }
  return rest.substr(0, end);
}

// The content of the bracket that follows the key, up to the first closing bracket.
std::optional<std::string_view> bracket_after(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = skip_leading_ws(line.substr(at + key.size()));
  // Only an opening "(" or "[" directly after the key and any spaces counts; "color=red" gives
  // nullopt.
  if (rest.empty() || (rest[0] != '(' && rest[0] != '[')) return std::nullopt;
  const std::string_view inner = rest.substr(1);
  // Either closing kind ends the content, whatever bracket opened it, so "[1080 x 2400)" gives
  // "1080 x 2400". With no closing bracket, the rest of the line is taken.
  const std::size_t close = inner.find_first_of(")]");
  return inner.substr(0, close == std::string_view::npos ? inner.size() : close);
}

// A leading "+" is dropped because from_chars would refuse it. A "-", trailing text or a value
// over 32 bits makes from_chars fail, so the result is nullopt.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Only a single "+" is tolerated: "++1" and "+-1" are refused once it is stripped, while "-1" goes
// to from_chars as usual. The whole text must be consumed, so "1.5px" fails.
std::optional<double> parse_real(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Splits on every "|" and trims each cell. Outer bars give empty first and last cells, so "| a | b
// |" gives "", "a", "b", "". Titles and data rows are split the same way, which keeps their cell
// counts comparable.
std::vector<std::string_view> split_cells(std::string_view line) {
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    cells.push_back(trim_ws(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// A line made only of spaces, "+" and "-", such as "----+----", is a table rule and is skipped. An
// empty line is not a rule, because an empty line ends the table.
bool is_table_separator(std::string_view line) {
  if (line.empty()) return false;
  for (const char c : line) {
    if (c != ' ' && c != '+' && c != '-') return false;
  }
  return true;
}

// Width, the multiplication sign, then height, such as 1080×2400, for use in evidence text.
std::string size_text(const PixelSizeU32& s) { return std::to_string(s.width) + "×" + std::to_string(s.height); }

// Usable means: any visibility except not_visible, a buffer state other than invalid, and at least
// one of a buffer size or a source crop.
bool is_usable(const LayerCandidate& c) {
  return c.visibility != LayerVisibility::not_visible && c.buffer_state != BufferState::invalid &&
         (c.buffer || c.source_crop);
}

// Pass 1: the target's layer blocks. False when the dump holds more blocks than allowed.
bool read_layer_blocks(std::string_view target, const std::vector<std::string_view>& lines,
                       std::vector<LayerCandidate>& out) {
  // Holds a candidate only while inside a target block, so body lines of other layers are skipped
  // by the !open check below.
  std::optional<LayerCandidate> open;
  // Pushes the open candidate, if there is one, and clears it. It runs on every header, on each
  // section boundary and once after the loop, so the last block is kept.
  auto close_block = [&] {
    if (open) out.push_back(std::move(*open));
    open.reset();
  };
  for (const std::string_view raw : lines) {
    const std::string_view line = trim_ws(raw);
    std::optional<std::string> header_id;
    std::optional<std::string_view> header_name;
    // Header form "Layer [id] name". The offset 7 is the length of "Layer [", and the text between
    // the brackets becomes the id.
    if (starts_with(line, "Layer [")) {
      const std::size_t close = line.find(']', 7);
      if (close != std::string_view::npos) {
        header_id = std::string(line.substr(7, close - 7));
        header_name = trim_ws(line.substr(close + 1));
      }
    }
    // Header form "+ ... Layer (name)". The trailing ")" is cut off, and this form carries no id.
    if (!header_name && starts_with(line, "+")) {
      const std::size_t at = line.find("Layer (");
      if (at != std::string_view::npos) {
        std::string_view name = line.substr(at + 7);
        if (!name.empty() && name.back() == ')') name.remove_suffix(1);
        header_name = name;
      }
    }
    if (header_name) {
      close_block();
      // Once MAX_TEXT_DUMP_CANDIDATES target blocks are kept, any further header makes the pass
      // fail.
      if (out.size() >= MAX_TEXT_DUMP_CANDIDATES) return false;
      // A header for another layer still closes the previous block and leaves open empty, so the
      // lines of its body are ignored.
      if (contains_package_token(*header_name, target)) {
        open = new_layer_candidate(header_id, std::string(*header_name), "geom_buffer");
      }
      continue;
    }
    // A blank line, a Display or HWC heading, or a composition-table title ends the current block.
    // Table rows that follow are therefore never read as fields of the block.
    if (line.empty() || starts_with(line, "Display ") || starts_with(line, "HWC ") ||
        contains(line, "Source Crop (LTRB)")) {
      close_block();
      continue;
    }
    if (!open) continue;
    LayerCandidate& c = *open;

    // A later activeBuffer whose size differs from the earlier one, or that does not parse,
    // records a conflict. The later value wins either way, and an unparsable one marks the buffer
    // invalid.
    if (auto content = bracket_after(line, "activeBuffer=")) {
      const auto size = parse_dump_size(*content);
      if (c.buffer && (!size || size->width != c.buffer->width || size->height != c.buffer->height)) {
        c.conflicts.emplace_back("同层活动缓冲字段冲突");
      }
      c.buffer = size;
      c.buffer_state = size ? BufferState::valid : BufferState::invalid;
      c.evidence.push_back("同层 activeBuffer=[" + std::string(*content) + "]");
    }
    if (auto flags = value_after(line, "flags=")) {
      // Bit 0 of flags hides the layer, so flags=0x1 or flags=3 both hide it. Hexadecimal and
      // decimal are both read.
      if (auto v = parse_dump_unsigned(*flags); v && (*v & 1u) != 0) c.visibility = LayerVisibility::not_visible;
    }
    // Three signals can hide the layer, checked in order until one hides it: isVisible equal to
    // false or 0, an alpha at or below zero, or a four-number color whose fourth value is at or
    // below zero.
    const auto is_visible_value = value_after(line, "isVisible=");
    if (is_visible_value && (*is_visible_value == "false" || *is_visible_value == "0")) {
      c.visibility = LayerVisibility::not_visible;
    } else if (auto alpha = value_after(line, "alpha="); alpha && parse_real(*alpha) && *parse_real(*alpha) <= 0.0) {
      c.visibility = LayerVisibility::not_visible;
    } else if (auto color = bracket_after(line, "color=")) {
      const auto numbers = parse_dump_numbers(*color);
      if (numbers.size() == 4 && numbers[3] <= 0.0) c.visibility = LayerVisibility::not_visible;
    }
    // Visibility is persistent across the lines of a block. Once any line has hidden the layer,
    // later visible hints in the same block are ignored.
    if (c.visibility != LayerVisibility::not_visible) {
      if (is_visible_value && (*is_visible_value == "1" || *is_visible_value == "true")) {
        c.visibility = LayerVisibility::visible;
      }
      // The region count is the last white-space token before " rects": "... 3 rects" makes the
      // layer visible and "... 0 rects" hides it. A token that is not plain decimal leaves
      // visibility unchanged.
      if (contains(line, "VisibleRegion") && contains(line, "(this=") && contains(line, " rects")) {
        const std::string_view before = line.substr(0, line.find(" rects"));
        const auto tokens = split_ws(before);
        if (!tokens.empty()) {
          if (auto count = parse_decimal_u32(tokens.back())) {
            c.visibility = *count == 0 ? LayerVisibility::not_visible : LayerVisibility::visible;
          }
        }
      }
    }
    // An unparsable frame number is ignored, and the last valid one is kept.
    if (auto frame = value_after(line, "frameNumber=")) {
      if (auto v = parse_dump_unsigned(*frame)) c.frame_number = *v;
    }
  }
  close_block();
  return true;
}

// Pass 2: the target's rows in the composition tables. False past the candidate limit.
bool read_composition_tables(std::string_view target, const std::vector<std::string_view>& lines,
                             std::vector<LayerCandidate>& out) {
  // The display id, the title cells and a pending name line carry over from line to line; a
  // Display heading resets all three.
  std::optional<std::string> display_id;
  std::optional<std::vector<std::string>> titles;
  std::optional<std::string_view> pending_name;
  // Returns the index of the first title cell that contains the word. Titles are stored in lower
  // case, so callers pass lower-case words. It is called only after titles has been set.
  auto column = [&](std::string_view word) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < titles->size(); ++i) {
      if (contains((*titles)[i], word)) return i;
    }
    return std::nullopt;
  };
  for (const std::string_view raw : lines) {
    const std::string_view line = trim_ws(raw);
    if (starts_with(line, "Display ")) {
      const auto tokens = split_ws(line.substr(8));
      display_id.reset();
      if (!tokens.empty()) {
        std::string_view id = tokens.front();
        while (!id.empty() && id.back() == ':') id.remove_suffix(1);
        display_id = std::string(id);
      }
      titles.reset();
      pending_name.reset();
      continue;
    }
    // A title line needs a bar, a source-crop column and a frame column. It starts a fresh table
    // even without a Display heading before it.
    if (contains(line, "|") && contains(line, "Source Crop") &&
        (contains(line, "Disp Frame") || contains(line, "Display Frame"))) {
      titles.emplace();
      for (const std::string_view cell : split_cells(line)) titles->push_back(ascii_lower(cell));
      pending_name.reset();
      continue;
    }
    if (!titles) continue;
    // A blank line ends the table, and rows are ignored until the next title line.
    if (line.empty()) {
      titles.reset();
      pending_name.reset();
      continue;
    }
    if (is_table_separator(line)) continue;
    // A line without bars inside a table is kept as the name of the next data row, for dumps that
    // print the name on a line of its own.
    if (!contains(line, "|")) {
      pending_name = line;
      continue;
    }
    const auto cells = split_cells(line);
    const std::optional<std::string_view> row_pending = pending_name;
    pending_name.reset();  // every data row uses it up
    // A row whose cell count differs from the title's is skipped, because its cells could not be
    // matched to columns by index.
    if (cells.size() != titles->size()) continue;
    std::string_view name;
    // A name column takes precedence over a pending name line; with neither, the row is dropped.
    if (auto col = column("name")) {
      name = cells[*col];
    } else if (row_pending) {
      name = *row_pending;
    } else {
      continue;
    }
    if (!contains_package_token(name, target)) continue;
    // A row without a parseable crop is dropped. The frame is optional, and when it is missing
    // destination_space becomes "unknown".
    const auto crop_col = column("source crop");
    if (!crop_col) continue;
    const auto crop = parse_dump_rect(cells[*crop_col]);
    if (!crop) continue;
    std::optional<Rect> frame;
    auto frame_col = column("disp frame");
    if (!frame_col) frame_col = column("display frame");
    if (frame_col) frame = parse_dump_rect(cells[*frame_col]);
    std::optional<std::uint16_t> rotation;
    if (auto transform_col = column("transform")) {
      // Codes at or above 2^31 are refused before the narrowing cast. A missing or unparsable code
      // leaves rotation unset.
      if (auto code = parse_dump_unsigned(cells[*transform_col]); code && *code < (1ULL << 31)) {
        rotation = rotation_from_transform(static_cast<std::int64_t>(*code));
      }
    }
    LayerCandidate c = new_layer_candidate(std::nullopt, std::string(name), "hwc_source_crop");
    c.source_crop = crop;
    c.destination_frame = frame;
    c.destination_space = frame ? "display" : "unknown";
    c.rotation_degrees = rotation;
    c.display_id = display_id;
    c.evidence.emplace_back("HWC 列标题确认的同层源裁剪与目标框；裁剪尺寸不代表缓冲大小");
    // The cap counts only the rows kept in this pass, not the blocks from pass one.
    if (out.size() >= MAX_TEXT_DUMP_CANDIDATES) return false;
    out.push_back(std::move(c));
  }
  return true;
}

// Pass 3: a table row joins the one block of its name that has a buffer and no crop yet.
void merge_table_rows(std::vector<LayerCandidate>& blocks, std::vector<LayerCandidate>& rows) {
  // Only the blocks from pass one are searched, so rows appended below never absorb later rows.
  const std::size_t block_count = blocks.size();
  for (LayerCandidate& row : rows) {
    std::size_t matches = 0;
    std::size_t match = 0;
    for (std::size_t i = 0; i < block_count; ++i) {
      if (blocks[i].layer_name == row.layer_name && blocks[i].buffer) {
        ++matches;
        match = i;
      }
    }
    // With exactly one buffered block of the same name and no crop yet, the row's crop, frame,
    // rotation, space, display and evidence move onto it. With zero or several matches, the row is
    // kept as its own candidate. If the single match already has a crop from an earlier row, the
    // row is also kept on its own and the block records a conflict.
    if (matches == 1 && !blocks[match].source_crop) {
      LayerCandidate& b = blocks[match];
      b.source_crop = row.source_crop;
      b.destination_frame = row.destination_frame;
      b.rotation_degrees = row.rotation_degrees;
      b.destination_space = row.destination_space;
      b.display_id = row.display_id;
      b.evidence.insert(b.evidence.end(), row.evidence.begin(), row.evidence.end());
      continue;
    }
    if (matches == 1) blocks[match].conflicts.emplace_back("同一名称存在多个 HWC 输出记录");
    blocks.push_back(std::move(row));
  }
}

// Pass 4: buffer allocations of the target, only when nothing better was found.
void read_allocations(std::string_view target, const std::vector<std::string_view>& lines,
                      std::vector<LayerCandidate>& out) {
  // Each line that names the target and has a "w/h:" field gives one candidate, named by the whole
  // trimmed line. The size text stops at the first comma, so "w/h:1080x2400, ..." gives 1080×2400.
  for (const std::string_view line : lines) {
    if (!contains_package_token(line, target)) continue;
    const std::size_t at = line.find("w/h:");
    if (at == std::string_view::npos) continue;
    std::string_view rest = trim_ws(line.substr(at + 4));
    rest = rest.substr(0, rest.find(','));
    const auto size = parse_dump_size(rest);
    if (!size) continue;
    LayerCandidate c = new_layer_candidate(std::nullopt, std::string(trim_ws(line)), "gralloc_buffer");
    c.allocation = size;
    c.evidence.push_back("仅有分配记录 " + size_text(*size) + "，无法确认它正被提交或显示");
    out.push_back(std::move(c));
  }
}

}  // namespace

// Only a lower-case "0x" selects hexadecimal; "0X1f" fails because from_chars stops at the "X". A
// lone "0x" or "+" is empty after stripping and fails.
std::optional<std::uint64_t> parse_dump_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int base = 10;
  if (starts_with(text, "0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Width is the trimmed text before the first "x". Height is the run of digits after it, so
// trailing text is allowed: "1080 x 2400:1088" gives 1080×2400. is_plausible_size then bounds both
// sides.
std::optional<PixelSizeU32> parse_dump_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parse_decimal_u32(trim_ws(text.substr(0, x)));
  const std::string_view after = skip_leading_ws(text.substr(x + 1));
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  const auto height = parse_decimal_u32(after.substr(0, digits));
  if (!width || !height || !is_plausible_size(*width, *height)) return std::nullopt;
  return PixelSizeU32{*width, *height};
}

// Each maximal run of digits, signs and dots is parsed as one number. A run that does not parse
// whole, such as "1-2" or "..", is dropped without error, so "[0, 0, 1080, 2400]" gives four
// values.
std::vector<double> parse_dump_numbers(std::string_view text) {
  std::vector<double> out;
  auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_run(text[end])) ++end;
    if (auto v = parse_real(text.substr(i, end - i))) out.push_back(*v);
    i = end;
  }
  return out;
}

// Only white space, digits, brackets, signs, commas and dots may appear; any letter rejects the
// text. It then needs exactly four finite numbers within the side limit, with left < right and top
// < bottom, so [10, 0, 10, 5] fails because its width is zero.
std::optional<Rect> parse_dump_rect(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t ws = white_space_length_at(text, i);
    if (ws != 0) {
      i += ws;
      continue;
    }
    const char c = text[i];
    const bool allowed = (c >= '0' && c <= '9') || c == '(' || c == ')' || c == '[' || c == ']' || c == '+' ||
                         c == '-' || c == ',' || c == '.';
    if (!allowed) return std::nullopt;
    ++i;
  }
  const auto n = parse_dump_numbers(text);
  if (n.size() != 4) return std::nullopt;
  for (const double v : n) {
    if (!std::isfinite(v) || std::fabs(v) > MAX_DUMP_RECT_SIDE_PX) return std::nullopt;
  }
  if (!(n[0] < n[2] && n[1] < n[3])) return std::nullopt;
  return Rect{n[0], n[1], n[2], n[3]};
}

std::vector<LayerCandidate> parse_layer_text_dump(std::string_view target_package, std::string_view dump) {
  const std::vector<std::string_view> lines = split_lines(dump);
  std::vector<LayerCandidate> blocks;
  // A cap hit in either of the first two passes discards everything gathered so far.
  if (!read_layer_blocks(target_package, lines, blocks)) return {};
  std::vector<LayerCandidate> rows;
  if (!read_composition_tables(target_package, lines, rows)) return {};
  merge_table_rows(blocks, rows);
  bool any_usable = false;
  for (const LayerCandidate& c : blocks) any_usable = any_usable || is_usable(c);
  // Allocation candidates are appended after the merged blocks only when none of them is usable,
  // so a dump with a usable layer never yields any.
  if (!any_usable) read_allocations(target_package, lines, blocks);
  return blocks;
}

}  // namespace tavrin
