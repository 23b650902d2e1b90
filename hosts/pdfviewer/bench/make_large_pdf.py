#!/usr/bin/env python3
"""Writes a PDF of one page whose catalog refers to one large stream of pseudo-random bytes,
with an unsigned signature field "Signature1": the document of the signing benchmark.

    make_large_pdf.py OUT.pdf MEBIBYTES
"""
import random
import sys


def main():
    path, mebibytes = sys.argv[1], int(sys.argv[2])
    size = mebibytes << 20
    offsets = {}
    with open(path, "wb") as out:
        def obj(number, body):
            offsets[number] = out.tell()
            out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")

        out.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        obj(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> /Big 5 0 R >>")
        obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>")
        obj(4, b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /F 4"
               b" /Rect [72 72 272 122] /P 3 0 R >>")
        offsets[5] = out.tell()
        out.write(b"5 0 obj\n<< /Length %d >>\nstream\n" % size)
        generator = random.Random(5)
        piece = 1 << 20
        for _ in range(size // piece):
            out.write(generator.randbytes(piece))
        out.write(b"\nendstream\nendobj\n")
        xref = out.tell()
        out.write(b"xref\n0 6\n0000000000 65535 f \n")
        for number in range(1, 6):
            out.write(b"%010d 00000 n \n" % offsets[number])
        out.write(b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)


if __name__ == "__main__":
    main()
