// ExtractDatumToFile: replaces a container file, or writes another file, with the innermost
// data the container carries (zulbpsui/Stores.h).
#include <cstring>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "qvtff/QVTFF.h"
#include "win/files.h"
#include "win/paths.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;
// Data objects nest; a file deeper than this is not followed to its end.
constexpr int kMaxNesting = 64;

// The handles of one extraction, released together at its end, the innermost first.
class HeldHandles {
public:
    explicit HeldHandles(IQVTFileMgmt* files) : files_(files) {}
    ~HeldHandles() {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
            files_->ReleaseQVTObject(*it);
        }
    }
    HeldHandles(const HeldHandles&) = delete;
    HeldHandles& operator=(const HeldHandles&) = delete;
    QVT_HANDLE Hold(QVT_HANDLE handle) {
        if (handle != 0) handles_.push_back(handle);
        return handle;
    }

private:
    IQVTFileMgmt* files_;
    std::vector<QVT_HANDLE> handles_;
};

// A value of the container object, given back to it.
class Value {
public:
    explicit Value(IQVTFileMgmt* files) : files_(files) {}
    ~Value() { Reset(); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    HRESULT Read(QVT_HANDLE object, DWORD valueType) {
        Reset();
        type = valueType;
        return files_->GetQVTObjectValues(object, &type, &data, &size);
    }
    QVT_HANDLE AsHandle() const {
        QVT_HANDLE handle = 0;
        if (data != nullptr && size >= sizeof handle) std::memcpy(&handle, data, sizeof handle);
        return handle;
    }
    void Reset() {
        if (data != nullptr) files_->QVTFree(data);
        data = nullptr;
        size = 0;
    }
    BYTE* data = nullptr;
    DWORD size = 0;
    DWORD type = 0;

private:
    IQVTFileMgmt* files_;
};

// Replaces `target` by the bytes of the datum, which the container object writes straight
// into the replacement's new file (its file form, into a file the caller names), never
// whole in memory and never through a copy of its own. ERROR_SUCCESS or a Win32 error
// (`failure` holds the container object's answer when it refused); on failure `target` is
// untouched. A working file's (the data a verification hands out, beside its container) is
// scratch, as the private temporary folder's: its caller moves it into place or removes it.
DWORD ReplaceFromDatum(IQVTFileMgmt* files, QVT_HANDLE datum, const std::string& target,
                       HRESULT* failure) {
    win::FileReplacement out;
    const DWORD begun =
        out.Begin(target, win::DocumentFileMode(),
                  win::WorkingFile::UserFileOf(target) != target ? win::Durability::Scratch
                                                                 : win::Durability::Durable);
    if (begun != ERROR_SUCCESS) return begun;
    std::string name = out.NewFile();
    auto* named = reinterpret_cast<BYTE*>(name.data());
    DWORD type = QVTDATUM_VALUE_FILE;
    DWORD size = 0;
    *failure = files->GetQVTObjectValues(datum, &type, &named, &size);
    if (FAILED(*failure)) return ERROR_WRITE_FAULT;  // the replacement is abandoned
    return out.Commit();
}

}  // namespace

namespace {

// The innermost datum of the container file, whose value is bytes: the container's data,
// then each nested data object's first datum. QVT_E_VALUE_NOT_SET when a datum on the way
// holds no value (the signed data lies outside the container).
HRESULT InnermostDatum(IQVTFileMgmt* files, HeldHandles& held, const std::string& file,
                       QVT_HANDLE* innermost) {
    QVT_HANDLE container = 0;
    HRESULT hr = files->DecodeQVTObject(QVTOBJ_FILE, file.c_str(), nullptr, 0, &container);
    held.Hold(container);
    if (FAILED(hr)) return hr;
    QVT_HANDLE parent = 0;
    {
        Value data(files);
        hr = data.Read(container, QVTFILE_DATA);
        if (FAILED(hr)) return hr;
        parent = held.Hold(data.AsHandle());
    }
    for (int depth = 0; depth < kMaxNesting; ++depth) {
        QVT_HANDLE datum = 0;
        hr = files->EnumerateQVTObjects(parent, QVTDATA_DATUM, 0, &datum, 0);
        held.Hold(datum);
        if (FAILED(hr)) return hr;
        if (datum == 0) {
            QVT_LOG_ERROR(kLogTag, "The container's data holds no datum");
            return PSUI_E_DECODING;
        }
        // The kind first: bytes are taken in their file form, never whole in memory.
        DWORD kind = QVTDATUM_VALUE;
        DWORD unused = 0;
        hr = files->GetQVTObjectValues(datum, &kind, nullptr, &unused);
        if (FAILED(hr)) return hr;
        if (kind == QVTDATUM_VALUE_DATA) {
            Value value(files);
            hr = value.Read(datum, QVTDATUM_VALUE);
            if (FAILED(hr)) return hr;
            parent = held.Hold(value.AsHandle());
            continue;
        }
        if (kind != QVTDATUM_VALUE_BYTES) {
            QVT_LOG_ERROR(kLogTag, "The container's datum holds neither data nor bytes");
            return PSUI_E_DECODING;
        }
        *innermost = datum;
        return S_OK;
    }
    QVT_LOG_ERROR(kLogTag, "The container's data nests too deep");
    return PSUI_E_DECODING;
}

}  // namespace

HRESULT ExtractDatumToFile(const std::string& file) { return ExtractDatumToFile(file, file); }

HRESULT ExtractDatumToFile(const std::string& file, const std::string& target) {
    com::ComPtr<IQVTFileMgmt> files;
    if (FAILED(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                                files.OutVoid()))) {
        return PSUI_E_NOT_REGISTERED;
    }
    HeldHandles held(files.get());
    QVT_HANDLE datum = 0;
    if (const HRESULT found = InnermostDatum(files.get(), held, file, &datum); FAILED(found)) {
        return found;
    }
    // The target (the container itself, often) is replaced by the content at once: the old
    // file stays whole until the new one is complete.
    const std::string mapped = win::MapPath(target);
    HRESULT refused = S_OK;
    const DWORD written = mapped.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                         : ReplaceFromDatum(files.get(), datum, mapped, &refused);
    if (FAILED(refused)) return refused;
    if (written != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The extracted data cannot be written to %s: %u", target.c_str(),
                      static_cast<unsigned>(written));
        return HRESULT_FROM_WIN32(written);
    }
    return S_OK;
}

bool HoldsItsData(const std::string& file) {
    com::ComPtr<IQVTFileMgmt> files;
    if (FAILED(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                                files.OutVoid()))) {
        return true;
    }
    HeldHandles held(files.get());
    QVT_HANDLE datum = 0;
    return InnermostDatum(files.get(), held, file, &datum) != QVT_E_VALUE_NOT_SET;
}

}  // namespace qvt::psui
