#pragma once
// Large command replies wait here until the page fetches them under the program's scheme: they
// travel as the core's UTF-8 bytes instead of crossing the web channel as UTF-16 text that the
// channel escapes once more, which cost the window's process several times a reply's size. A reply
// is fetched in parts, so that the page can read the first parts while the later ones are on the way.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

// Replies from this size on are held for fetching; smaller ones stay on the channel.
inline constexpr std::size_t LARGE_REPLY_MIN_BYTES = 256u * 1024u;
// A held reply is cut into parts of about this size (never inside a UTF-8 sequence).
inline constexpr std::size_t LARGE_REPLY_PART_BYTES = 4u * 1024u * 1024u;
// A page that does not fetch what it is owed cannot make the window hold more than this many.
inline constexpr std::size_t HELD_REPLIES_MAX = 8;
// Where the page fetches a held reply's part: this prefix, the reply's token, "/", the part's index.
inline constexpr std::string_view HELD_REPLY_PATH_PREFIX = "/__reply/";

// Where the parts of a text end: about `part_bytes` each, each ending on a whole UTF-8 sequence;
// at least one part, the last ending at the text's end.
std::vector<std::size_t> reply_part_ends(std::string_view text, std::size_t part_bytes);

struct HeldReply {
  std::string token;
  std::size_t parts = 0;
};

// One part of a held reply; it keeps the reply's text alive while it is being sent.
struct ReplyPart {
  std::shared_ptr<const std::string> body;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view bytes() const { return std::string_view(*body).substr(begin, end - begin); }
};

class ReplyStore {
 public:
  // Holds a reply owed to the live page; its token fetches each of its parts once. Beyond
  // HELD_REPLIES_MAX the oldest is dropped (its fetches then fail).
  HeldReply hold(std::string body, std::size_t part_bytes = LARGE_REPLY_PART_BYTES);
  // The part for this token and index, once; nothing for a token unknown or withdrawn, an index out
  // of range or a part already taken. The reply is let go of once all its parts were taken.
  std::optional<ReplyPart> take_part(std::string_view token, std::size_t index);
  // A new document: nothing owed to the previous one can be fetched any more.
  void clear();
  std::size_t held() const;

 private:
  struct Entry {
    std::string token;
    std::shared_ptr<const std::string> body;
    std::vector<std::size_t> ends;
    std::vector<bool> taken;
    std::size_t left = 0;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> held_;
};

}  // namespace tavrin::shell
