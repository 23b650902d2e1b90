// Reading signature-image files (ESGFile.h).
#include "esig/ESGFile.h"

#include <strings.h>

#include <cstring>

#include <vector>

#include "esig/ESigCodes.h"
#include "log/DirectLog.h"
#include "mscapi/Base64.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::esig {
namespace {

// Walks a container from the file object to its data part and first datum, and hands the datum's
// value out as a BSTR. The public function supplies the bytes, reading the named file only when no
// blob is given, and ReadDatum does the walk. Between the two, S_FALSE means an unsupported datum
// whose text is already set, while real failures all get the text below. The owner classes release
// handles and buffers on every return path.
constexpr char kEncryptedText[] = "Error extracting data from ESG file. File may be encrypted.";
// A signature-image file is a few kilobytes; anything past this is not one.
constexpr size_t kMaxFileSize = size_t{64} << 20;

// A handle of the container object, released when it goes.
class ObjectOwner {
public:
    // The container object is only borrowed and must outlive the owner, whose destructor calls it.
    explicit ObjectOwner(IQVTFileMgmt* files) : files_(files) {}
    ~ObjectOwner() {
        if (handle_ != 0) files_->ReleaseQVTObject(handle_);
    }
    ObjectOwner(const ObjectOwner&) = delete;
    ObjectOwner& operator=(const ObjectOwner&) = delete;
    // For use as an output argument, once per owner: a second value stored through it would
    // replace the first handle without releasing it.
    QVT_HANDLE* Put() { return &handle_; }
    QVT_HANDLE Get() const { return handle_; }

private:
    IQVTFileMgmt* files_;
    QVT_HANDLE handle_ = 0;
};

// A buffer of the container object, freed when it goes.
class BufferOwner {
public:
    explicit BufferOwner(IQVTFileMgmt* files) : files_(files) {}
    ~BufferOwner() {
        if (data_ != nullptr) files_->QVTFree(data_);
    }
    BufferOwner(const BufferOwner&) = delete;
    BufferOwner& operator=(const BufferOwner&) = delete;
    BYTE** Put() { return &data_; }
    const BYTE* Get() const { return data_; }

private:
    IQVTFileMgmt* files_;
    BYTE* data_ = nullptr;
};

// The datum's value (steps through the container: file, data part, first datum).
HRESULT ReadDatum(IQVTFileMgmt* files, std::span<const BYTE> bytes, BSTR* contents, LONG outputForm,
                  std::string* errorText) {
    ObjectOwner file(files);
    HRESULT hr = files->DecodeQVTObject(QVTOBJ_FILE, nullptr, const_cast<BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size()), file.Put());
    if (FAILED(hr)) return ESIG_E_ESG_DECODE;

    // The type is an in-out argument: it names the value wanted and can come back changed, as the
    // later check for QVTDATUM_VALUE_BYTES shows. It is therefore set anew before each call.
    DWORD type = QVTFILE_DATA;
    BufferOwner dataHandle(files);
    DWORD size = 0;
    hr = files->GetQVTObjectValues(file.Get(), &type, dataHandle.Put(), &size);
    if (FAILED(hr)) return hr;
    // This value is itself a handle, delivered in a buffer, so the buffer must be at least as
    // large as one.
    if (dataHandle.Get() == nullptr || size < sizeof(QVT_HANDLE)) return QVT_E_VALUE_NOT_SET;
    QVT_HANDLE data = 0;
    std::memcpy(&data, dataHandle.Get(), sizeof data);
    // Two things need releasing here: the buffer, by dataHandle, and the object whose handle was
    // copied out of it, by this owner.
    ObjectOwner dataOwner(files);
    *dataOwner.Put() = data;
    ObjectOwner datum(files);
    hr = files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, datum.Put(), 0);
    if (FAILED(hr)) return hr;

    type = QVTDATUM_TYPE;
    BufferOwner datumType(files);
    DWORD typeSize = 0;
    hr = files->GetQVTObjectValues(datum.Get(), &type, datumType.Put(), &typeSize);
    if (FAILED(hr)) return hr;
    type = QVTDATUM_VALUE;
    BufferOwner value(files);
    DWORD valueSize = 0;
    hr = files->GetQVTObjectValues(datum.Get(), &type, value.Put(), &valueSize);
    if (FAILED(hr)) return hr;
    if (type != QVTDATUM_VALUE_BYTES) {
        *errorText = "Unsupported Data Type";
        return S_FALSE;
    }
    const std::string typeText(reinterpret_cast<const char*>(datumType.Get()),
                               datumType.Get() != nullptr ? typeSize : 0);
    // Cuts the type at its first null, so a stored terminator does not spoil the comparison: the
    // five bytes of ".BMP" and its null compare equal to ".bmp". A missing type becomes an empty
    // name and is refused.
    const std::string name = typeText.substr(0, typeText.find('\0'));
    if (strcasecmp(name.c_str(), ".bmp") != 0 && strcasecmp(name.c_str(), ".lin") != 0) {
        *errorText = "This format is not supported";
        return S_FALSE;
    }
    BSTR made = nullptr;
    if (outputForm == kOutputBase64) {
        const std::string text = mscapi::Base64EncodeToString(value.Get(), valueSize);
        // Empty text is an error only when there were bytes to encode; an empty value rightly
        // gives empty text.
        if (text.empty() && valueSize != 0) return ESIG_E_NO_MEMORY;
        made = com::AllocBstrFromUtf8(text);
    } else {
        made = com::AllocBstrFromBytes(value.Get(), valueSize);
    }
    if (made == nullptr) return ESIG_E_NO_MEMORY;
    *contents = made;
    return S_OK;
}

}  // namespace

HRESULT GetContentsFromElecSignatureFile(IQVTFileMgmt* files, std::span<const BYTE> blob,
                                         const std::string& fileName, BSTR* contents,
                                         LONG outputForm, std::string* errorText) {
    if (files == nullptr || contents == nullptr || errorText == nullptr) return E_POINTER;
    std::vector<uint8_t> read;
    if (blob.empty()) {
        if (fileName.empty()) return ESIG_E_INVALID_INPUT;
        const DWORD error = win::ReadRegularFile(win::MapPath(fileName), kMaxFileSize, read);
        if (error != ERROR_SUCCESS) {
            // Read errors are reduced to three results: lack of memory keeps its own code, a
            // missing path or denied access counts as file not found, and everything else becomes
            // ERROR_INVALID_DATA, 0x8007000D.
            return error == ERROR_NOT_ENOUGH_MEMORY ? HRESULT_FROM_WIN32(error)
                   : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                           error == ERROR_ACCESS_DENIED
                       ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                       : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        // From here on blob is a view of read, which lives until the function returns.
        blob = read;
    }
    const HRESULT hr = ReadDatum(files, blob, contents, outputForm, errorText);
    // Needs its own test, since FAILED(S_FALSE) is false. Returning here also keeps the specific
    // text ReadDatum has set from being replaced by the general one.
    if (hr == S_FALSE) return ESIG_E_UNSUPPORTED;
    if (FAILED(hr)) {
        *errorText = kEncryptedText;
        QVT_DIRECT_ERROR("KQESIGNCTL",
                         "failed GetContentsFromFiSignatureFile()  with error code : %x",
                         static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace qvt::esig
