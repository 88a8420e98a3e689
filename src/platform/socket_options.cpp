/*
 * Thin setsockopt wrappers for socket time-outs, TCP_NODELAY and shutdown, each reporting only
 * whether the system call succeeded.
 */
#include "platform/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace tavrin {

bool set_socket_read_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // The milliseconds are split into a timeval: 2500 ms gives 2 s and 500000 µs. 0 gives a zero
  // timeval, which the kernel treats as no time-out.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool set_socket_write_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool set_tcp_no_delay(int fd) {
  int on = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// The result of shutdown is not checked.
void shutdown_socket(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace tavrin
