#!/usr/bin/env python3
"""Writes the fuzz seeds whose contents are larger than the ASN.1 runtime keeps in memory.

The runtime reads a content above 64 KiB into a temporary file instead of memory, so the
BER reader and the message decoder each get seeds just above that size: primitive, inside
a sequence, as a bit string, cut short, and as a constructed string of 4 KiB segments (as a
streamed message carries its content). The contents are a repeating pattern, so the files
pack small in the repository. Run from anywhere; the seeds are written in place.
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUNTIME_CORPUS = ROOT / "ASN/runtime/fuzz/corpus"
MESSAGE_CORPUS = ROOT / "ASN/asnkit/fuzz/corpus/message_decode"

# Just above the 64 KiB threshold, so a seed reaches the file path without being slow.
LARGE = 65536 + 4464
SEGMENT = 4096


def pattern(size):
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(size))


def length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def indefinite(tag, parts):
    return bytes([tag, 0x80]) + b"".join(parts) + b"\x00\x00"


def segments(data):
    return [tlv(0x04, data[i:i + SEGMENT]) for i in range(0, len(data), SEGMENT)]


def parse(data):
    """Definite-length DER as (tag, children or content) pairs."""
    items = []
    pos = 0
    while pos < len(data):
        tag = data[pos]
        first = data[pos + 1]
        pos += 2
        if first & 0x80:
            count = first & 0x7F
            size = int.from_bytes(data[pos:pos + count], "big")
            pos += count
        else:
            size = first
        content = data[pos:pos + size]
        pos += size
        items.append((tag, parse(content) if tag & 0x20 else content))
    return items


def encode(items):
    return b"".join(
        tlv(tag, encode(value) if tag & 0x20 else value) for tag, value in items)


def split_signed(signed_data):
    """A signed message's content type and its SignedData fields (version, digest
    algorithms, encapsulated content info, then certificates and signer infos)."""
    content_type, wrapped = parse(signed_data)[0][1]
    return content_type, wrapped[1][0][1]


def with_content(signed_data, data):
    """The signed message with other encapsulated content (the signature no longer
    matches; decoding does not verify)."""
    content_type, (version, digests, encap, *rest) = split_signed(signed_data)
    encap = (0x30, [encap[1][0], (0xA0, [(0x04, data)])])
    return encode([(0x30, [content_type, (0xA0, [(0x30, [version, digests, encap, *rest])])])])


def streamed_with_content(signed_data, data):
    """The same as a streamed message: indefinite lengths, the content in 4 KiB segments."""
    content_type, (version, digests, encap, *rest) = split_signed(signed_data)
    encap = indefinite(0x30, [encode([encap[1][0]]),
                              indefinite(0xA0, [indefinite(0x24, segments(data))])])
    signed = indefinite(0x30, [encode([version, digests]), encap, encode(rest)])
    return indefinite(0x30, [encode([content_type]), indefinite(0xA0, [signed])])


def main():
    data = pattern(LARGE)
    runtime_seeds = {
        "large_octets": tlv(0x04, data),
        "large_in_sequence": tlv(0x30, tlv(0x02, b"\x05") + tlv(0x04, data) + b"\x05\x00"),
        "large_bits": tlv(0x03, b"\x00" + data),
        "large_cut_short": tlv(0x04, data)[:SEGMENT],
        "large_segmented_octets": indefinite(0x24, segments(data)),
    }
    for name, seed in runtime_seeds.items():
        (RUNTIME_CORPUS / name).write_bytes(seed)

    signed = (MESSAGE_CORPUS / "signed_data").read_bytes()
    (MESSAGE_CORPUS / "large_signed_data").write_bytes(with_content(signed, data))
    (MESSAGE_CORPUS / "large_streamed_signed_data").write_bytes(
        streamed_with_content(signed, data))

if __name__ == "__main__":
    main()
