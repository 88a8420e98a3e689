#pragma once
// Numbers as the phone's tools print them, read strictly: the whole text or nothing.
#include <charconv>
#include <optional>
#include <string_view>

namespace tavrin {

// A plain unsigned decimal number with at most one leading "+"; nothing otherwise.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tavrin
