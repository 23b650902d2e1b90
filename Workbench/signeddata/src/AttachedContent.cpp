// Attached content spliced in and out of signed data (signeddata/AttachedContent.h).
//
// A message is read as a chain of X.690 headers: the elements around eContent (ContentInfo,
// its [0], SignedData, encapContentInfo; the last two alone for a bare SignedData), where
// eContent is or would go, and where the message ends. Splicing copies every byte before
// and after eContent and writes only the headers of the elements around it anew.
#include "signeddata/AttachedContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "signeddata/InputFile.h"
#include "win/paths.h"

namespace qvt::signeddata {
namespace {

constexpr BYTE kInteger = 0x02;
constexpr BYTE kOctetString = 0x04;
constexpr BYTE kObjectIdentifier = 0x06;
constexpr BYTE kSequence = 0x30;
constexpr BYTE kSet = 0x31;
constexpr BYTE kConstructedOctetString = 0x24;
constexpr BYTE kExplicit0 = 0xA0;
// The contents octets of the OBJECT IDENTIFIER 1.2.840.113549.1.7.2 (signedData).
constexpr BYTE kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// Indefinite lengths and constructed strings nest no deeper than this.
constexpr int kMaxDepth = 32;
// Where SignedData is among the elements around eContent of a ContentInfo.
constexpr size_t kSignedDataOfContentInfo = 2;

// The bytes of a message: a file read at offsets, or memory.
class Source {
public:
    explicit Source(std::span<const BYTE> memory) : memory_(memory), size_(memory.size()) {}
    Source(int fd, uint64_t size) : fd_(fd), size_(size) {}

    uint64_t Size() const { return size_; }

    // Exactly `size` bytes from `at`; ERROR_INVALID_DATA when they are not all there.
    DWORD Read(uint64_t at, BYTE* data, size_t size) const {
        if (at > size_ || size > size_ - at) return ERROR_INVALID_DATA;
        if (fd_ < 0) {
            if (size != 0) std::memcpy(data, memory_.data() + at, size);
            return ERROR_SUCCESS;
        }
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::pread(fd_, data + done, size - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return win::Win32ErrorFromErrno(errno);
            if (n == 0) return ERROR_HANDLE_EOF;
            done += static_cast<size_t>(n);
        }
        return ERROR_SUCCESS;
    }

    // Appends the bytes from `from` up to `to`.
    DWORD Append(uint64_t from, uint64_t to, std::vector<BYTE>* out) const {
        const size_t old = out->size();
        out->resize(old + static_cast<size_t>(to - from));
        return Read(from, out->data() + old, static_cast<size_t>(to - from));
    }

private:
    std::span<const BYTE> memory_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The header of one element.
struct Element {
    uint64_t offset = 0;
    BYTE tag = 0;  // the first identifier octet
    size_t headerSize = 0;
    bool indefinite = false;
    uint64_t length = 0;  // of the contents, when definite

