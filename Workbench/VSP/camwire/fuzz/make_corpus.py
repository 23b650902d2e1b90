#!/usr/bin/env python3
"""Writes the seeds of the CAM reply fuzz target: whole replies as a server sends them
(header {3, length}, the 28-byte structure, string 1, the response). Run from this folder."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "cam_reply")
# A minimal OCSPResponse: responseStatus tryLater (3), no responseBytes.
OCSP = bytes.fromhex("30030a0103")
HEADER = b"HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n"


def reply(status, string1, response, version=3, s1=None, s2=None):
    s1 = len(string1) if s1 is None else s1
    s2 = len(response) if s2 is None else s2
    body = struct.pack("<IiIIIII", 0, status, 0, s1, 0, s2, 0) + string1 + response
    return struct.pack("<II", version, len(body)) + body


SEEDS = {
    "good.bin": reply(0, b"agency", HEADER + OCSP),
    "revoked.bin": reply(1, b"", HEADER + OCSP),
    "busy.bin": reply(7, b"", b""),
    "no_blank_line.bin": reply(0, b"", b"HTTP/1.0 200 OK\r\n" + OCSP),
    "wrong_version.bin": reply(0, b"", HEADER, version=1),
    "string1_beyond.bin": reply(0, b"abc", b"", s1=1000),
    "lengths_wrap.bin": reply(0, b"abc", b"de", s1=0xFFFFFFFF),
    "four_gib.bin": struct.pack("<II", 3, 0xFFFFFFFF),
    "short_header.bin": struct.pack("<I", 3),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
