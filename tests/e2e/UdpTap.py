#!/usr/bin/env python3
"""A UDP tap between clients and a server on 127.0.0.1 for the end-to-end tests.

UdpTap.py LISTEN_PORT SERVER_PORT SECURE_CODE REPORT_FILE

Forwards every datagram a client sends to LISTEN_PORT on to the server (one upstream socket per
client, so the server sees each client apart) and every answer back, and counts the packet type
byte of each. Meanwhile an outsider that knows the secure code but not the passphrase sends the
server plain hellos, plain voice, forged handshake and data datagrams, and replays sealed data
datagrams it saw on the way to the server and to the other clients, and counts what comes back. On
SIGTERM it writes one line per type ("type N count") and "outsider_bytes N" to REPORT_FILE.
"""
import collections
import os
import selectors
import signal
import socket
import struct
import sys
import time

listen_port, server_port, code, report = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
server = ("127.0.0.1", server_port)
types = collections.Counter()
outsider_bytes = 0
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
sel = selectors.DefaultSelector()
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind(("127.0.0.1", listen_port))
sel.register(front, selectors.EVENT_READ, None)
upstream = {}  # client address -> socket towards the server
outsider = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
outsider.bind(("127.0.0.1", 0))
sel.register(outsider, selectors.EVENT_READ, "outsider")


def packet(ptype, payload):
    return struct.pack("<IBB", code, ptype, 0) + struct.pack(">H", len(payload)) + payload


recorded = collections.deque(maxlen=8)  # sealed data datagrams clients sent the server


def count(data):
    if len(data) >= 8:
        types[data[4]] += 1


next_attack = 0.0
while running:
    now = time.monotonic()
    if now >= next_attack:
        next_attack = now + 0.2
        hello = b"mallory".ljust(40, b"\0")
        outsider.sendto(packet(0x10, hello), server)  # a hello
        outsider.sendto(packet(0xF0, os.urandom(132)), server)  # ADPCM voice
        outsider.sendto(packet(95, os.urandom(60)), server)  # forged handshake initiation
        outsider.sendto(packet(96, os.urandom(56)), server)  # forged handshake response
        outsider.sendto(packet(98, os.urandom(12 + 1 + 132 + 16)), server)  # forged data
        for old in list(recorded)[:2]:  # replayed: to the server and to every client
            outsider.sendto(old, server)
            for client in list(upstream):
                outsider.sendto(old, client)
    for key, _ in sel.select(timeout=0.05):
        sock = key.fileobj
        try:
            data, addr = sock.recvfrom(65536)
        except OSError:
            continue
        if key.data == "outsider":
            outsider_bytes += len(data)
        elif key.data is None:  # a client to the server
            count(data)
            if len(data) > 4 and data[4] == 98 and len(recorded) < recorded.maxlen:
                recorded.append(data)
            if addr not in upstream:
                up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                up.bind(("127.0.0.1", 0))
                upstream[addr] = up
                sel.register(up, selectors.EVENT_READ, addr)
            upstream[addr].sendto(data, server)
        else:  # the server to the client key.data
            count(data)
            front.sendto(data, key.data)

with open(report, "w") as f:
    for t, n in sorted(types.items()):
        f.write(f"type {t} {n}\n")
    f.write(f"outsider_bytes {outsider_bytes}\n")
