#pragma once
// Window events from the core: queued to the window's thread, never blocking the caller.
#include "shell/bridge.h"
#include "state/event_sink.h"

namespace tavrin::shell {

class QtEventSink : public EventSink {
 public:
  explicit QtEventSink(Bridge& bridge) : bridge_(bridge) {}
  void emit(std::string_view name, std::string payload_json) override {
    bridge_.post_event(std::string(name), std::move(payload_json));
  }

 private:
  Bridge& bridge_;
};

}  // namespace tavrin::shell
