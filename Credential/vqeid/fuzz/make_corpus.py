#!/usr/bin/env python3
"""Makes the corpus of the credential-opening fuzz target.

openssl_legacy.p12 and openssl_plain.p12 come from the openssl command (legacy ciphers with a
MAC; no encryption and no MAC), own_plain.eid from the library itself (every bag type it
writes, no MAC, nothing encrypted, so no provider is needed). Run from this folder with the
library's path, e.g. for the asan build:
  LD_PRELOAD=$(clang -print-file-name=libclang_rt.asan-x86_64.so) ASAN_OPTIONS=detect_leaks=0 \
      ./make_corpus.py ../../../out/asan/Credential/vqeid/libvqeid.so
"""
import ctypes
import os
import subprocess
import sys
import tempfile


class Blob(ctypes.Structure):
    _fields_ = [("cbData", ctypes.c_uint32), ("pbData", ctypes.POINTER(ctypes.c_ubyte))]


class Details(ctypes.Structure):
    _fields_ = [("dwElementType", ctypes.c_uint32), ("szLocalKeyId", ctypes.c_char_p),
                ("szFriendlyName", ctypes.c_char_p), ("bEncrypted", ctypes.c_int32),
                ("pData", ctypes.POINTER(Blob))]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def own_file(library, certificate, key, out):
    lib = ctypes.CDLL(library)
    lib.VQEID_CreateEIDObject.restype = ctypes.c_uint32
    lib.VQEID_AddElement.argtypes = [ctypes.c_uint32, Details]
    handle = lib.VQEID_CreateEIDObject(None, None)
    lib.VQEID_SetMACFlag(handle, 0)
    keep = []
    for kind, data, name in [(0, certificate, b"Certificate"), (3, key, b"Key"),
                             (2, b"signature image", b"Image"), (8, b"BM bitmap", b"Preview"),
                             (9, b"counter-signature", b"Admin")]:
        buffer = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
        blob = Blob(len(data), ctypes.cast(buffer, ctypes.POINTER(ctypes.c_ubyte)))
        keep += [buffer, blob]
        assert lib.VQEID_AddElement(handle, Details(kind, b"1", name, 0, ctypes.pointer(blob))) == 0
    written = ctypes.POINTER(Blob)()
    assert lib.VQEID_GetEIDObject(handle, ctypes.byref(written)) == 0
    with open(out, "wb") as f:
        f.write(ctypes.string_at(written.contents.pbData, written.contents.cbData))


def main():
    corpus = os.path.abspath("corpus")
    with tempfile.TemporaryDirectory() as work:
        for name in ("user", "ca"):
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", name + ".key", "-out", name + ".crt", "-subj",
                    "/CN=" + name, "-days", "3650", cwd=work)
        common = ["-in", "user.crt", "-inkey", "user.key", "-certfile", "ca.crt", "-name", "user"]
        openssl("pkcs12", "-export", "-legacy", *common, "-passout", "pass:password", "-out",
                os.path.join(corpus, "openssl_legacy.p12"), cwd=work)
        openssl("pkcs12", "-export", "-keypbe", "NONE", "-certpbe", "NONE", "-nomac", *common,
                "-passout", "pass:", "-out", os.path.join(corpus, "openssl_plain.p12"), cwd=work)
        openssl("x509", "-in", "user.crt", "-outform", "DER", "-out", "user.der", cwd=work)
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", "user.key", "-outform", "DER", "-out",
                "key.der", cwd=work)
        with open(os.path.join(work, "user.der"), "rb") as c, \
                open(os.path.join(work, "key.der"), "rb") as k:
            own_file(sys.argv[1], c.read(), k.read(), os.path.join(corpus, "own_plain.eid"))
    open(os.path.join(corpus, "empty"), "wb").close()
    with open(os.path.join(corpus, "version2"), "wb") as f:
        f.write(bytes([0x30, 0x03, 0x02, 0x01, 0x02]))


if __name__ == "__main__":
    main()
