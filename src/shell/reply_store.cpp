#include "shell/reply_store.h"

#include "platform/uuid.h"

namespace tavrin::shell {

std::string ReplyStore::hold(std::string body) {
  // 122 random bits from the kernel: no other page or guess can name a reply.
  std::string token = uuid_v4();
  std::lock_guard lock(mutex_);
  if (held_.size() >= HELD_REPLIES_MAX) held_.pop_front();
  held_.emplace_back(token, std::move(body));
  return token;
}

std::optional<std::string> ReplyStore::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first == token) {
      std::string body = std::move(it->second);
      held_.erase(it);
      return body;
    }
  }
  return std::nullopt;
}

void ReplyStore::clear() {
  std::deque<std::pair<std::string, std::string>> dropped;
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
