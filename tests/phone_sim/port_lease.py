#!/usr/bin/env python3
"""Loopback ports for servers a test starts later (an adb server, a DevTools endpoint).

A port found free by binding port 0 and closing again lies in the kernel's ephemeral range:
before the server binds it, any outgoing connection or other bind(0) on the machine may take
it, and an adb client then waits on a listener that never answers. These ports come from below
that range, and each is leased through a lock file that its holder keeps until it ends, so two
tests running at once never pick the same one.

As a program: prints COUNT leased ports on one line, then holds them until stdin closes.
"""
import fcntl
import os
import random
import socket
import sys

LEASE_DIR = os.path.join("/tmp", "tavrin-port-leases")
FIRST_PORT = 20000
END_PORT = 32000  # Linux hands out ephemeral ports from 32768 by default.


def _bindable(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def lease_port():
    """Returns (port, fd); the port stays leased while fd is open."""
    os.makedirs(LEASE_DIR, exist_ok=True)
    ports = list(range(FIRST_PORT, END_PORT))
    random.shuffle(ports)
    for port in ports:
        fd = os.open(os.path.join(LEASE_DIR, str(port)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _bindable(port):
            return port, fd
        os.close(fd)
    raise RuntimeError("no loopback port left to lease")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    leases = [lease_port() for _ in range(count)]
    print(" ".join(str(port) for port, _ in leases), flush=True)
    sys.stdin.buffer.read()


if __name__ == "__main__":
    main()
