#pragma once
// TCP client connections with a time-out (POSIX backend). Sockets are close-on-exec.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/fd.h"

namespace tavrin {

// Dotted-decimal IPv4: exactly four parts of 1-3 digits, each 0-255, no leading zero in a
// part of two or more digits.
bool is_ipv4_literal(const std::string& text);

// IPv6 text forms of RFC 4291 ("::" shortening, embedded IPv4 tail), without brackets or zone.
bool is_ipv6_literal(const std::string& text);

// "a.b.c.d:port" for IPv4, "[v6]:port" for IPv6 with the address in its standard text form
// (RFC 5952: "2001:DB8:0:0::1" is written 2001:db8::1), as the tester would read it elsewhere.
std::string socket_address_text(const std::string& ip, uint16_t port);

struct ConnectFailure {
  bool permission_denied = false;  // EACCES / EPERM from the operating system
  std::string text;                // the system's description, or "connection timed out"
};

// Connects to an IPv4 or IPv6 literal address within `timeout`. The socket is returned
// in blocking mode.
std::variant<UniqueFd, ConnectFailure> tcp_connect(const std::string& ip, uint16_t port,
                                                   std::chrono::milliseconds timeout);

}  // namespace tavrin
