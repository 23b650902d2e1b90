/*
 * Writes an attached signature to a file while its content is still being read, and falls back to
 * a second read when the prediction fails. Begin writes the predicted head, Pass queues the
 * content behind it, and Finish checks the real head and the byte count before it adds the tail
 * and commits. An engaged writer_ marks the one-read path as running; while it is empty, Finish
 * builds the whole output from the content file.
 */
#include "AttachedOutput.h"

#include <sys/stat.h>

#include <cerrno>

#include "signeddata/AttachedContent.h"
#include "win/paths.h"

namespace kqsign {
namespace {

// The content goes to the file in pieces of this size when it is read a second time.
constexpr size_t kPiece = size_t{1} << 20;

}  // namespace

void AttachedOutput::Begin(const std::string& target, std::span<const BYTE> predicted, bool bare,
                           uint64_t size) {
    std::vector<BYTE> tail;
    if (qvt::signeddata::SplitAttached(predicted, bare, size, &head_, &tail) != ERROR_SUCCESS ||
        file_.Begin(target) != ERROR_SUCCESS) {
        return;
    }
    size_ = size;
    writer_.emplace(file_);
    writer_->Write(head_);
}

void AttachedOutput::Pass(std::vector<BYTE>& piece) {
    if (!writer_) return;
    written_ += piece.size();
    writer_->Pass(piece);
}

std::optional<DWORD> AttachedOutput::FinishOnePass(std::span<const BYTE> detached, bool bare) {
    const DWORD status = writer_->Finish();
    writer_.reset();
    // The file failed, not the stand-in: writing it again would fail alike.
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> head;
    std::vector<BYTE> tail;
    // The head holds the outer lengths, so a signature or content of another size makes the bytes
    // already written wrong. They are abandoned and nullopt sends Finish to the second read.
    if (written_ != size_ ||
        qvt::signeddata::SplitAttached(detached, bare, size_, &head, &tail) != ERROR_SUCCESS ||
        head != head_) {
        file_.Abandon();
        return std::nullopt;
    }
    const DWORD written = file_.Write(tail.data(), tail.size());
    return written != ERROR_SUCCESS ? written : file_.Commit();
}

DWORD AttachedOutput::Finish(const std::string& target, std::span<const BYTE> detached, bool bare,
                             const char* contentFile) {
    if (writer_) {
        if (const std::optional<DWORD> status = FinishOnePass(detached, bare)) return *status;
    }
    struct stat st {};
    if (::stat(qvt::win::MapPath(contentFile).c_str(), &st) != 0) {
        return qvt::win::Win32ErrorFromErrno(errno);
    }
    DWORD status = file_.Begin(target);
    if (status == ERROR_SUCCESS) {
        status = qvt::signeddata::WriteAttached(
            detached, bare, contentFile, static_cast<uint64_t>(st.st_size), kPiece,
            [&](std::span<const BYTE> piece) { return file_.Write(piece.data(), piece.size()); });
    }
    return status == ERROR_SUCCESS ? file_.Commit() : status;
}

}  // namespace kqsign
