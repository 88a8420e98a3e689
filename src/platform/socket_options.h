#pragma once
// Socket settings the data-stream readers need (POSIX backend).
#include <chrono>

namespace tavrin {

// Read time-out of a socket; zero removes it (reads block). False when the system refused.
bool set_socket_read_timeout(int fd, std::chrono::milliseconds timeout);

// Send time-out of a socket; zero removes it. False when the system refused.
bool set_socket_write_timeout(int fd, std::chrono::milliseconds timeout);

// Turns off send coalescing (TCP_NODELAY). False when the system refused.
bool set_tcp_no_delay(int fd);

// Ends both directions of a connected socket, so a read blocked on it returns at once.
void shutdown_socket(int fd);

}  // namespace tavrin
