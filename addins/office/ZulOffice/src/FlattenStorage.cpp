/*
 * Turns a compound document's storage tree into one linear byte image, and copies bytes between
 * COM streams and ordinary files. FlattenStorage walks one storage, builds the records of each
 * element in memory and writes them to the open descriptor, then calls itself for a sub-storage or
 * hands a stream to CopyStream. All levels append to the same descriptor, so its file position is
 * what the recursion shares and the order of the writes is the format. The flattening shows its
 * failures at once, while the two file copies log them and leave a pending message for some.
 */
#include "FlattenStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Messages.h"
#include "State.h"
#include "com/com_ptr.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/files.h"
#include "win/paths.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

using com::ComPtr;

// A STATSTG whose name goes back to the task allocator with it.
struct Element : STATSTG {
    // The zeroed base keeps pwcsName null until Next fills it, so the destructor has nothing to
    // free for an element that was not fetched.
    Element() : STATSTG{} {}
    ~Element() { CoTaskMemFree(pwcsName); }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
};

std::u16string_view NameOf(const STATSTG& element) {
    return element.pwcsName != nullptr ? std::u16string_view(element.pwcsName)
                                       : std::u16string_view();
}

bool IsWorkbookStream(std::u16string_view name) {
    constexpr std::u16string_view kWorkbook = u"WORKBOOK";
    return name.size() == kWorkbook.size() &&
           std::equal(name.begin(), name.end(), kWorkbook.begin(), [](char16_t a, char16_t b) {
               // Folds ASCII letters alone, which keeps the match independent of the locale: u'k'
               // (0x6B) minus 32 is u'K' (0x4B).
               return (a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - 32) : a) == b;
           });
}

// The little-endian bytes of the image, appended to one buffer per record.
class Record {
public:
    void U16(uint16_t value) {
        // Shifting instead of copying memory puts the low byte first on each host: 0x1234 is
        // stored as 34 12.
        bytes_.push_back(static_cast<BYTE>(value));
        bytes_.push_back(static_cast<BYTE>(value >> 8));
    }
    void U32(uint32_t value) {
        U16(static_cast<uint16_t>(value));
        U16(static_cast<uint16_t>(value >> 16));
    }
    void U64(uint64_t value) {
        U32(static_cast<uint32_t>(value));
        U32(static_cast<uint32_t>(value >> 32));
    }
    void Time(const FILETIME& time) {
        U32(time.dwLowDateTime);
        U32(time.dwHighDateTime);
    }
    void Raw(const void* data, size_t size) {
        const auto* at = static_cast<const BYTE*>(data);
        bytes_.insert(bytes_.end(), at, at + size);
    }
    const std::vector<BYTE>& Bytes() const { return bytes_; }

private:
    std::vector<BYTE> bytes_;
};

// The add-in's own message for a failure, and E_FAIL.
HRESULT Fail(UINT message, const char* logLine) {
    QVT_LOG_ERROR(kLogTag, "%s", logLine);
    ShowString(message);
    return E_FAIL;
}

HRESULT WriteImage(int image, const void* data, size_t size) {
    if (!win::WriteAll(image, data, size)) {
        return Fail(IDS_INTERNAL_OPERATION_FAILED, "Error writing stream data to temp file");
    }
    return S_OK;
}

// The header and name records of an element.
Record HeaderAndName(DWORD depth, const STATSTG& element) {
    Record record;
    record.U32(1);
    record.U32(depth);
    record.U32(element.type);
    record.Time(element.mtime);
    record.Time(element.ctime);
    record.Time(element.atime);
    record.U32(0);
    const std::u16string_view name = NameOf(element);
    // Counts bytes, the closing zero character included: the 8 characters of "WorkBook" give 2 *
    // (8 + 1) = 18.
    record.U32(static_cast<uint32_t>(2 * (name.size() + 1)));
    for (const char16_t unit : name) record.U16(unit);
    record.U16(0);
    return record;
}

