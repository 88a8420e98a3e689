#pragma once
// Socket settings the data-stream readers need (POSIX backend).
#include <chrono>

namespace tavrin {

// Read time-out of a socket; zero removes it (reads block). False when the system refused.
bool set_socket_read_timeout(int fd, std::chrono::milliseconds timeout);

// Ends both directions of a connected socket, so a read blocked on it returns at once.
void shutdown_socket(int fd);

}  // namespace tavrin
