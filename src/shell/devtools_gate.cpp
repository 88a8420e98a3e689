/*
 * Guards the engine's debugging server with a loopback gate. Each client's bytes are held until
 * its request head ends, and debugging_request_allowed judges that head. A refused client gets a
 * 403 and is closed. An accepted one is joined to a new socket to the engine's port, with bytes
 * copied both ways. All per-client state (held head, timer, engine socket) belongs to the client
 * socket and goes when that socket is destroyed.
 */
#include "shell/devtools_gate.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <utility>

#include "shell/shell_options.h"

namespace tavrin::shell {

// The address stays value-initialised to port 0, so bind lets the kernel pick a free loopback port
// and getsockname reads it back. The socket is closed before returning, so the port is only known
// to have been free at that moment.
Result<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("无法打开调试端口：") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(fd);
    return fail(std::string("无法打开调试端口：") + std::strerror(err));
  }
  ::close(fd);
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

DevToolsGate::DevToolsGate(std::uint16_t engine_port, QObject* parent) : QObject(parent), engine_port_(engine_port) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (server_.hasPendingConnections()) accept_client();
  });
}

Status DevToolsGate::listen(std::uint16_t port) {
  if (!server_.listen(QHostAddress::LocalHost, port)) {
    return fail("无法打开调试端口 " + std::to_string(port) + "：" + server_.errorString().toStdString());
  }
  return ok_status();
}

void DevToolsGate::accept_client() {
  QTcpSocket* client = server_.nextPendingConnection();
  if (!client) return;
  // Until the head is complete the client's bytes are kept here; then they go to the engine.
  struct Pending {
    QByteArray head;
    bool passed = false;
  };
  auto* pending = new Pending;
  // As a child of the client the timer dies with it; stop() below disarms it once the head is
  // complete.
  auto* timer = new QTimer(client);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, client, [client] { client->abort(); });
  timer->start(DEBUGGING_REQUEST_HEAD_TIMEOUT_MS);
  connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  // The held head lives exactly as long as the client socket, however it ends.
  connect(client, &QObject::destroyed, [pending] { delete pending; });

  auto on_head = [this, client, pending, timer] {
    // After the decision this handler stays connected but returns at once; later bytes go through
    // the forwarding handlers.
    if (pending->passed) return;
    pending->head.append(client->readAll());
    const qsizetype end = pending->head.indexOf("\r\n\r\n");
    if (end < 0) {
      if (pending->head.size() > DEBUGGING_REQUEST_HEAD_MAX_BYTES) client->abort();
      return;
    }
    timer->stop();
    pending->passed = true;
    // end is where the blank line starts, so end + 2 keeps the last header line's CRLF. For "GET /
    // HTTP/1.1\r\nHost: x\r\n\r\n" end is 23, and the 25 bytes judged end with "x\r\n".
    if (!debugging_request_allowed(std::string_view(pending->head.constData(), static_cast<std::size_t>(end + 2)))) {
      client->write("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      client->disconnectFromHost();
      return;
    }
    auto* engine = new QTcpSocket(client);
    const QByteArray first = std::exchange(pending->head, QByteArray());
    connect(engine, &QTcpSocket::connected, engine, [engine, first] { engine->write(first); });
    connect(engine, &QTcpSocket::readyRead, client, [engine, client] { client->write(engine->readAll()); });
    connect(client, &QTcpSocket::readyRead, engine, [engine, client] {
      if (engine->state() == QAbstractSocket::ConnectedState) engine->write(client->readAll());
    });
    // This is connected after the handler that writes the held head. Bytes the client sent while
    // the engine was still connecting were left unread by the readyRead forwarder, and they follow
    // the head in order.
    connect(engine, &QTcpSocket::connected, engine, [engine, client] {
      if (client->bytesAvailable() > 0) engine->write(client->readAll());
    });
    connect(engine, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    connect(engine, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError) { client->disconnectFromHost(); });
    connect(client, &QTcpSocket::disconnected, engine, [engine] { engine->abort(); });
    engine->connectToHost(QHostAddress::LocalHost, engine_port_);
  };
  connect(client, &QTcpSocket::readyRead, this, on_head);
}

}  // namespace tavrin::shell
