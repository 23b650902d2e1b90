/*
 * Reads a PDF in two ways, through qpdf for its objects and through a descriptor for its raw
 * bytes, and appends incremental revisions to it. The marking calls collect object ids;
 * BuildRevision then writes those objects into section_, with every offset counted as if the
 * section already followed the original's last byte. While a revision is pending, Length and Read
 * present both parts as one file and Overwrite may patch the appended part. CommitRevision copies
 * both parts into a replacement file, which becomes the new original; AbandonRevision drops the
 * section but keeps the marks. A build must come before Overwrite or CommitRevision.
 */
#include "Document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Host.h"

namespace qvt::pdfhost {

namespace {

// A whole file is thus never held in memory at once, however large it is.
constexpr size_t kPiece = 1 << 20;  // the original is copied and read in pieces of this size

// The offset that the last "startxref" of the file's tail names, or -1.
int64_t FindStartXref(const std::string& tail) {
    // The last occurrence counts because each revision adds a startxref of its own, the newest at
    // the end. A tail of "startxref", a line feed and "1234" gives 1234.
    const size_t at = tail.rfind("startxref");
    if (at == std::string::npos) {
        return -1;
    }
    size_t i = at + 9;
    // strchr also matches the terminating NUL of its list, so a NUL byte is skipped like the other
    // white space.
    while (i < tail.size() && std::strchr(" \t\r\n\f", tail[i]) != nullptr) {
        ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    // Eighteen digits always fit in int64_t, so an overlong number cannot overflow value; further
    // digits are left unread.
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && digits < 18; ++i, ++digits) {
        value = value * 10 + (tail[i] - '0');
    }
    return digits == 0 ? -1 : value;
}

// Hashes the two texts one after the other, which gives the digest of their concatenation, as 32
// uppercase hexadecimal digits. TrailerEntries uses it as a file identifier. A failure of any
// OpenSSL step raises kASErrGeneral.
std::string Md5Hex(std::string_view first, std::string_view second) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(context.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        throw ASException(kASErrGeneral);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace

// The path is made absolute at once, so that a later change of the working directory cannot send
// CommitRevision to another file.
Document::Document(const std::string& path)
    : path_(std::filesystem::absolute(path).lexically_normal().string()),
      pdf_(std::make_unique<QPDF>()) {
    file_.Reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // Only a regular file is accepted: the code depends on a known length and on reads at
    // arbitrary offsets, which a pipe or a directory does not give.
    if (!file_ || ::fstat(file_.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw ASException(kASErrFileOpen);
    }
    fileLength_ = status.st_size;
    pdf_->setSuppressWarnings(true);
    try {
        pdf_->processFile(path_.c_str());
    } catch (const QPDFExc& e) {
        // A file that opens only with its password is encrypted, not a file that is no PDF.
        throw ASException(e.getErrorCode() == qpdf_e_password ? kASErrEncrypted : kASErrFileOpen);
    } catch (const std::exception&) {
        throw ASException(kASErrFileOpen);
    }
    // Readers take a header found within the first 1024 bytes (the file header: PDF 1.7 §7.5.2).
    std::string head(static_cast<size_t>(std::min<int64_t>(fileLength_, 1024)), '\0');
    Read(0, head.data(), head.size());
    const size_t header = head.find("%PDF-");
    headerOffset_ = header == std::string::npos ? 0 : static_cast<int64_t>(header);
    const int64_t tailSize = std::min<int64_t>(fileLength_, 1024);
    std::string tail(static_cast<size_t>(tailSize), '\0');
    Read(fileLength_ - tailSize, tail.data(), tail.size());
    startXref_ = FindStartXref(tail);
    // The four bytes of the keyword must lie inside the file, or the Read below would raise and
    // the document could not be opened at all.
    if (startXref_ >= 0 && startXref_ + 4 <= fileLength_) {
        char keyword[4];
        Read(startXref_, keyword, sizeof keyword);
        // Anything other than "xref" at that place is taken for a cross-reference stream, which
        // starts with an object header such as "12 0 obj". AppendXref writes the same kind again.
        xrefStream_ = std::memcmp(keyword, "xref", 4) != 0;
    } else {
        // The document stays readable, but BuildRevision refuses it, as there is no section for
        // Prev to name.
        startXref_ = -1;
    }
}

// Object number 0 stands for a direct object, which has no cross-reference entry of its own and
// cannot be rewritten alone. A new object is written in any case, so it is not listed a second
// time.
void Document::MarkChanged(QPDFObjGen object) {
    if (object.getObj() != 0 && new_.count(object) == 0) {
        changed_.insert(object);
    }
}

// Takes effect only for objects made in this session and not yet saved. The id is remembered in
// dropped_ because a later MarkChanged would otherwise list it as changed, new_ no longer holding
// it; BuildRevision leaves out whatever dropped_ names.
void Document::Drop(QPDFObjGen object) {
    if (new_.erase(object) != 0) {
        dropped_.insert(object);
    }
}

int64_t Document::Length() const {
    return fileLength_ + (pending_ ? static_cast<int64_t>(section_.size()) : 0);
}

// Serves a range that may span the file and the pending section. With 1000 bytes on disk, 10 bytes
// at offset 995 come as 5 from pread and 5 from the start of section_.
void Document::Read(int64_t offset, void* out, size_t size) const {
    auto* bytes = static_cast<char*>(out);
    // The size is compared with what remains after offset, so no sum of the two is formed that
    // could overflow.
    if (offset < 0 || offset > Length() || static_cast<int64_t>(size) > Length() - offset) {
        throw ASException(kASErrBadParameter);
    }
    while (size > 0 && offset < fileLength_) {
        const size_t part = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(size), fileLength_ - offset));
        const ssize_t got = ::pread(file_.Get(), bytes, part, offset);
        // pread may return fewer bytes than asked, hence the loop; zero here means that the file
        // is now shorter than fileLength_.
        if (got <= 0) {
            throw ASException(kASErrFileOpen);
        }
        bytes += got;
        offset += got;
        size -= static_cast<size_t>(got);
    }
    if (size > 0) {
        std::memcpy(bytes, section_.data() + (offset - fileLength_), size);
    }
}

// Starts from the offset in qpdf's cross-reference table and searches the raw bytes for the
// closing keyword. The outputs are set only when the result is true.
bool Document::Extent(QPDFObjGen object, int64_t* offset, int64_t* length) {
    if (new_.count(object) != 0) {
        return false;
    }
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = pdf_->getXRefTable();
    auto entry = xref.find(object);
    // Type 2 marks an object kept inside an object stream. The container is looked up in its
    // place; object streams always have generation 0.
    if (entry != xref.end() && entry->second.getType() == 2) {
        object = QPDFObjGen(entry->second.getObjStreamNumber(), 0);
        entry = xref.find(object);
    }
    if (entry == xref.end() || entry->second.getType() != 1) {
        return false;
    }
    const int64_t start = entry->second.getOffset();
    if (start < 0 || start >= fileLength_) {
        return false;
    }
    // A stream's data may hold any bytes: its end is found past the Length that its
    // dictionary gives (PDF 1.7 §7.3.8.1), the end of anything else from its start.
    int64_t from = start;
    QPDFObjectHandle value = pdf_->getObject(object);
    if (value.isStream()) {
        QPDFObjectHandle size = value.getDict().getKey("/Length");
        const int64_t data = FindStreamData(start);
        if (data < 0 || !size.isInteger() || size.getIntValue() < 0 ||
            size.getIntValue() > fileLength_ - data) {
            return false;
        }
        from = data + size.getIntValue();
    }
    // Find gives the offset of the keyword's first letter, so the length below adds the six
    // letters of "endobj".
    const int64_t end = Find("endobj", from);
    if (end < 0) {
        return false;
    }
    *offset = start;
    *length = end + 6 - start;
    return true;
}

// Searches piece by piece. For a six-letter text each full piece of 1048576 bytes is followed by
// one starting 1048571 bytes further on, so a match cut by the boundary is whole in the next
// piece.
int64_t Document::Find(std::string_view text, int64_t from) const {
    std::string piece;
    for (int64_t at = from; at < fileLength_;) {
        const size_t size = static_cast<size_t>(std::min<int64_t>(kPiece, fileLength_ - at));
        piece.resize(size);
        Read(at, piece.data(), size);
        const size_t found = piece.find(text);
        if (found != std::string::npos) {
            return at + static_cast<int64_t>(found);
        }
        // The last piece ends the search here; the overlap would otherwise lead back into bytes
        // already searched.
        if (at + static_cast<int64_t>(size) >= fileLength_) {
            break;
        }
        // The next piece overlaps this one by the text's length less one.
        at += static_cast<int64_t>(size - std::min(size - 1, text.size() - 1));
    }
    return -1;
}

int64_t Document::FindStreamData(int64_t start) const {
    // The "stream" keyword after the dictionary's ">>", then CR LF or LF (PDF 1.7 §7.3.8.1).
    for (int64_t at = Find("stream", start); at >= 0; at = Find("stream", at + 6)) {
        // Walks back over white space to the character before the keyword. The "stream" inside
        // "endstream" has a 'd' before it and is passed over by this test.
        int64_t back = at - 1;
        char c = 0;
        for (; back > start; --back) {
            Read(back, &c, 1);
            if (std::strchr(" \t\r\n\f", c) == nullptr) break;  // NUL is white space too
        }
        if (c != '>') {
            continue;
        }
        const int64_t count = std::min<int64_t>(2, fileLength_ - (at + 6));
        if (count <= 0) {
            return -1;
        }
        // With the keyword at offset 200, data begins at 207 after LF and at 208 after CR LF. A CR
        // alone does not count, and the search goes on with the next occurrence.
        char after[2] = {};
        Read(at + 6, after, static_cast<size_t>(count));
        if (after[0] == '\n') {
            return at + 7;
        }
        if (after[0] == '\r' && count == 2 && after[1] == '\n') {
            return at + 8;
        }
    }
    return -1;
}

// Writes a value recursively and stops at references, so nested indirect objects are neither
// copied in nor followed, and cycles through them cannot recurse without end.
void Document::Append(QPDFObjectHandle object, bool top) {
    if (!top && object.isIndirect()) {
        section_ += object.unparse();  // "N G R"
        return;
    }
    const int64_t start = Here();
    if (object.isDictionary()) {
        section_ += "<<";
        for (auto& [key, value] : object.getDictAsMap()) {
            if (value.isNull()) {
                continue;  // PDF 1.7 §7.3.7: a null value is the same as an absent entry
            }
            section_ += ' ';
            section_ += QPDFObjectHandle::newName(key).unparse();
            section_ += ' ';
            Append(value, false);
        }
        section_ += " >>";
    } else if (object.isArray()) {
        section_ += '[';
        bool first = true;
        for (const auto& item : object.getArrayAsVector()) {
            if (!first) {
                section_ += ' ';
            }
            first = false;
            Append(item, false);
        }
        section_ += ']';
    } else {
        section_ += object.unparse();
    }
    // An indirect object gets its entry from AppendObject, whose span also takes in the "obj" and
    // "endobj" keywords.
    if (object.isIndirect()) {
        return;
    }
    // A direct object that the handler listed: the span of its text.
    for (size_t i = 0; i < entryObjects_->size(); ++i) {
        const QPDFObjectHandle& wanted = (*entryObjects_)[i];
        // The comparison is by identity, not by content: two equal strings in different places
        // must not be taken for each other.
        if (!wanted.isIndirect() && wanted.isSameObjectAs(object)) {
            entries_[i].offset = start;
            entries_[i].length = Here() - start;
        }
    }
}

// Writes one complete indirect object and fills each entry that lists it, duplicates included. The
// recorded length stops after "endobj", as in Extent, and dataOffset stays -1 for anything but a
// stream.
void Document::AppendObject(QPDFObjectHandle object) {
    const QPDFObjGen og = object.getObjGen();
    const int64_t start = Here();
    section_ += std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
    int64_t dataOffset = -1;
    int64_t dataLength = 0;
    if (object.isStream()) {
        // The data is taken undecoded, because the dictionary is written with its filter entries
        // unchanged.
        const std::shared_ptr<Buffer> raw = object.getRawStreamData();
        // Length is set in a copy, so that writing a revision does not alter the document's own
        // dictionary. The new value is a direct integer even where the original held a reference.
        QPDFObjectHandle dict = object.getDict().shallowCopy();
        dict.replaceKey("/Length",
                        QPDFObjectHandle::newInteger(static_cast<long long>(raw->getSize())));
        Append(dict, true);
        section_ += "\nstream\n";
        dataOffset = Here();
        dataLength = static_cast<int64_t>(raw->getSize());
        section_.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        section_ += "\nendstream";
    } else {
        Append(object, true);
    }
    section_ += "\nendobj";
    for (size_t i = 0; i < entryObjects_->size(); ++i) {
        const QPDFObjectHandle& wanted = (*entryObjects_)[i];
        if (wanted.isIndirect() && wanted.getObjGen() == og) {
            entries_[i].offset = start;
            entries_[i].length = Here() - start;
            entries_[i].dataOffset = dataOffset;
            entries_[i].dataLength = dataLength;
        }
    }
    section_ += '\n';
}

// Builds the entries that both kinds of cross-reference section share. The second identifier
// hashes section_ as it stands at the call, so the objects must have been appended before.
std::string Document::TrailerEntries(int size) {
    QPDFObjectHandle trailer = pdf_->getTrailer();
    std::string text = " /Size " + std::to_string(size);
    for (const char* key : {"/Root", "/Info"}) {
        QPDFObjectHandle value = trailer.getKey(key);
        if (value.isIndirect()) {
            text += std::string(" ") + key + " " + value.unparse();
        }
    }
    // PDF 1.7 §14.4: the first identifier stays that of the original file, the second
    // changes with each revision.
    QPDFObjectHandle id = trailer.getKey("/ID");
    const std::string now = Md5Hex(path_, section_);
    std::string permanent = now;
    // An existing first identifier is written again in hexadecimal, byte 0x4F as "4F"; without a
    // usable one, both identifiers are the new digest.
    if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString()) {
        permanent.clear();
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (unsigned char c : id.getArrayItem(0).getStringValue()) {
            permanent += kDigits[c >> 4];
            permanent += kDigits[c & 15];
        }
    }
    text += " /ID [<" + permanent + "> <" + now + ">]";
    text += " /Prev " + std::to_string(startXref_);
    return text;
}

// Takes the map by value because the stream form adds an entry for itself.
void Document::AppendXref(std::map<QPDFObjGen, int64_t> offsets) {
    int size = 0;
    QPDFObjectHandle trailerSize = pdf_->getTrailer().getKey("/Size");
    if (trailerSize.isInteger()) {
        size = trailerSize.getIntValueAsInt();
    }
    // Size must be greater than the highest object number written here: with a trailer Size of 12
    // and a new object 14 it becomes 15.
    for (const auto& [og, offset] : offsets) {
        size = std::max(size, og.getObj() + 1);
    }
    // Runs of consecutive object numbers: {first number, count}.
    std::vector<std::pair<int, int>> runs;
    auto addRuns = [&] {
        runs.clear();
        // The map is ordered by object number, so neighbours meet: objects 5, 6 and 9 give the
        // runs {5, 2} and {9, 1}.
        for (const auto& [og, offset] : offsets) {
            if (!runs.empty() && runs.back().first + runs.back().second == og.getObj()) {
                ++runs.back().second;
            } else {
                runs.emplace_back(og.getObj(), 1);
            }
        }
    };
    if (!xrefStream_) {
        // PDF 1.7 §7.5.4: subsections of 20-byte entries, then the trailer (§7.5.5).
        addRuns();
        const int64_t start = Here();
        section_ += "xref\n";
        auto it = offsets.begin();
        for (const auto& [first, count] : runs) {
            section_ += std::to_string(first) + " " + std::to_string(count) + "\n";
            // The iterator is not reset between runs; it advances through the map in the same
            // order from which the runs were made.
            for (int i = 0; i < count; ++i, ++it) {
                char line[32];
                // Ten digits, a space, five digits, a space, the letter, then a space and LF make
                // exactly 20 bytes; readers find entries by that fixed size.
                std::snprintf(line, sizeof line, "%010lld %05d n \n",
                              static_cast<long long>(it->second), it->first.getGen());
                section_ += line;
            }
        }
        section_ += "trailer\n<<" + TrailerEntries(size) + " >>\n";
        section_ += "startxref\n" + std::to_string(start) + "\n%%EOF\n";
        return;
    }
    // PDF 1.7 §7.5.8: a cross-reference stream, itself among its entries.
    const QPDFObjGen self(size, 0);
    const int64_t start = Here();
    offsets[self] = start;
    // The runs are made only now, after the stream's own entry has joined the map, so that Index
    // covers it.
    addRuns();
    // The stream is appended last, so start is the largest offset and its width suffices for all.
    // An offset of 70000 needs 3 bytes. The limit of 8 also keeps the shift below 64 bits.
    int width = 1;
    while (width < 8 && (start >> (8 * width)) != 0) {
        ++width;
    }
    std::string data;
    for (const auto& [og, offset] : offsets) {
        // One entry is the type 1, the offset and the generation, high bytes first. Offset 70000
        // with generation 0 and width 3 becomes 01 01 11 70 00 00.
        data += '\1';
        for (int b = width - 1; b >= 0; --b) {
            data += static_cast<char>((offset >> (8 * b)) & 0xff);
        }
        data += static_cast<char>((og.getGen() >> 8) & 0xff);
        data += static_cast<char>(og.getGen() & 0xff);
    }
    std::string index;
    for (const auto& [first, count] : runs) {
        if (!index.empty()) {
            index += ' ';
        }
        index += std::to_string(first);
        index += ' ';
        index += std::to_string(count);
    }
    section_ += std::to_string(self.getObj()) + " 0 obj\n<< /Type /XRef /W [1 " +
                std::to_string(width) + " 2] /Index [" + index + "] /Length " +
                std::to_string(data.size()) + TrailerEntries(size + 1) + " >>\nstream\n";
    section_ += data;
    section_ += "\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

// Entries whose object is not among those written keep the values the caller gave them. Both
// arguments need to outlive only this call, as the pointers to them are cleared at the end.
void Document::BuildRevision(DSEntry* entries, const std::vector<QPDFObjectHandle>& objects) {
    if (!Writable() || startXref_ < 0) {
        throw ASException(kASErrNotSupported);
    }
    AbandonRevision();
    entries_ = entries;
    entryObjects_ = &objects;
    section_.clear();
    if (fileLength_ > 0) {
        char last = 0;
        Read(fileLength_ - 1, &last, 1);
        if (last != '\n' && last != '\r') {
            section_ += '\n';  // the appended section starts on a line of its own
        }
    }
    // Sets remove duplicates and order the objects by number.
    std::set<QPDFObjGen> written = new_;
    written.insert(changed_.begin(), changed_.end());
    std::map<QPDFObjGen, int64_t> offsets;
    for (const QPDFObjGen& og : written) {
        if (dropped_.count(og) != 0) {
            continue;
        }
        // The offset is taken before the object is appended, so it points at the first digit of
        // its header.
        offsets[og] = Here();
        AppendObject(pdf_->getObject(og));
    }
    AppendXref(std::move(offsets));
    entries_ = nullptr;
    entryObjects_ = nullptr;
    // Set last: until the section is complete, Length and Read show only the original.
    pending_ = true;
}

// Replaces bytes in place and never changes the section's size, so the offsets already written
// into the cross-reference section remain right. The offset counts from the start of the file, not
// of the section.
void Document::Overwrite(int64_t offset, std::string_view bytes) {
    if (!pending_ || offset < fileLength_ ||
        offset - fileLength_ + static_cast<int64_t>(bytes.size()) >
            static_cast<int64_t>(section_.size())) {
        throw ASException(kASErrRangeTooLong);
    }
    std::memcpy(section_.data() + (offset - fileLength_), bytes.data(), bytes.size());
}

// new_ and changed_ are left alone, so a later BuildRevision writes the same objects again.
void Document::AbandonRevision() {
    pending_ = false;
    section_.clear();
}

DWORD Document::CommitRevision() {
    if (!pending_) {
        return ERROR_INVALID_HANDLE;
    }
    struct stat status {};
    // The replacement takes over the permission bits of the present file, since the rename would
    // otherwise change them.
    const mode_t mode =
        ::fstat(file_.Get(), &status) == 0 ? (status.st_mode & 07777) : win::DocumentFileMode();
    win::FileReplacement replacement;
    DWORD result = replacement.Begin(path_, mode);
    std::string piece;
    for (int64_t offset = 0; result == ERROR_SUCCESS && offset < fileLength_;) {
        piece.resize(static_cast<size_t>(std::min<int64_t>(kPiece, fileLength_ - offset)));
        // The original is copied from the open descriptor rather than by path, so the bytes copied
        // are those of the file that was opened.
        const ssize_t got = ::pread(file_.Get(), piece.data(), piece.size(), offset);
        if (got <= 0) {
            result = ERROR_READ_FAULT;
            break;
        }
        result = replacement.Write(piece.data(), static_cast<size_t>(got));
        offset += got;
    }
    if (result == ERROR_SUCCESS) {
        result = replacement.Write(section_.data(), section_.size());
    }
    win::UniqueFd written;
    if (result == ERROR_SUCCESS) {
        result = replacement.Commit(&written);
    }
    // After a failure the marks and the old descriptor are still in place, so the save can be
    // tried again from BuildRevision.
    if (result != ERROR_SUCCESS) {
        replacement.Abandon();
        AbandonRevision();
        return result;
    }
    // The revision is now the document: later saves append to it.
    const std::string tail =
        section_.substr(section_.size() - std::min<size_t>(1024, section_.size()));
    file_ = std::move(written);
    fileLength_ += static_cast<int64_t>(section_.size());
    startXref_ = FindStartXref(tail);
    // These objects are now part of the file, so a later edit of one must be able to enter
    // changed_, which MarkChanged denies to members of new_.
    new_.clear();
    changed_.clear();
    AbandonRevision();
    return ERROR_SUCCESS;
}

}  // namespace qvt::pdfhost