    uint64_t ContentsAt() const { return offset + headerSize; }
    uint64_t End() const { return ContentsAt() + length; }  // definite lengths only
    bool IsEndOfContents() const {
        return tag == 0 && headerSize == 2 && !indefinite && length == 0;
    }
};

// Where the contents of `element` must end: its end, or for an indefinite length the limit
// of the element around it.
uint64_t BoundOf(const Element& element, uint64_t limit) {
    return element.indefinite ? limit : element.End();
}

// Reads the header at `at`; the element must end by `limit`.
DWORD ReadHeader(const Source& source, uint64_t at, uint64_t limit, Element* element) {
    if (at >= limit) return ERROR_INVALID_DATA;
    std::array<BYTE, 16> header{};
    const size_t available = static_cast<size_t>(std::min<uint64_t>(header.size(), limit - at));
    const DWORD status = source.Read(at, header.data(), available);
    if (status != ERROR_SUCCESS) return status;
    *element = Element{at, header[0]};
    size_t used = 1;
    if ((header[0] & 0x1F) == 0x1F) {  // a high tag number: more identifier octets follow
        for (;;) {
            if (used == available || used > 5) return ERROR_INVALID_DATA;
            if ((header[used++] & 0x80) == 0) break;
        }
    }
    if (used == available) return ERROR_INVALID_DATA;
    const BYTE first = header[used++];
    if (first == 0x80) {
        if ((element->tag & 0x20) == 0) return ERROR_INVALID_DATA;  // constructed only
        element->indefinite = true;
    } else if (first < 0x80) {
        element->length = first;
    } else {
        const size_t digits = first & 0x7F;
        if (digits > sizeof(uint64_t) || digits > available - used) return ERROR_INVALID_DATA;
        for (size_t i = 0; i < digits; ++i) element->length = element->length << 8 | header[used++];
    }
    element->headerSize = used;
    if (!element->indefinite && element->length > limit - at - used) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

DWORD Expect(const Source& source, uint64_t at, uint64_t limit, BYTE tag, Element* element) {
    const DWORD status = ReadHeader(source, at, limit, element);
    if (status != ERROR_SUCCESS) return status;
    return element->tag == tag ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Where `element` ends: after its contents, or after the end-of-contents octets that close
// an indefinite length.
DWORD EndOf(const Source& source, const Element& element, uint64_t limit, int depth,
            uint64_t* end) {
    if (!element.indefinite) {
        *end = element.End();
        return ERROR_SUCCESS;
    }
    if (depth == 0) return ERROR_INVALID_DATA;
    uint64_t at = element.ContentsAt();
    for (;;) {
        Element child;
        DWORD status = ReadHeader(source, at, limit, &child);
        if (status != ERROR_SUCCESS) return status;
        if (child.IsEndOfContents()) {
            *end = at + 2;
            return ERROR_SUCCESS;
        }
        status = EndOf(source, child, limit, depth - 1, &at);
        if (status != ERROR_SUCCESS) return status;
    }
}

// Each primitive piece of an OCTET STRING in order (offset and size of its octets).
using PieceVisit = std::function<DWORD(uint64_t at, uint64_t size)>;

// Walks an OCTET STRING, primitive or constructed, visiting its pieces when `visit` is
// set; `end` receives where the string ends.
DWORD WalkOctets(const Source& source, const Element& string, uint64_t limit, int depth,
                 const PieceVisit& visit, uint64_t* end) {
    if (string.tag == kOctetString) {
        *end = string.End();
        return visit ? visit(string.ContentsAt(), string.length) : ERROR_SUCCESS;
    }
    if (string.tag != kConstructedOctetString || depth == 0) return ERROR_INVALID_DATA;
    const uint64_t bound = BoundOf(string, limit);
    uint64_t at = string.ContentsAt();
    while (string.indefinite || at < bound) {
        Element piece;
        DWORD status = ReadHeader(source, at, bound, &piece);
        if (status != ERROR_SUCCESS) return status;
        if (string.indefinite && piece.IsEndOfContents()) {
            *end = at + 2;
            return ERROR_SUCCESS;
        }
        status = WalkOctets(source, piece, bound, depth - 1, visit, &at);
        if (status != ERROR_SUCCESS) return status;
    }
    *end = bound;
    return ERROR_SUCCESS;
}

// Checks that an element closes at `at`: its end, or its end-of-contents octets there.
// `after` receives where it ends.
DWORD Close(const Source& source, const Element& element, uint64_t at, uint64_t limit,
            uint64_t* after) {
    if (!element.indefinite) {
        *after = at;
        return at == element.End() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }
    Element close;
    const DWORD status = ReadHeader(source, at, limit, &close);
    if (status != ERROR_SUCCESS) return status;
    *after = at + 2;
    return close.IsEndOfContents() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Where `element` ends, given that the element inside it that leads to eContent ends at
// `at`: the elements after that one are walked up to the end of its contents, or up to the
// end-of-contents octets that close an indefinite length.
DWORD EndAfter(const Source& source, const Element& element, uint64_t at, uint64_t limit,
               uint64_t* end) {
    const uint64_t bound = BoundOf(element, limit);
    while (element.indefinite || at < bound) {
        Element next;
        DWORD status = ReadHeader(source, at, bound, &next);
        if (status != ERROR_SUCCESS) return status;
        if (element.indefinite && next.IsEndOfContents()) {
            *end = at + 2;
            return ERROR_SUCCESS;
        }
        status = EndOf(source, next, bound, kMaxDepth, &at);
        if (status != ERROR_SUCCESS) return status;
    }
    *end = bound;
    return ERROR_SUCCESS;
}

// Where the parts of a signed-data message lie.
struct Layout {
    std::vector<Element> around;    // the elements around eContent, outermost first
    std::vector<uint64_t> ends;     // where each of them ends
    uint64_t contentAt = 0;         // where eContent is, or would go
    uint64_t contentEnd = 0;        // where it ends (contentAt when there is none)
    std::optional<Element> octets;  // the OCTET STRING inside eContent
    uint64_t limit = 0;             // where the outermost element must end
};

DWORD ReadLayout(const Source& source, bool bare, Layout* layout) {
    layout->limit = source.Size();
    uint64_t bound = layout->limit;
    // The limit each element around eContent must end by: the end of the one around it.
    std::vector<uint64_t> limits;
    Element signedData;
    DWORD status = ERROR_SUCCESS;
    if (!bare) {
        Element contentInfo, type, explicitContent;
        status = Expect(source, 0, bound, kSequence, &contentInfo);
        if (status != ERROR_SUCCESS) return status;
        bound = BoundOf(contentInfo, bound);
        status = Expect(source, contentInfo.ContentsAt(), bound, kObjectIdentifier, &type);
        if (status != ERROR_SUCCESS) return status;
        std::array<BYTE, sizeof kSignedDataOid> oid{};
        if (type.length != oid.size()) return ERROR_INVALID_DATA;
        status = source.Read(type.ContentsAt(), oid.data(), oid.size());
        if (status != ERROR_SUCCESS) return status;
        if (std::memcmp(oid.data(), kSignedDataOid, oid.size()) != 0) return ERROR_INVALID_DATA;
        status = Expect(source, type.End(), bound, kExplicit0, &explicitContent);
        if (status != ERROR_SUCCESS) return status;
        limits = {layout->limit, bound};
        bound = BoundOf(explicitContent, bound);
        layout->around = {contentInfo, explicitContent};
    }
    status = Expect(source, layout->around.empty() ? 0 : layout->around.back().ContentsAt(), bound,
                    kSequence, &signedData);
    if (status != ERROR_SUCCESS) return status;
    limits.push_back(bound);
    bound = BoundOf(signedData, bound);
    layout->around.push_back(signedData);

    Element version, algorithms, encapsulated, contentType;
    status = Expect(source, signedData.ContentsAt(), bound, kInteger, &version);
    if (status != ERROR_SUCCESS) return status;
    status = Expect(source, version.End(), bound, kSet, &algorithms);
    uint64_t at = 0;
    if (status == ERROR_SUCCESS) status = EndOf(source, algorithms, bound, kMaxDepth, &at);
    if (status == ERROR_SUCCESS) status = Expect(source, at, bound, kSequence, &encapsulated);
    if (status != ERROR_SUCCESS) return status;
    limits.push_back(bound);
    bound = BoundOf(encapsulated, bound);
    layout->around.push_back(encapsulated);
    status = Expect(source, encapsulated.ContentsAt(), bound, kObjectIdentifier, &contentType);
    if (status != ERROR_SUCCESS) return status;

    // eContent, when something other than the end of encapContentInfo follows the type.
    layout->contentAt = layout->contentEnd = contentType.End();
    Element next;
    const bool more = encapsulated.indefinite || layout->contentAt < bound;
    if (more) {
        status = ReadHeader(source, layout->contentAt, bound, &next);
        if (status != ERROR_SUCCESS) return status;
    }
    if (more && next.tag == kExplicit0) {
        const uint64_t inner = BoundOf(next, bound);
        Element octets;
        status = ReadHeader(source, next.ContentsAt(), inner, &octets);
        if (status == ERROR_SUCCESS) status = WalkOctets(source, octets, inner, kMaxDepth, {}, &at);
        if (status == ERROR_SUCCESS) status = Close(source, next, at, inner, &layout->contentEnd);
        if (status != ERROR_SUCCESS) return status;
        layout->octets = octets;
    }
    status = Close(source, encapsulated, layout->contentEnd, bound, &at);
    if (status != ERROR_SUCCESS) return status;

    // Every element around eContent must be whole, from the innermost out: what follows the
    // element inside it is read up to its own end. Splicing from any of them (a ContentInfo,
    // or the SignedData alone) then copies only elements that were read.
    layout->ends.assign(layout->around.size(), 0);
    layout->ends.back() = at;
    for (size_t i = layout->around.size() - 1; i-- > 0;) {
        status = EndAfter(source, layout->around[i], at, limits[i], &at);
        if (status != ERROR_SUCCESS) return status;
        layout->ends[i] = at;
    }
    return ERROR_SUCCESS;
}

void AppendLength(uint64_t length, std::vector<BYTE>* out) {
    if (length < 0x80) {
        out->push_back(static_cast<BYTE>(length));
        return;
    }
    std::array<BYTE, sizeof length> digits{};
    size_t count = 0;
    for (; length != 0; length >>= 8) digits[count++] = static_cast<BYTE>(length);
    out->push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out->push_back(digits[--count]);
}

// The message from the element `first` of those around eContent, with eContent replaced by
// `inserted` bytes: what comes before them (`head`) and after them (`tail`).
DWORD Splice(const Source& source, const Layout& layout, size_t first, uint64_t inserted,
             std::vector<BYTE>* head, std::vector<BYTE>* tail) {
    const Element& outermost = layout.around[first];
    const uint64_t end = layout.ends[first];
    DWORD status = ERROR_SUCCESS;
    if ((layout.contentAt - outermost.offset) + (end - layout.contentEnd) > kMaxSignatureBytes) {
        return ERROR_INVALID_DATA;
    }
    // The headers from the innermost out: each definite length changes by the content's
    // change and by how much the headers inside it grew or shrank.
    std::vector<std::vector<BYTE>> headers(layout.around.size());
    uint64_t grown = inserted;
    uint64_t shrunk = layout.contentEnd - layout.contentAt;
    for (size_t i = layout.around.size(); i-- > first;) {
        const Element& element = layout.around[i];
        std::vector<BYTE>& header = headers[i];
        if (element.indefinite) {
            status = source.Append(element.offset, element.ContentsAt(), &header);
            if (status != ERROR_SUCCESS) return status;
            continue;
        }
        header.push_back(element.tag);
        AppendLength(element.length + grown - shrunk, &header);
        if (header.size() > element.headerSize) {
            grown += header.size() - element.headerSize;
        } else {
            shrunk += element.headerSize - header.size();
        }
    }
    uint64_t at = outermost.offset;
    for (size_t i = first; i < layout.around.size() && status == ERROR_SUCCESS; ++i) {
        status = source.Append(at, layout.around[i].offset, head);
        head->insert(head->end(), headers[i].begin(), headers[i].end());
        at = layout.around[i].ContentsAt();
    }
    if (status == ERROR_SUCCESS) status = source.Append(at, layout.contentAt, head);
    if (status == ERROR_SUCCESS) status = source.Append(layout.contentEnd, end, tail);
    return status;
}

// `size` bytes of content as eContent [0] EXPLICIT OCTET STRING, with definite lengths, in
// place of any eContent: the message from the ContentInfo, or with `bare` from the
// SignedData, split around the content's octets.
DWORD SpliceContent(const Source& source, const Layout& layout, bool bare, uint64_t size,
                    std::vector<BYTE>* head, std::vector<BYTE>* tail) {
    std::vector<BYTE> octetsHeader{kOctetString};
    AppendLength(size, &octetsHeader);
    std::vector<BYTE> explicitHeader{kExplicit0};
    AppendLength(octetsHeader.size() + size, &explicitHeader);
    head->clear();
    tail->clear();
    const DWORD status = Splice(source, layout, bare ? kSignedDataOfContentInfo : 0,
                                explicitHeader.size() + octetsHeader.size() + size, head, tail);
    if (status != ERROR_SUCCESS) return status;
    head->insert(head->end(), explicitHeader.begin(), explicitHeader.end());
    head->insert(head->end(), octetsHeader.begin(), octetsHeader.end());
    return ERROR_SUCCESS;
}

}  // namespace

DWORD AttachedSignature::Open(const char* name, bool bare) {
    fd_.Reset(::open(win::MapPath(name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.Get(), &st) != 0) return win::Win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    size_ = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const Source source(fd_.Get(), size_);
    Layout layout;
    DWORD status = ReadLayout(source, bare, &layout);
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> tail;
    detached_.clear();
    status = Splice(source, layout, 0, 0, &detached_, &tail);
    if (status != ERROR_SUCCESS) return status;
    detached_.insert(detached_.end(), tail.begin(), tail.end());
    hasContent_ = layout.octets.has_value();
    contentAt_ = hasContent_ ? layout.octets->offset : 0;
    return ERROR_SUCCESS;
}

DWORD AttachedSignature::ReadContent(size_t pieceSize, const PieceSink& sink) const {
    return ReadContentBuffers(pieceSize,
                              [&](std::vector<BYTE>& block) -> DWORD { return sink(block); });
}

DWORD AttachedSignature::ReadContentBuffers(size_t blockSize, const BufferSink& sink) const {
    if (!hasContent_) return ERROR_SUCCESS;
    const Source source(fd_.Get(), size_);
    Element octets;
    DWORD status = ReadHeader(source, contentAt_, size_, &octets);
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> block;
    uint64_t end = 0;
    return WalkOctets(
        source, octets, size_, kMaxDepth,
        [&](uint64_t at, uint64_t size) {
            while (size != 0) {
                const size_t length = static_cast<size_t>(std::min<uint64_t>(size, blockSize));
                // A buffer the sink gave back keeps its size: most often the same length.
                block.resize(length);
                DWORD read = source.Read(at, block.data(), length);
                if (read == ERROR_SUCCESS) read = sink(block);
                if (read != ERROR_SUCCESS) return read;
                at += length;
                size -= length;
            }
            return static_cast<DWORD>(ERROR_SUCCESS);
        },
        &end);
}

DWORD SplitAttached(std::span<const BYTE> detached, bool bare, uint64_t size,
                    std::vector<BYTE>* head, std::vector<BYTE>* tail) {
    const Source source(detached);
    Layout layout;
    const DWORD status = ReadLayout(source, false, &layout);
    if (status != ERROR_SUCCESS) return status;
    return SpliceContent(source, layout, bare, size, head, tail);
}

DWORD WriteAttached(std::span<const BYTE> detached, bool bare, const char* contentFile,
                    uint64_t size, size_t pieceSize, const PieceSink& sink) {
    const Source source(detached);
    Layout layout;
    DWORD status = ReadLayout(source, false, &layout);
    if (status != ERROR_SUCCESS) return status;
    InputFile content;
    status = content.Open(contentFile);
    if (status != ERROR_SUCCESS) return status;
    if (content.Size() != size) return ERROR_HANDLE_EOF;

    std::vector<BYTE> head;
    std::vector<BYTE> tail;
    status = SpliceContent(source, layout, bare, size, &head, &tail);
    if (status != ERROR_SUCCESS) return status;
    status = sink(head);

    std::vector<BYTE> piece(static_cast<size_t>(std::min<uint64_t>(size, pieceSize)));
    for (uint64_t done = 0; done < size && status == ERROR_SUCCESS;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(size - done, pieceSize));
        status = content.Read(piece.data(), length);
        if (status == ERROR_SUCCESS) status = sink({piece.data(), length});
        done += length;
    }
    return status == ERROR_SUCCESS ? sink(tail) : status;
}

}  // namespace qvt::signeddata
