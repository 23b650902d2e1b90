// What the document flows share: opening a document with the failure each flow explains,
// the temporary files of a flow, the image, and the signature stream's copies.
#pragma once

#include <string>

#include "com/com_ptr.h"
#include "storage/storage.h"

namespace qvt::zuloffice {

// How a flow opens the document, and which of its failures it explains with which text.
enum class DocumentUse {
    Sign,        // for writing; locked: 17, not a compound file: 3
    Verify,      // read-only; locked or no folder: 2, not a compound file: 3
    PolicyView,  // read-only; as Verify, any other failure 33
    WriteBack,   // for writing; locked or no folder: 2, not a compound file: 3, other: 1
    LastSigner,  // read-only (also the deletion); locked: 17, not a compound file: 3
    Prepare,     // read-only (the first step of a sign-over); explained as Sign
};

// Opens the document's root storage. Writing uses open transacted: the document changes
// only at Commit, as a whole. On failure the flow's code (E_FAIL with the pending message
// set, or the storage's code).
HRESULT OpenDocument(const std::string& document, DocumentUse use, IStorage** root);

// A new temporary file of the flow ("Zul*.tmp" in the private temporary folder), deleted
// when the object goes unless it was kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file; E_FAIL with pending message 24 when no name can be had.
    HRESULT Create();
    const std::string& Path() const { return path_; }
    // The file stays; its path is handed over.
    std::string Keep();

private:
    std::string path_;
};

// Writes the flattened image of the root storage into `image` (made here).
HRESULT WriteImage(IStorage* root, bool workbook, TemporaryFile* image);

// Opens a stream of the root storage for reading.
HRESULT OpenStream(IStorage* root, const char16_t* name, IStream** stream);
// The stream's size; E_FAIL with pending message 9 for 4 GiB or more.
HRESULT StreamSize(IStream* stream, ULONGLONG* size);
// Copies the stream into a new temporary file.
HRESULT StreamToTemporaryFile(IStream* stream, TemporaryFile* file);
// Replaces the root's "Quenda-30" by the file's bytes.
HRESULT WriteSignatureStream(IStorage* root, const std::string& file);

}  // namespace qvt::zuloffice
