#pragma once
// Reader of the compositor's text dump: the target app's layer blocks, its rows in the
// composition tables and, as a last resort, its buffer-allocation lines, as layer candidates.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "render_resolution/layer_identity.h"

namespace tavrin {

// Candidates of either kind a dump may yield before the reader gives up on it.
inline constexpr std::size_t MAX_TEXT_DUMP_CANDIDATES = 20000;

// Never fails: a dump without anything of the target gives an empty list.
std::vector<LayerCandidate> parse_layer_text_dump(std::string_view target_package, std::string_view dump);

// Small readers of the dump's value texts (exposed for tests).
// "0x…" hexadecimal or decimal, optional "+", 64 bits.
std::optional<std::uint64_t> parse_dump_unsigned(std::string_view text);
// "W x H…": both sides in 1..65536.
std::optional<PixelSizeU32> parse_dump_size(std::string_view text);
// Four numbers left, top, right, bottom in brackets or plain; valid and not inverted.
std::optional<Rect> parse_dump_rect(std::string_view text);
// Every run of digits, "+", "-" and "." that reads as a real number.
std::vector<double> parse_dump_numbers(std::string_view text);

}  // namespace tavrin
