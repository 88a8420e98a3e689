// The compositor's text dump comes from the phone: any text must give a bounded candidate list
// without a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "render_resolution/text_dump.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto candidates = parse_layer_text_dump("com.a.b", input);
  // Every candidate stands for at least one line of the dump.
  std::size_t lines = 1;
  for (const char c : input) lines += c == '\n';
  if (candidates.size() > lines * 3) fuzz::broken("more candidates than the dump can hold", input);
  for (const auto& c : candidates) {
    if (c.buffer && (c.buffer->width == 0 || c.buffer->height == 0)) fuzz::broken("empty buffer kept", input);
    if (c.source_crop && !is_valid_rect(*c.source_crop)) fuzz::broken("invalid crop kept", input);
  }
  return 0;
}
