#!/usr/bin/env python3
"""Writes the seed corpus of the policy reading fuzz target: small policies of both
versions, made with a DER writer of its own."""

import os
import sys

ARC = "1.3.6.1.4.1.32473."


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + body


def seq(*items):
    return tlv(0x30, b"".join(items))


def integer(v, tag=0x02):
    return tlv(tag, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big", signed=True))


def enum(v):
    return integer(v, 0x0A)


def octets(b):
    return tlv(0x04, b)


def printable(s):
    return tlv(0x13, s.encode())


def boolean(v):
    return tlv(0x01, b"\xff" if v else b"\x00")


def ctx(n, inner):
    return tlv(0xA0 | n, inner)


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = b""
    for v in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        groups = [v & 0x7F]
        v >>= 7
        while v:
            groups.insert(0, 0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(groups)
    return tlv(0x06, out)


def operand(type_suffix, value, relation=True):
    parts = [oid(ARC + type_suffix)]
    if relation:
        parts.append(oid(ARC + "0.0.2.0.2.0"))
    parts.append(seq(octets(value)))
    return ctx(2, seq(*parts))


def v2_statements():
    expr = ctx(0, seq(oid(ARC + "0.0.2.0.0.0"), operand("0.0.7.0.0", b"Prov"),
                      seq(operand("0.0.7.0.1", b"sha256", relation=False))))
    action = seq(ctx(0, ctx(2, oid(ARC + "0.0.2.0.1.3"))), boolean(True), ctx(1, operand("0.0.7.0.3", b"pre")))
    audits = ctx(5, seq(seq(octets(b"\x01\x02"), printable("audit"))))
    conditional = seq(ctx(0, expr), ctx(1, operand("0.0.7.0.0", b"Token")), boolean(True),
                      ctx(2, ctx(2, seq(action))), ctx(3, boolean(True)), ctx(4, printable("log")), audits)
    rule = seq(seq(conditional), printable("desc"), enum(1), ctx(11, printable("text")))
    statement = seq(integer(1), ctx(2, oid(ARC + "0.0.2.0.1.2")), seq(rule))
    body = seq(octets(b"ID"), ctx(0, printable("D")), ctx(1, printable("doc")), ctx(3, ctx(1, seq(statement, statement))))
    return seq(ctx(2, seq(integer(2), ctx(2, body))), octets(b"\x30\x00"))


def v2_text():
    body = seq(octets(b"T"), ctx(2, seq(printable("Policy text"), integer(1))))
    return seq(ctx(2, seq(integer(2), ctx(2, body))))


def v1_text():
    return seq(seq(integer(1), octets(b"OLD"), ctx(0, printable("old")), ctx(2, seq(printable("text"), integer(0)))),
               octets(b"sig"))


def v1_statements():
    sign_profile = seq(ctx(0, octets(b"Provider")), ctx(1, oid("2.16.840.1.101.3.4.2.1")),
                       ctx(3, octets(b"before")), ctx(5, seq(enum(1))), ctx(6, boolean(True)))
    encr_profile = seq(ctx(0, octets(b"Encryptor")), ctx(1, oid("2.16.840.1.101.3.4.1.42")))
    actions = ctx(1, seq(seq(ctx(0, enum(2))), seq(ctx(0, enum(3)), ctx(1, octets(b"x")))))
    pca = ctx(2, seq(seq(integer(1), actions)))
    signing = seq(integer(1), enum(2), seq(seq(ctx(0, octets(sign_profile)), pca)))
    enforcing = seq(integer(2), enum(3), seq(seq(ctx(1, octets(encr_profile)))))
    several = seq(integer(3), enum(2), seq(seq(ctx(0, octets(sign_profile)), pca), seq(ctx(0, octets(sign_profile)))))
    body = ctx(3, seq(signing, enforcing, several))
    return seq(seq(integer(1), octets(b"V1"), body), octets(b"sig"))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, data in [("v2_statements", v2_statements()), ("v2_text", v2_text()),
                       ("v1_text", v1_text()), ("v1_statements", v1_statements())]:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus"))
