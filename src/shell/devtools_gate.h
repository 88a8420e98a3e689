#pragma once
// The test switch's debugging port. The engine's own server (on a loopback port of its own) takes
// any Origin; this gate stands on the port the test asked for and passes a connection through only
// when its request comes from no web page or from a loopback one.
#include <QObject>
#include <QTcpServer>
#include <cstdint>

#include "platform/result.h"

namespace tavrin::shell {

// Longest request head the gate reads before it decides; a longer one is refused.
inline constexpr int DEBUGGING_REQUEST_HEAD_MAX_BYTES = 16 * 1024;
// A client that has not sent its whole request head by then is dropped.
inline constexpr int DEBUGGING_REQUEST_HEAD_TIMEOUT_MS = 10000;

// A loopback port that was free a moment ago (for the engine's own server).
Result<std::uint16_t> free_loopback_port();

class DevToolsGate : public QObject {
  Q_OBJECT
 public:
  DevToolsGate(std::uint16_t engine_port, QObject* parent = nullptr);
  // Listens on 127.0.0.1:port.
  Status listen(std::uint16_t port);

 private:
  void accept_client();

  std::uint16_t engine_port_;
  QTcpServer server_;
};

}  // namespace tavrin::shell
