#!/usr/bin/env python3
"""Requests of many Cookie lines on one keep-alive connection, for
apache/bench.sh: `plain` sends every request in full; `compressed` offers
first, then sends the Cookie lines in full (a name that occurs twice in a
request never gets an id) and the other headers as the ids the dictionary
gave. Prints "requests N" (the offer included)."""
import socket
import sys

host, port, mode, cookies, requests = (sys.argv[1], int(sys.argv[2]),
                                       sys.argv[3], int(sys.argv[4]),
                                       int(sys.argv[5]))
others = [("User-Agent", "Mozilla/5.0 (Linux; Android 14) Mobile"),
          ("Accept", "text/html,*/*;q=0.8"),
          ("Referer", "https://www.example.test/start"),
          ("Accept-Language", "en-US,en;q=0.9")]
cookie_lines = "".join("Cookie: c%d=%s\r\n" % (i, "v" * 24)
                       for i in range(cookies))
sock = socket.create_connection((host, port))
buffered = b""


def answer():
    global buffered
    while b"\r\n\r\n" not in buffered:
        buffered += sock.recv(65536)
    head, buffered = buffered.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    while len(buffered) < length:
        buffered += sock.recv(65536)
    buffered = buffered[length:]
    status = int(lines[0].split()[1])
    if status != 200:
        sys.exit("answer %d" % status)
    return fields


def send(lines):
    sock.sendall(("GET / HTTP/1.1\r\nHost: www.example.test\r\n" + lines +
                  "\r\n").encode())
    return answer()


full = "".join("%s: %s\r\n" % pair for pair in others)
sent = 0
if mode == "compressed":
    dictionary = send("x-TAMbex: supported\r\n" + full + cookie_lines)
    sent += 1
    entries = dictionary["x-tambex-dictionary"].split(", ")
    ids = {name.lower(): number for number, name in
           (piece.split("=", 1) for piece in entries[:-1])}
    line = "x-TAMbex-Entries: " + "".join(
        "%s, " % ids[name.lower()] for name, _ in others) + entries[-1] + "\r\n"
    for _ in range(requests - 1):
        send(line + cookie_lines)
        sent += 1
else:
    for _ in range(requests):
        send(full + cookie_lines)
        sent += 1
print("requests %d" % sent)
