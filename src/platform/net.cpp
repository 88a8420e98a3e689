/*
 * Checks and formats literal IP addresses and opens TCP connections to them with a time limit.
 * tcp_connect accepts only text that is_ipv4_literal or is_ipv6_literal accepts, so no name lookup
 * happens. It starts a non-blocking connect, waits for writability with poll until a fixed
 * deadline, reads the outcome from SO_ERROR, and returns the descriptor in blocking mode.
 * socket_address_text formats an address for messages and rewrites IPv6 into its shortened
 * standard text.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/env.h"

namespace tavrin {

bool is_ipv4_literal(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    unsigned value = 0;
    const size_t start = i;
    // The length check runs inside the loop, so a part such as "1234" fails before value can grow;
    // with at most three digits, value stays below 1000.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits;
      ++i;
      if (digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && text[start] == '0') return false;
    ++parts;
    if (i == text.size()) break;
    // A dot after the fourth part ("1.2.3.4.") or any other character returns false here; a
    // trailing dot after fewer parts ("1.2.3.") fails on the next pass because it finds no digits.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool is_ipv6_literal(const std::string& text) {
  // Brackets and a "%" zone are refused up front, so "[::1]" and "fe80::1%eth0" are not literals
  // here; all other checks are left to inet_pton.
  if (text.empty() || text.find_first_of("[]%") != std::string::npos) return false;
  in6_addr addr;
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

namespace {

// The standard text form of an IPv6 address (RFC 5952): lower-case hex without leading zeros,
// the longest run of two or more zero groups (the first of equal runs) written as "::", and
// an IPv4-mapped address with its dotted tail.
std::string ipv6_standard_text(const in6_addr& addr) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) {
    // Each 16-bit group is built from two network-order bytes, high byte first.
    groups[i] = static_cast<uint16_t>(addr.s6_addr[2 * i] << 8 | addr.s6_addr[2 * i + 1]);
  }
  char buf[64];
  // Only the ::ffff:0:0/96 prefix gets a dotted tail; any other address prints as hex groups.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  if (mapped) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", addr.s6_addr[12], addr.s6_addr[13],
                  addr.s6_addr[14], addr.s6_addr[15]);
    return buf;
  }
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict greater-than keeps the first of equal zero runs, so 1:0:0:2:0:0:3:4 becomes
    // 1::2:0:0:3:4.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0" and never as "::", so 1:0:2:3:4:5:6:7 keeps its zero.
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // This skips the rest of the run. The next group then follows "::" directly, because the
      // colon check below sees ':' at the end of out.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

}  // namespace

std::string socket_address_text(const std::string& ip, uint16_t port) {
  in6_addr v6;
  // Only text that contains a colon and parses as IPv6 gets brackets and normalisation; any other
  // text, invalid text included, is joined unchanged.
  if (ip.find(':') != std::string::npos && inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    return "[" + ipv6_standard_text(v6) + "]:" + std::to_string(port);
  }
  return ip + ":" + std::to_string(port);
}

std::variant<UniqueFd, ConnectFailure> tcp_connect(const std::string& ip, uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  socklen_t len = 0;
  int family = AF_INET;
  if (is_ipv4_literal(ip)) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa->sin_addr);
    len = sizeof(sockaddr_in);
  } else if (is_ipv6_literal(ip)) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    inet_pton(AF_INET6, ip.c_str(), &sa->sin6_addr);
    len = sizeof(sockaddr_in6);
    family = AF_INET6;
  } else {
    // Host names are not resolved: anything but a literal fails with the EINVAL text.
    return ConnectFailure{false, os_error_text(EINVAL)};
  }

  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    const int e = errno;
    return ConnectFailure{e == EACCES || e == EPERM, os_error_text(e)};
  }
  // A non-blocking connect may finish at once (return 0), which skips the wait; otherwise only
  // EINPROGRESS leads to polling.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    if (errno != EINPROGRESS) {
      const int e = errno;
      return ConnectFailure{e == EACCES || e == EPERM, os_error_text(e)};
    }
    // The deadline is fixed once, so a retry after EINTR waits only for the time left rather than
    // the full timeout again.
    const auto deadline = monotonic_now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - monotonic_now());
      // duration_cast truncates, so a remainder under 1 ms becomes 0 and counts as expired.
      if (left.count() <= 0) return ConnectFailure{false, "connection timed out"};
      pollfd p{fd.get(), POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return ConnectFailure{false, os_error_text(errno)};
      if (r == 0) return ConnectFailure{false, "connection timed out"};
      int err = 0;
      socklen_t elen = sizeof err;
      // Writability only says the attempt finished. SO_ERROR tells success from failure, such as a
      // refused connection; if getsockopt itself fails, its errno is reported instead.
      if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
      if (err != 0) return ConnectFailure{err == EACCES || err == EPERM, os_error_text(err)};
      break;
    }
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  // Clearing O_NONBLOCK makes the returned socket block, as the header promises.
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace tavrin
