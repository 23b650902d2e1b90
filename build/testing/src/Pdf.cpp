// The PDF documents of the tests (Pdf.h).
#include "testing/Pdf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::test {

namespace {

// The letters with a field, made under the program's temporary folder before any test points
// TMPDIR at its own system root.
TempDir gLetters{"pdf_letters"};
// Covers both the check for a finished letter and its making, so that of two threads asking at
// once one makes the file and the other finds it whole.
std::mutex gMaking;

// A failing tool only records a test failure here and the caller goes on; CopySignableLetter then
// throws at its copy if the file was not made.
void Run(const std::vector<std::string>& argv) {
    const ToolResult result = RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << Describe(argv, result);
}

}  // namespace

std::filesystem::path LetterPdf() { return std::filesystem::path(QVT_PDF_FIXTURES) / "letter.pdf"; }

std::filesystem::path LetterText() {
    return std::filesystem::path(QVT_PDF_FIXTURES) / "letter.txt";
}

void CopySignableLetter(bool objectStreams, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    const fs::path made = gLetters.Path() / (objectStreams ? "streams.pdf" : "table.pdf");
    {
        const std::lock_guard<std::mutex> hold(gMaking);
        // The file itself marks that this form is made, so the tools run for the first caller and
        // later calls only copy.
        if (!fs::exists(made)) {
            fs::path input = LetterPdf();
            if (objectStreams) {
                input = gLetters.Path() / "letter-streams.pdf";
                Run({"qpdf", "--object-streams=generate", LetterPdf().string(), input.string()});
            }
            Run({QVT_ADD_SIG_FIELD, input.string(), made.string()});
        }
    }
    if (to.has_parent_path()) fs::create_directories(to.parent_path());
    fs::copy_file(made, to, fs::copy_options::overwrite_existing);
}

PdfFile::PdfFile(std::string version) {
    body_.push_back({"%PDF-" + version + "\n"});
    size_ = body_.back().text.size();
}

// Objects are numbered from 1 in the order of the calls, and the trailer names 1 0 R as the root,
// so the catalog must be added first.
PdfFile& PdfFile::Add(const std::string& object) {
    offsets_.push_back(size_);
    body_.push_back({std::to_string(offsets_.size()) + " 0 obj\n" + object + "\nendobj\n"});
    size_ += body_.back().text.size();
    return *this;
}

// The zeros are kept as a count beside the text, so a huge stream takes no memory unless Text()
// spells it out.
PdfFile& PdfFile::AddZeroStream(uint64_t size) {
    offsets_.push_back(size_);
    Piece head{std::to_string(offsets_.size()) + " 0 obj\n<< /Length " + std::to_string(size) +
                   " >>\nstream\n",
               size};
    // Counted before the move on the next line empties head; size_ has to stay the offset of
    // whatever is added next.
    size_ += head.text.size() + size;
    body_.push_back(std::move(head));
    body_.push_back({"\nendstream\nendobj\n"});
    size_ += body_.back().text.size();
    return *this;
}

// The table and trailer go onto a copy of the body, so objects can still be added afterwards. The
// count includes the free entry 0: three objects give "0 4".
std::vector<PdfFile::Piece> PdfFile::Pieces() const {
    std::vector<Piece> pieces = body_;
    const std::string count = std::to_string(offsets_.size() + 1);
    std::string tail = "xref\n0 " + count + "\n0000000000 65535 f \n";
    for (const uint64_t offset : offsets_) {
        char entry[32];
        // An entry must be exactly 20 bytes: an offset of 15 becomes "0000000015 00000 n", a space
        // and a newline.
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offset));
        tail += entry;
    }
    // The table follows the body directly, so size_ is also its offset.
    tail += "trailer\n<< /Size " + count + " /Root 1 0 R >>\nstartxref\n" + std::to_string(size_) +
            "\n%%EOF\n";
    pieces.push_back({tail});
    return pieces;
}

std::string PdfFile::Text() const {
    std::string text;
    for (const Piece& piece : Pieces()) {
        text += piece.text;
        text.append(piece.zeros, '\0');
    }
    return text;
}

// Zeros are skipped by seeking, and the gap reads back as zeros. This gives the full length only
// because AddZeroStream puts more text after each run.
void PdfFile::Write(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const Piece& piece : Pieces()) {
        out << piece.text;
        if (piece.zeros > 0) out.seekp(static_cast<std::streamoff>(piece.zeros), std::ios::cur);
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace qvt::test
