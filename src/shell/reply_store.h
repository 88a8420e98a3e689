#pragma once
// Large command replies wait here until the page fetches them under the program's scheme: they
// travel as the core's UTF-8 bytes instead of crossing the web channel as UTF-16 text that the
// channel escapes once more, which cost the window's process several times a reply's size.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::shell {

// Replies from this size on are held for fetching; smaller ones stay on the channel.
inline constexpr std::size_t LARGE_REPLY_MIN_BYTES = 256u * 1024u;
// A page that does not fetch what it is owed cannot make the window hold more than this many.
inline constexpr std::size_t HELD_REPLIES_MAX = 8;
// Where the page fetches a held reply: this prefix, then the reply's token.
inline constexpr std::string_view HELD_REPLY_PATH_PREFIX = "/__reply/";

class ReplyStore {
 public:
  // Holds a reply owed to the live page; the token it returns fetches it once. Beyond
  // HELD_REPLIES_MAX the oldest is dropped (its fetch then fails).
  std::string hold(std::string body);
  // The reply for this token, once; nothing for a token unknown, already taken or withdrawn.
  std::optional<std::string> take(std::string_view token);
  // A new document: nothing owed to the previous one can be fetched any more.
  void clear();
  std::size_t held() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> held_;  // token, body
};

}  // namespace tavrin::shell
