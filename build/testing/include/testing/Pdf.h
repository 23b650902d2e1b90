// The PDF documents that tests of the PDF host and of PDF signing start from: the letter (a
// LibreOffice document, data/letter.pdf, made by data/make_letter.sh from letter.txt), the
// letter with an unsigned signature field, and small files built object by object. Library
// qvt_test_support_pdf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvt::test {

// The letter as LibreOffice wrote it (one page, no form).
std::filesystem::path LetterPdf();
// The text the letter was made from: a file that is not a PDF.
std::filesystem::path LetterText();

// Copies the letter with the unsigned signature field "Signature1" (merged with its widget, on
// page 1 at [72 72 272 122]) to `to`, its folder made. With `objectStreams` the letter was
// first rewritten with object streams (and so a cross-reference stream). Each kind is made once
// per program with qpdf and the field-adding tool. Failures are the test's.
void CopySignableLetter(bool objectStreams, const std::filesystem::path& to);

// A PDF file of objects numbered from 1 in the order added, with a cross-reference table and a
// trailer whose /Root is object 1.
class PdfFile {
public:
    explicit PdfFile(std::string version = "1.7");

    // The next object: the text between "<n> 0 obj" and "endobj".
    PdfFile& Add(const std::string& object);
    // The next object: a stream of `size` zero bytes, which Write leaves as a hole of a sparse
    // file (so that a file of gibibytes costs neither memory nor disk).
    PdfFile& AddZeroStream(uint64_t size);

    // The file's bytes (a zero stream's data written out).
    std::string Text() const;
    // Writes the file.
    void Write(const std::filesystem::path& file) const;

private:
    struct Piece {
        std::string text;
        uint64_t zeros = 0;  // after the text
    };
    std::vector<Piece> Pieces() const;

    std::vector<Piece> body_;
    std::vector<uint64_t> offsets_;
    uint64_t size_ = 0;
};

}  // namespace qvt::test
