#pragma once
// Where window events leave the core: an event name (kebab-case) and its compact JSON payload.
// The window shell implements it; tests record. emit() may be called from any thread and must
// never block the caller (the shell queues to the window's thread).
#include <string>
#include <string_view>

namespace tavrin {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

}  // namespace tavrin
