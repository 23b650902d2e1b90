// Conversions and whole-file reading and writing of the engine.
#include "engine/Conversions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "win/files.h"

namespace qvt::engine {
namespace {

// A heap copy of size bytes (null for none); false when it cannot be allocated.
bool HeapCopy(const void* data, size_t size, BYTE** copy) {
    *copy = nullptr;
    // Zero bytes succeed with a null copy, so callers must judge failure by the return value and
    // not by the pointer.
    if (size == 0) return true;
    *copy = static_cast<BYTE*>(std::malloc(size));
    if (*copy == nullptr) return false;
    std::memcpy(*copy, data, size);
    return true;
}

// The file open for reading and its status; an empty owner, with the thread's last error set,
// when it cannot be opened (0x80070002) or is not a regular file (0x8007000D). Opened without
// waiting: a FIFO is refused instead of hanging the caller.
win::UniqueFd OpenRegularFile(const char* fileName, struct stat* status) {
    win::UniqueFd file(::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Whatever stops the open, a missing permission as much as a missing file, is reported with
    // the one code.
    if (!file || ::fstat(file.Get(), status) != 0) {
        SetLastErrorAsHresult(ERROR_FILE_NOT_FOUND);
        return {};
    }
    if (!S_ISREG(status->st_mode)) {
        SetLastErrorAsHresult(ERROR_INVALID_DATA);
        return {};
    }
    return file;
}

}  // namespace

// The file is opened and closed again within the return statement, so the answer describes that
// moment only; when it is false, the thread's last error says why.
bool IsReadableFile(const char* fileName) {
    if (fileName == nullptr) return SetLastErrorAsHresult(ERROR_INVALID_PARAMETER);
    struct stat status {};
    return static_cast<bool>(OpenRegularFile(fileName, &status));
}

// Returns false so that callers can report and leave in one statement. A plain error code is
// positive as a LONG and is wrapped: 2 becomes 0x80070002. Zero, or a code with the top bit set
// such as an existing HRESULT, is stored unchanged.
bool SetLastErrorAsHresult(DWORD code) {
    const auto value = static_cast<LONG>(code);
    SetLastError(value > 0 ? static_cast<DWORD>(HRESULT_FROM_WIN32(code)) : code);
    return false;
}

// On success the caller owns the buffer and gives it back with free. An empty file also succeeds,
// with a null buffer and length 0. Once the arguments are accepted, every failure leaves both
// outputs zeroed.
bool ReadBlobFromFile(const char* fileName, BYTE** buffer, DWORD* length) {
    if (fileName == nullptr || buffer == nullptr || length == nullptr) {
        return SetLastErrorAsHresult(ERROR_INVALID_PARAMETER);
    }
    *buffer = nullptr;
    *length = 0;
    // The size is taken from the open file itself, so a file swapped between the two steps
    // cannot hand out a buffer of another file's size.
    struct stat status {};
    const win::UniqueFd file = OpenRegularFile(fileName, &status);
    if (!file) return false;
    // The length is handed out as a DWORD, so 4294967295 bytes is the largest size that passes
    // this check.
    if (static_cast<unsigned long long>(status.st_size) > std::numeric_limits<DWORD>::max()) {
        return SetLastErrorAsHresult(ERROR_NOT_ENOUGH_MEMORY);
    }
    const auto size = static_cast<size_t>(status.st_size);
    // Leaves before malloc, which may answer a request for zero bytes with null and would then
    // look like a failed allocation.
    if (size == 0) return true;
    BYTE* bytes = static_cast<BYTE*>(std::malloc(size));
    if (bytes == nullptr) return SetLastErrorAsHresult(ERROR_NOT_ENOUGH_MEMORY);
    size_t done = 0;
    // read may deliver less than asked for, so each round continues at the offset reached; an
    // interrupted call is repeated.
    while (done < size) {
        const ssize_t got = ::read(file.Get(), bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    // The file shrank or a read failed: the part read so far is dropped, never handed out. A file
    // that grew meanwhile is cut at the size measured above.
    if (done < size) {
        std::free(bytes);
        return SetLastErrorAsHresult(ERROR_INVALID_DATA);
    }
    *buffer = bytes;
    *length = static_cast<DWORD>(size);
    return true;
}

bool WriteBlobToFile(const char* fileName, const BYTE* buffer, DWORD length, BOOL overwrite) {
    if (fileName == nullptr || (buffer == nullptr && length != 0)) {
        return SetLastErrorAsHresult(ERROR_INVALID_PARAMETER);
    }
    struct stat existing {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as an
    // existing file.
    if (!overwrite && ::lstat(fileName, &existing) == 0) {
        return SetLastErrorAsHresult(ERROR_FILE_EXISTS);
    }
    win::FileReplacement file;
    if (file.Begin(fileName, win::DocumentFileMode()) != ERROR_SUCCESS) {
        return SetLastErrorAsHresult(ERROR_FILE_NOT_FOUND);
    }
    // Commit runs only when the write succeeded, so an incomplete replacement is not committed.
    if (file.Write(buffer, length) != ERROR_SUCCESS || file.Commit() != ERROR_SUCCESS) {
        return SetLastErrorAsHresult(ERROR_INVALID_DATA);
    }
    return true;
}

// The copy is raw bytes from malloc, without conversion or added terminator; an empty string gives
// a null buffer and length 0.
bool BSTRToBlob(BSTR bstr, BYTE** buffer, DWORD* length) {
    if (bstr == nullptr || buffer == nullptr || length == nullptr) {
        return SetLastErrorAsHresult(ERROR_INVALID_PARAMETER);
    }
    const UINT size = SysStringByteLen(bstr);
    if (!HeapCopy(bstr, size, buffer)) return SetLastErrorAsHresult(ERROR_NOT_ENOUGH_MEMORY);
    *length = size;
    return true;
}

// *bstr must be null or a valid string on entry, because it is freed when replaced.
bool BytesToBSTR(BSTR* bstr, const BYTE* bytes, DWORD length) {
    if (bstr == nullptr || (bytes == nullptr && length != 0)) {
        return SetLastErrorAsHresult(ERROR_INVALID_PARAMETER);
    }
    const BSTR fresh = com::AllocBstrFromBytes(bytes, length);
    if (fresh == nullptr) return SetLastErrorAsHresult(ERROR_NOT_ENOUGH_MEMORY);
    // The old string goes only once the new one exists: a failed allocation leaves *bstr as it
    // was, and `bytes` may point into the old string.
    SysFreeString(*bstr);
    *bstr = fresh;
    return true;
}

BSTR DataBlobToBSTR(const ZUL_DATA_BLOB* blob) {
    if (blob == nullptr || blob->pbData == nullptr) return nullptr;
    return com::AllocBstrFromBytes(blob->pbData, blob->cbData);
}

// Without `copy` the blob borrows the string's own memory: it is valid only while the string lives
// and must not be freed. With `copy` the bytes come from malloc and belong to the caller.
void BSTRToDataBlob(BSTR bstr, ZUL_DATA_BLOB* blob, bool copy) {
    if (blob == nullptr) return;
    *blob = ZUL_DATA_BLOB{};
    if (bstr == nullptr) return;
    const UINT size = SysStringByteLen(bstr);
    if (!copy) {
        blob->cbData = size;
        blob->pbData = reinterpret_cast<BYTE*>(bstr);
        return;
    }
    BYTE* bytes = nullptr;
    // A failed allocation leaves the blob empty, the same result as for a null string.
    if (!HeapCopy(bstr, size, &bytes)) return;
    blob->cbData = size;
    blob->pbData = bytes;
}

BSTR AnsiToBSTR(const char* text) {
    return text == nullptr ? nullptr : com::AllocBstrFromUtf8(text);
}

char* BSTRToAnsi(BSTR bstr) {
    if (bstr == nullptr) return nullptr;
    const std::string text = com::BstrToUtf8(bstr);
    // One byte more than the text for its terminating zero; the caller releases the result with
    // free.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Copies by byte length, so zero bytes and odd lengths survive; the cast only suits the signature
// and converts nothing.
BSTR DupByteBSTR(BSTR bstr) {
    if (bstr == nullptr) return nullptr;
    return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstr), SysStringByteLen(bstr));
}

HRESULT BstrListToSafeArray(const BSTR* list, LONG count, VARIANT* out) {
    if (out == nullptr || count < 0 || (list == nullptr && count != 0)) return E_INVALIDARG;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
    if (array == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    // `out` receives the array before it is filled, so after a failed element the caller still
    // holds the array and clears it through `out`. Whatever `out` held before is overwritten
    // without being cleared.
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = array;
    for (LONG i = 0; i < count; ++i) {
        // The array stores a copy of each string.
        if (const HRESULT hr = SafeArrayPutElement(array, &i, list[i]); FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace qvt::engine
