#!/usr/bin/env python3
"""Writes the seed corpus of the C_CreateObject fuzz target: templates as the target reads
them (4-byte little-endian type, one-byte length, value)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

def attr(kind, value):
    return struct.pack("<IB", kind, len(value)) + value

def ulong(n):
    return struct.pack("<Q", n)

CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_VALUE, CKA_KEY_TYPE = 0, 1, 3, 0x11, 0x100
CKA_MODULUS, CKA_PUBLIC_EXPONENT = 0x120, 0x122
SEEDS = {
    "data": attr(CKA_CLASS, ulong(0)) + attr(CKA_LABEL, b"label") + attr(CKA_VALUE, b"v"),
    "data_four_byte_class": attr(CKA_CLASS, struct.pack("<I", 0)),
    "aes_key": attr(CKA_CLASS, ulong(4)) + attr(CKA_KEY_TYPE, ulong(0x1F)) + attr(CKA_VALUE, bytes(16)),
    "des3_key_short": attr(CKA_CLASS, ulong(4)) + attr(CKA_KEY_TYPE, ulong(0x15)) + attr(CKA_VALUE, bytes(8)),
    "token_object": attr(CKA_CLASS, ulong(0)) + attr(CKA_TOKEN, b"\x01"),
    "rsa_public": attr(CKA_CLASS, ulong(2)) + attr(CKA_KEY_TYPE, ulong(0))
        + attr(CKA_MODULUS, b"\xc1" + bytes(62) + b"\x01") + attr(CKA_PUBLIC_EXPONENT, b"\x01\x00\x01"),
    "credential_missing_file": attr(CKA_CLASS, struct.pack("<I", 0x80000001))
        + attr(0x80000003, b"/nonexistent/credential.p12\x00") + attr(0x80000001, b"secret\x00")
        + attr(0x80, struct.pack("<I", 0x80000001)) + attr(0x80000006, b"\x01"),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
