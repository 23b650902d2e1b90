// An open document of the viewer: the PDF read through qpdf, the objects changed or made in
// this session, and the incremental revision that saving appends.
//
// The original file is never rewritten: a revision is the original bytes unchanged, then
// the new and changed objects, a cross-reference section of the original's kind, a trailer
// with Prev, "startxref" and "%%EOF". The revision is first held as the original file plus
// the appended section in memory, so that the signature handler's finish can fill in what
// it reserved; only then is it written to a temporary file beside the document and renamed
// over it (FileReplacement). Until that rename the document stays byte-identical.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "Qpdf.h"
#include "pdfhost/plugin.h"
#include "win/files.h"

namespace qvt::pdfhost {

class Document {
public:
    // Opens and reads the file; raises kASErrFileOpen when it is not a PDF qpdf can read.
    explicit Document(const std::string& path);
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    QPDF& Pdf() { return *pdf_; }
    const std::string& Path() const { return path_; }
    // Whether qpdf read the document without a password and the revision writer can add to
    // it: an encrypted document is refused, because new objects would have to be encrypted.
    bool Writable() const { return !pdf_->isEncrypted(); }
    // How many bytes stand before the file's "%PDF-" header (0 for most files).
    int64_t HeaderOffset() const { return headerOffset_; }

    ASInt32 flags = 0;
    HWND window = nullptr;

    // Objects of this session: made (indirect) or changed (an original indirect object whose
    // content, or the content of a direct object inside it, was changed).
    void MarkNew(QPDFObjGen object) { new_.insert(object); }
    void MarkChanged(QPDFObjGen object);
    void Drop(QPDFObjGen object);

    // The bytes of the file as it stands: the original, or during a save the revision.
    int64_t Length() const;
    // Reads `size` bytes at offset; raises when they are not all there.
    void Read(int64_t offset, void* out, size_t size) const;
    // Where the file defines an indirect object, as its newest cross-reference entry names
    // it: from "N G obj" to the end of "endobj" (an object of an object stream: that
    // stream's place). False when the file does not define it.
    bool Extent(QPDFObjGen object, int64_t* offset, int64_t* length);

    // Builds the revision in memory and records in entries[i] the place of objects[i].
    void BuildRevision(DSEntry* entries, const std::vector<QPDFObjectHandle>& objects);
    bool RevisionPending() const { return pending_; }
    // Writes over bytes of the revision's appended section (never over the original).
    void Overwrite(int64_t offset, std::string_view bytes);
    // Writes the revision beside the document and renames it over the document:
    // ERROR_SUCCESS or the Win32 error; the revision is dropped either way.
    DWORD CommitRevision();
    void AbandonRevision();

private:
    // Appends the text of a value; with `top`, of an indirect object's own value (not its
    // reference).
    void Append(QPDFObjectHandle object, bool top);
    void AppendObject(QPDFObjectHandle object);
    void AppendXref(std::map<QPDFObjGen, int64_t> offsets);
    std::string TrailerEntries(int size);
    int64_t Here() const { return fileLength_ + static_cast<int64_t>(section_.size()); }
    // The offset of the first occurrence of text in the original file at or after `from`;
    // -1 when there is none.
    int64_t Find(std::string_view text, int64_t from) const;
    // Where the data of the stream object defined at `start` begins; -1 when not found.
    int64_t FindStreamData(int64_t start) const;

    DSEntry* entries_ = nullptr;  // the entries being placed, during a build
    const std::vector<QPDFObjectHandle>* entryObjects_ = nullptr;

    std::string path_;
    std::unique_ptr<QPDF> pdf_;
    win::UniqueFd file_;
    int64_t fileLength_ = 0;
    int64_t startXref_ = -1;  // the original's last cross-reference section
    int64_t headerOffset_ = 0;
    bool xrefStream_ = false;  // it is a cross-reference stream
    std::set<QPDFObjGen> new_;
    std::set<QPDFObjGen> changed_;
    std::set<QPDFObjGen> dropped_;
    bool pending_ = false;
    std::string section_;  // the revision's appended bytes
};

}  // namespace qvt::pdfhost
