/*
 * Answers questions about a container's data purely through IQVTFileMgmt calls on handles. Data
 * nested by signatures over signatures is reached by NestedDatum one level at a time; ForEachLevel
 * visits the levels from the outside in, while InnermostValue goes straight to the last one.
 * Comparison with the caller's bytes runs SameData against a CallerData cursor that only moves
 * forward, so pieces must be taken in order and the end checked last. Handles and buffers sit in
 * Owned and Bytes, which give them back on every return path.
 */
#include "qvtff/DatumData.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "win/files.h"
#include "win/paths.h"

namespace qvt::qvtff {
namespace {

// Application data this large or larger is compared in its file form, piece by piece.
constexpr DWORD kFileFormFrom = DWORD{1} << 20;
// Large data is compared through buffers of 65,536 bytes, so memory use stays flat whatever the
// size of the data.
constexpr size_t kPiece = size_t{1} << 16;

// A handle of the container object, released when it goes.
class Owned {
public:
    explicit Owned(IQVTFileMgmt* files, QVT_HANDLE handle = 0) : files_(files), handle_(handle) {}
    ~Owned() { Reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    QVT_HANDLE Get() const { return handle_; }
    QVT_HANDLE Take() { return std::exchange(handle_, 0); }
    // Releases what is held first, because the callee overwrites handle_ and the old handle would
    // otherwise be lost.
    QVT_HANDLE* Out() {
        Reset();
        return &handle_;
    }
    void Reset(QVT_HANDLE handle = 0) {
        if (handle_ != 0) files_->ReleaseQVTObject(handle_);
        handle_ = handle;
    }

private:
    // A plain pointer with no reference taken, so the interface must outlive this wrapper.
    IQVTFileMgmt* files_;
    QVT_HANDLE handle_;
};

// Bytes the container object handed out.
class Bytes {
public:
    explicit Bytes(IQVTFileMgmt* files) : files_(files) {}
    ~Bytes() {
        if (data_ != nullptr) files_->QVTFree(data_);
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    // Meant for one call per object: a second would overwrite data_ without freeing the first
    // buffer. `type` goes in as the form asked for and comes back as the form delivered.
    HRESULT Read(QVT_HANDLE object, DWORD* type) {
        return files_->GetQVTObjectValues(object, type, &data_, &size_);
    }
    const BYTE* Data() const { return data_; }
    DWORD Size() const { return data_ != nullptr ? size_ : 0; }

private:
    IQVTFileMgmt* files_;
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// The datum nested in `datum`'s value (a data part whose first datum holds the earlier data),
// into `inner`: S_OK, or S_FALSE when the value nests none.
HRESULT NestedDatum(IQVTFileMgmt* files, QVT_HANDLE datum, Owned* inner) {
    DWORD type = QVTDATUM_VALUE;
    DWORD size = 0;
    // Passing no buffer asks for type and size alone, so a datum with large plain data is ruled
    // out without copying it.
    HRESULT hr = files->GetQVTObjectValues(datum, &type, nullptr, &size);
    if (hr == QVT_E_VALUE_NOT_SET) return S_FALSE;
    if (FAILED(hr)) return hr;
    if (type != QVTDATUM_VALUE_DATA) return S_FALSE;
    Bytes cell(files);
    // The probe above overwrote `type` with the stored form, so the general request is set again.
    type = QVTDATUM_VALUE;
    hr = cell.Read(datum, &type);
    if (FAILED(hr)) return hr;
    QVT_HANDLE data = 0;
    if (type != QVTDATUM_VALUE_DATA || cell.Size() != sizeof data) return S_FALSE;
    // The value's bytes are themselves a 32-bit handle, hence the check for exactly four bytes;
    // memcpy avoids reading it through a differently typed pointer.
    std::memcpy(&data, cell.Data(), sizeof data);
    const Owned nested(files, data);
    // A previous child of 0 starts the enumeration, so just the data part's first datum is
    // fetched. The data handle is released on return, the datum's handle passes to `inner`.
    hr = files->EnumerateQVTObjects(nested.Get(), QVTDATA_DATUM, 0, inner->Out(), 0);
    if (FAILED(hr)) return hr;
    return inner->Get() != 0 ? S_OK : S_FALSE;
}

// Calls visit(datum) for the datum and every datum nested in it, outermost first, until it
// answers S_FALSE or a failure.
template <class Visit>
HRESULT ForEachLevel(IQVTFileMgmt* files, QVT_HANDLE datum, Visit visit) {
    Owned level(files);
    QVT_HANDLE current = datum;
    for (;;) {
        HRESULT hr = visit(current);
        // S_FALSE from the visitor means "stop, done" and becomes S_OK here, so callers must pass
        // their result by other means, such as a captured variable.
        if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
        Owned inner(files);
        hr = NestedDatum(files, current, &inner);
        if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
        // The deeper handle is obtained before the one it came from is released. The caller's
        // `datum` is never put in `level`, so it is not released here.
        level.Reset(inner.Take());
        current = level.Get();
    }
}

// The innermost datum's value kind and size (kind 0 when it holds none), and the datum
// itself in `innermost` (owned there unless it is `datum`).
HRESULT InnermostValue(IQVTFileMgmt* files, QVT_HANDLE datum, Owned* innermost, DWORD* kind,
                       DWORD* size) {
    QVT_HANDLE current = datum;
    for (;;) {
        Owned inner(files);
        const HRESULT hr = NestedDatum(files, current, &inner);
        if (FAILED(hr)) return hr;
        if (hr != S_OK) break;
        innermost->Reset(inner.Take());
        current = innermost->Get();
    }
    *kind = QVTDATUM_VALUE;
    *size = 0;
    const HRESULT hr = files->GetQVTObjectValues(current, kind, nullptr, size);
    // A datum without a value is a normal answer, not a failure. Kind 0 cannot be confused with a
    // real form, as the value type codes are all nonzero.
    if (hr == QVT_E_VALUE_NOT_SET) {
        *kind = 0;
        return S_OK;
    }
    return hr;
}

// Reads `size` bytes of an open file at its current place; false when it ends before.
bool ReadFull(int fd, BYTE* out, size_t size) {
    // read may deliver fewer bytes than asked, so the loop continues from where it stopped; an
    // interrupted call is repeated, and end of file before `size` bytes gives false.
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The caller's data, read in pieces: from memory, or from the file.
class CallerData {
public:
    CallerData(std::span<const BYTE> value, const char* file) : value_(value) {
        // A constructor cannot return the failure, so Opened() has to be checked before the first
        // Next. When a file is named, `value` is not consulted.
        if (file != nullptr) fd_.Reset(::open(win::MapPath(file).c_str(), O_RDONLY | O_CLOEXEC));
        fromFile_ = file != nullptr;
    }
    bool Opened() const { return !fromFile_ || fd_.Get() >= 0; }
    // Whether the next `size` bytes equal `bytes`.
    bool Next(const BYTE* bytes, size_t size) {
        if (!fromFile_) {
            // at_ grows only after this check has passed, so it stays at or below the size and the
            // subtraction cannot wrap.
            if (value_.size() - at_ < size || std::memcmp(value_.data() + at_, bytes, size) != 0) {
                return false;
            }
            at_ += size;
            return true;
        }
        piece_.resize(size);
        return ReadFull(fd_.Get(), piece_.data(), size) &&
               std::memcmp(piece_.data(), bytes, size) == 0;
    }
    // Whether nothing follows.
    bool AtEnd() {
        // Matching pieces prove only a shared beginning: held "abc" against the caller's "abcd"
        // passes Next and fails here. In file form the probe consumes a byte if one is left, so
        // this belongs after the last Next.
        if (!fromFile_) return at_ == value_.size();
        BYTE extra = 0;
        return ::read(fd_.Get(), &extra, 1) == 0;
    }

private:
    std::span<const BYTE> value_;
    size_t at_ = 0;
    bool fromFile_ = false;
    win::UniqueFd fd_;
    std::vector<BYTE> piece_;
};

// Whether the plain data of `datum` (of `size` bytes as the container tells) is the caller's.
HRESULT SameData(IQVTFileMgmt* files, QVT_HANDLE datum, DWORD size, CallerData& caller,
                 bool* same) {
    *same = false;
    // 1,048,575 bytes are still fetched in memory; 1,048,576 take the file route below.
    if (size < kFileFormFrom) {
        Bytes held(files);
        DWORD type = QVTDATUM_VALUE;
        const HRESULT hr = held.Read(datum, &type);
        if (FAILED(hr)) return hr;
        *same = caller.Next(held.Data(), held.Size()) && caller.AtEnd();
        return S_OK;
    }
    // Large data comes as a new temporary file of the container object, removed here.
    Bytes name(files);
    DWORD type = QVTDATUM_VALUE_FILE;
    const HRESULT hr = name.Read(datum, &type);
    if (FAILED(hr)) return hr;
    if (type != QVTDATUM_VALUE_BYTES_FILE || name.Size() == 0) return E_UNEXPECTED;
    // strnlen stops at a terminator if there is one and at the buffer's size if not.
    const std::string path(reinterpret_cast<const char*>(name.Data()),
                           strnlen(reinterpret_cast<const char*>(name.Data()), name.Size()));
    // The name is removed right after opening, whether or not that worked; the open descriptor
    // keeps the contents readable, and no later return can leave the file behind.
    const win::UniqueFd held(::open(win::MapPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    ::unlink(win::MapPath(path).c_str());
    if (held.Get() < 0) return E_FAIL;
    std::vector<BYTE> piece(kPiece);
    for (;;) {
        const ssize_t got = ::read(held.Get(), piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return E_FAIL;
        if (got == 0) break;
        // The caller is asked for exactly as many bytes as arrived, so short reads do not shift
        // the comparison. A mismatch is a valid answer: S_OK with *same still false.
        if (!caller.Next(piece.data(), static_cast<size_t>(got))) return S_OK;
    }
    *same = caller.AtEnd();
    return S_OK;
}

}  // namespace

HRESULT FindCarriedData(IQVTFileMgmt* files, QVT_HANDLE datum, CarriedData* found) {
    Owned innermost(files);
    DWORD kind = 0;
    DWORD size = 0;
    const HRESULT hr = InnermostValue(files, datum, &innermost, &kind, &size);
    if (FAILED(hr)) return hr;
    switch (kind) {
        case 0:
            *found = CarriedData::None;
            break;
        case QVTDATUM_VALUE_BYTES:
        case QVTDATUM_VALUE_BYTES_FILE:
            *found = CarriedData::Plain;
            break;
        case QVTDATUM_VALUE_ENCRYPTED:
        case QVTDATUM_VALUE_ENCRYPTED_FILE:
            *found = CarriedData::Encrypted;
            break;
        default:
            *found = CarriedData::Other;
            break;
    }
    return S_OK;
}

HRESULT CarriesOtherData(IQVTFileMgmt* files, QVT_HANDLE datum, std::span<const BYTE> value,
                         const char* valueFile, bool* other) {
    *other = false;
    Owned innermost(files);
    DWORD kind = 0;
    DWORD size = 0;
    HRESULT hr = InnermostValue(files, datum, &innermost, &kind, &size);
    // With no data of its own the datum cannot disagree with the caller, so `other` stays false
    // and the caller's file is not even opened.
    if (FAILED(hr) || kind == 0) return hr;
    if (kind != QVTDATUM_VALUE_BYTES) {
        *other = true;
        return S_OK;
    }
    CallerData caller(value, valueFile);
    if (!caller.Opened()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    bool same = false;
    // `innermost` stays 0 when nothing is nested; the datum passed in is then the one to compare.
    hr = SameData(files, innermost.Get() != 0 ? innermost.Get() : datum, size, caller, &same);
    if (FAILED(hr)) return hr;
    *other = !same;
    return S_OK;
}

HRESULT HoldsSignature(IQVTFileMgmt* files, QVT_HANDLE datum, bool* holds) {
    *holds = false;
    return ForEachLevel(files, datum, [&](QVT_HANDLE level) -> HRESULT {
        Owned list(files);
        for (;;) {
            QVT_HANDLE next = 0;
            // The last argument 0 leaves the previous list's handle to `list`, which releases it
            // once the next one is stored.
            HRESULT hr = files->EnumerateQVTObjects(level, QVTDATUM_OPLISTS, list.Get(), &next, 0);
            if (hr == QVT_E_VALUE_NOT_SET) return S_OK;  // no lists: a level under it may hold
            if (FAILED(hr)) return hr;
            if (next == 0) return S_OK;
            list.Reset(next);
            Owned operation(files);
            for (;;) {
                QVT_HANDLE following = 0;
                hr = files->EnumerateQVTObjects(list.Get(), QVTOPLIST_OPERATIONS, operation.Get(),
                                                &following, 0);
                if (FAILED(hr) || following == 0) break;
                operation.Reset(following);
                Bytes token(files);
                DWORD type = QVTOP_VALUE;
                if (SUCCEEDED(token.Read(operation.Get(), &type)) &&
                    (type == QVTOPLIST_OP_SIGNATURE || type == QVTOPLIST_OP_SIGNATURE_RECORD)) {
                    *holds = true;
                    // Ends the walk over the levels too, through ForEachLevel, and still reaches
                    // the caller as S_OK.
                    return S_FALSE;
                }
            }
        }
    });
}

// The handle stored in *datum passes to the caller, who must release it. A file without data, or
// data without a datum, gives S_OK and 0, so the handle needs checking as well as the result.
HRESULT FirstDatum(IQVTFileMgmt* files, QVT_HANDLE file, QVT_HANDLE* datum) {
    *datum = 0;
    Bytes cell(files);
    DWORD type = QVTFILE_DATA;
    HRESULT hr = cell.Read(file, &type);
    if (hr == QVT_E_VALUE_NOT_SET) return S_OK;
    if (FAILED(hr)) return hr;
    QVT_HANDLE data = 0;
    if (cell.Size() != sizeof data) return E_UNEXPECTED;
    std::memcpy(&data, cell.Data(), sizeof data);
    const Owned owned(files, data);
    hr = files->EnumerateQVTObjects(owned.Get(), QVTDATA_DATUM, 0, datum, 0);
    return hr == QVT_E_VALUE_NOT_SET ? S_OK : hr;
}

}  // namespace qvt::qvtff
