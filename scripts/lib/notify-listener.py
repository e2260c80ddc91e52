#!/usr/bin/env python3
"""systemd's side of a Type=notify unit, for the install test: a datagram socket at SOCKET that
waits for "READY=1" (30 s at most), then connects to 127.0.0.1:PORT at once. It writes
"listening" to OUT when the socket is there, then "ready: the port answered" (exit 0) or why not
(exit 1).

Usage: notify-listener.py SOCKET PORT OUT
"""
import os
import socket
import sys

path, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def say(text):
    with open(out, "a", encoding="utf-8") as file:
        file.write(text + "\n")


server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
server.bind(path)
os.chmod(path, 0o777)  # the service runs as a user of its own
server.settimeout(30)
say("listening")
try:
    while True:
        message = server.recv(4096).decode("utf-8", "replace")
        if "READY=1" in message.split("\n"):
            break
except socket.timeout:
    say("no READY=1 within 30 s")
    sys.exit(1)
finally:
    os.unlink(path)
try:
    socket.create_connection(("127.0.0.1", port), timeout=5).close()
except OSError as error:
    say(f"ready, but the port did not answer: {error}")
    sys.exit(1)
say("ready: the port answered")
