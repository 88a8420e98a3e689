#include "shell/reply_store.h"

#include "platform/uuid.h"

namespace tavrin::shell {

std::vector<std::size_t> reply_part_ends(std::string_view text, std::size_t part_bytes) {
  std::vector<std::size_t> ends;
  const std::size_t step = part_bytes == 0 ? 1 : part_bytes;
  std::size_t at = 0;
  while (text.size() - at > step) {
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // Back to the start of a UTF-8 sequence, so that each part decodes on its own; a run of
    // continuation bytes longer than a sequence (not UTF-8) is cut where it falls.
    std::size_t cut = at + step;
    std::size_t start = cut;
    while (start > at + 1 && cut - start < 3 && continues(start)) --start;
    if (!continues(start)) cut = start;
    ends.push_back(cut);
    at = cut;
  }
  ends.push_back(text.size());
  return ends;
}

HeldReply ReplyStore::hold(std::string body, std::size_t part_bytes) {
  // 122 random bits from the kernel: no other page or guess can name a reply.
  Entry entry;
  entry.token = uuid_v4();
  entry.ends = reply_part_ends(body, part_bytes);
  entry.taken.assign(entry.ends.size(), false);
  entry.left = entry.ends.size();
  entry.body = std::make_shared<const std::string>(std::move(body));
  HeldReply reply{entry.token, entry.ends.size()};
  std::lock_guard lock(mutex_);
  if (held_.size() >= HELD_REPLIES_MAX) held_.pop_front();
  held_.push_back(std::move(entry));
  return reply;
}

std::optional<ReplyPart> ReplyStore::take_part(std::string_view token, std::size_t index) {
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->token != token) continue;
    if (index >= it->ends.size() || it->taken[index]) return std::nullopt;
    it->taken[index] = true;
    ReplyPart part{it->body, index == 0 ? 0 : it->ends[index - 1], it->ends[index]};
    if (--it->left == 0) held_.erase(it);
    return part;
  }
  return std::nullopt;
}

void ReplyStore::clear() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(held_);
  }
}

std::size_t ReplyStore::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace tavrin::shell