// The stream's bytes, in chunks of at most 64 KiB; exactly `size` bytes must come.
HRESULT CopyStream(IStorage* storage, const STATSTG& element, int image, bool workbook) {
    ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   &stream))) {
        return Fail(IDS_INTERNAL_OPERATION_FAILED, "Could not open a stream while flattening");
    }
    const ULONGLONG size = element.cbSize.QuadPart;
    // An empty stream adds its records only; the loop below would have a buffer of no bytes.
    if (size == 0) return S_OK;
    const ULONG chunk = static_cast<ULONG>(std::min<ULONGLONG>(size, kImageChunk));
    std::vector<BYTE> buffer(chunk);
    const bool neutralise = workbook && IsWorkbookStream(NameOf(element));
    ULONGLONG copied = 0;
    for (bool first = true;; first = false) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer.data(), chunk, &got))) {
            return Fail(IDS_INTERNAL_OPERATION_FAILED, "Error reading stream while flattening");
        }
        if (got == 0) break;
        // Touches the first chunk only, and only when it reaches byte 152: byte 40 becomes 0 and
        // the 109 bytes from 43 to 151 become spaces. A shorter stream goes into the image
        // unchanged.
        if (first && neutralise && got >= kWorkbookNeutralEnd) {
            buffer[kWorkbookNameLength] = 0;
            std::memset(buffer.data() + kWorkbookNameStart, ' ',
                        kWorkbookNeutralEnd - kWorkbookNameStart);
        }
        if (HRESULT hr = WriteImage(image, buffer.data(), got); FAILED(hr)) return hr;
        copied += got;
        // A read below 64 KiB is the last one: a stream of 100 bytes ends here after one round.
        // One of exactly 65536 bytes takes a second read, which gives 0 and ends the loop above.
        if (got < kImageChunk) break;
    }
    // A stream that gives fewer or more bytes than it claims would make an image that
    // stands for no document.
    if (copied != size) {
        return Fail(IDS_INTERNAL_OPERATION_FAILED, "Error reading stream while flattening");
    }
    return S_OK;
}

}  // namespace

HRESULT FlattenStorage(DWORD depth, IStorage* storage, int image, bool workbook) {
    ComPtr<IEnumSTATSTG> elements;
    if (storage == nullptr || FAILED(storage->EnumElements(0, nullptr, 0, &elements))) {
        return Fail(IDS_INTERNAL_OPERATION_FAILED, "Could not enumerate the storage's elements");
    }
    for (;;) {
        // A fresh element each round frees the previous name before the next is fetched, also when
        // the round ends by continue or return.
        Element element;
        ULONG fetched = 0;
        const HRESULT next = elements->Next(1, &element, &fetched);
        if (FAILED(next)) {
            return Fail(IDS_INTERNAL_OPERATION_FAILED,
                        "Could not enumerate the storage's elements");
        }
        // The normal end of the enumeration is a success code other than S_OK with nothing
        // fetched.
        if (next != S_OK || fetched != 1) break;
        // Skipped before its records are built, so that not even its header reaches the image.
        // Only streams are tested: a storage of the same name is written.
        if (element.type == STGTY_STREAM && NameOf(element) == kZulOfficeSignatureStream) continue;
        // The high part is non-zero from 2^32 bytes on, so 4 GiB less one byte is the largest size
        // that passes.
        if (element.type == STGTY_STREAM && element.cbSize.HighPart != 0) {
            return Fail(IDS_NO_DOCUMENT_STATISTICS, "Stream of 4 GB or more while flattening");
        }
        Record record = HeaderAndName(depth, element);
        if (element.type == STGTY_STORAGE) {
            record.Raw(&element.clsid, sizeof element.clsid);
            record.U32(element.grfStateBits);
        } else if (element.type == STGTY_STREAM) {
            record.U32(element.grfLocksSupported);
            record.U32(0);
            record.U64(element.cbSize.QuadPart);
        }
        // The records must go out before the content, because a sub-storage's elements or a
        // stream's bytes follow them directly in the file.
        if (HRESULT hr = WriteImage(image, record.Bytes().data(), record.Bytes().size());
            FAILED(hr)) {
            return hr;
        }
        if (element.type == STGTY_STORAGE) {
            ComPtr<IStorage> sub;
            if (FAILED(storage->OpenStorage(element.pwcsName, nullptr,
                                            STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub))) {
                return Fail(IDS_INTERNAL_OPERATION_FAILED,
                            "Could not open a sub-storage while flattening");
            }
            if (HRESULT hr = FlattenStorage(depth + 1, sub.get(), image, workbook); FAILED(hr)) {
                return hr;
            }
        } else if (element.type == STGTY_STREAM) {
            if (HRESULT hr = CopyStream(storage, element, image, workbook); FAILED(hr)) return hr;
        } else {
            QVT_LOG_ERROR(kLogTag, "Unexpected element type %lu while flattening",
                          static_cast<unsigned long>(element.type));
            ShowString(IDS_GENERAL_FAIL);
        }
    }
    return S_OK;
}

bool StreamToFile(IStream* stream, const std::string& file, ULONGLONG size) {
    const std::string path = win::MapPath(file);
    // A name that cannot be mapped gives -1 and fails like a file that cannot be opened. The mode
    // 0600 lets only the user read a file created here.
    win::UniqueFd out(
        path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) {
        QVT_LOG_ERROR(kLogTag, "Error writing stream data to temp file");
        State().pendingMessage = IDS_INTERNAL_OPERATION_FAILED;
        return false;
    }
    std::vector<BYTE> buffer(static_cast<size_t>(std::min<ULONGLONG>(size, kImageChunk)));
    // A size of 0 leaves an empty file, and the stream is not read at all.
    if (buffer.empty()) return out.Close();
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got))) {
            QVT_LOG_ERROR(kLogTag, "Error reading stream while flattening");
            return false;
        }
        if (got == 0) break;
        if (!win::WriteAll(out.Get(), buffer.data(), got)) {
            QVT_LOG_ERROR(kLogTag, "Error writing stream data to temp file");
            State().pendingMessage = IDS_INTERNAL_OPERATION_FAILED;
            return false;
        }
        // Below 64 KiB the buffer is as small as the size, so one read ends the copy here; from 64
        // KiB on the loop runs until a short or empty read.
        if (got < kImageChunk) break;
    }
    // Closed explicitly, because a write error can show up as late as the close and a destructor
    // could not report it.
    if (!out.Close()) {
        QVT_LOG_ERROR(kLogTag, "Error writing stream data to temp file");
        State().pendingMessage = IDS_INTERNAL_OPERATION_FAILED;
        return false;
    }
    return true;
}

bool FileToStream(const std::string& file, IStream* stream) {
    const std::string path = win::MapPath(file);
    win::UniqueFd in(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        QVT_LOG_ERROR(kLogTag, "Error reading temp QVT File");
        return false;
    }
    std::vector<BYTE> buffer(kImageChunk);
    for (;;) {
        const ssize_t got = read(in.Get(), buffer.data(), buffer.size());
        // A signal broke in before any byte was read, so the same read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            QVT_LOG_ERROR(kLogTag, "Error reading temp QVT File");
            return false;
        }
        if (got == 0) break;
        ULONG written = 0;
        // A call that succeeds but takes fewer bytes counts as a failure, since the stream would
        // lack the rest of the chunk.
        if (FAILED(stream->Write(buffer.data(), static_cast<ULONG>(got), &written)) ||
            written != static_cast<ULONG>(got)) {
            QVT_LOG_ERROR(kLogTag, "Error writing data to stream ");
            State().pendingMessage = IDS_INTERNAL_OPERATION_FAILED;
            return false;
        }
    }
    return true;
}

}  // namespace qvt::zuloffice
