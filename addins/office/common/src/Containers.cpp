/*
 * Reads signature containers through the IQVTFileMgmt COM object, for two questions. One path
 * decodes a file and judges the datum found in it; the other takes the bytes of a document's
 * signature stream, decodes them in memory and copies out the policy. Both hold raw handles that
 * the same manager must release, so each releases them before it turns the result into an answer.
 */
#include "office/Containers.h"

#include <optional>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "qvtff/DatumData.h"
#include "qvtff/QVTFF.h"
#include "storage/storage.h"
#include "win/strings.h"

namespace qvt::office {
namespace {

constexpr char16_t kSignatureStream[] = u"Quenda-30";
// A signature stream larger than this is no container of the add-ins'.
constexpr ULONGLONG kLargestStream = ULONGLONG{1} << 31;

// The whole stream's bytes.
HRESULT ReadAll(IStream* stream, std::vector<BYTE>* bytes) {
    // STATFLAG_NONAME keeps Stat from allocating a name, which would have to be freed here. The
    // size check comes before the resize and the cast to ULONG: a stream of exactly 2^31 bytes
    // still passes and fits 32 bits.
    STATSTG stat{};
    if (HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) return hr;
    if (stat.cbSize.QuadPart > kLargestStream) return STG_E_DOCFILECORRUPT;
    bytes->resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (HRESULT hr = stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
        FAILED(hr)) {
        return hr;
    }
    // A stream may deliver fewer bytes than asked and still succeed, so the count is compared; a
    // partial container never reaches the decoder.
    return read == bytes->size() ? S_OK : STG_E_READFAULT;
}

}  // namespace

std::optional<std::string> SignatureContainerProblem(const std::string& file) {
    const char* const notOne = "is not a container of signatures";
    com::ComPtr<IQVTFileMgmt> files;
    if (FAILED(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                                files.OutVoid()))) {
        return notOne;
    }
    QVT_HANDLE decoded = 0;
    if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, file.c_str(), nullptr, 0, &decoded))) {
        return notOne;
    }
    // These defaults stand when no datum is found: the handle stays 0, both checks are skipped,
    // and the answer becomes "holds no signature".
    QVT_HANDLE datum = 0;
    qvtff::CarriedData carried = qvtff::CarriedData::None;
    bool holds = false;
    HRESULT hr = qvtff::FirstDatum(files.get(), decoded, &datum);
    if (SUCCEEDED(hr) && datum != 0) hr = qvtff::FindCarriedData(files.get(), datum, &carried);
    if (SUCCEEDED(hr) && datum != 0) hr = qvtff::HoldsSignature(files.get(), datum, &holds);
    // Release comes before the checks of hr and carried, so that each return below leaves no
    // handle open.
    if (datum != 0) files->ReleaseQVTObject(datum);
    files->ReleaseQVTObject(decoded);
    if (FAILED(hr)) return notOne;
    switch (carried) {
        case qvtff::CarriedData::Encrypted:
            return "is an encrypted container, not a container of a document's signatures";
        case qvtff::CarriedData::Plain:
        case qvtff::CarriedData::Other:
            return "carries data of its own: its signatures sign that data, not a document";
        case qvtff::CarriedData::None:
            break;
    }
    if (!holds) return "holds no signature";
    return std::nullopt;
}

HRESULT DocumentPolicy(const std::string& document, std::string* policy) {
    policy->clear();
    com::ComPtr<IStorage> root;
    const std::u16string path = win::Utf8ToUtf16(document);
    if (FAILED(
            StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0, &root))) {
        return S_OK;  // no compound file: no policy of its own
    }
    com::ComPtr<IStream> stream;
    // OLE opens a stream inside a storage only with STGM_SHARE_EXCLUSIVE; another sharing mode
    // would fail here and look like a document without signatures.
    if (FAILED(root->OpenStream(kSignatureStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                &stream))) {
        return S_OK;
    }
    std::vector<BYTE> bytes;
    if (HRESULT hr = ReadAll(stream.get(), &bytes); FAILED(hr)) return hr;
    com::ComPtr<IQVTFileMgmt> files;
    HRESULT hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQVTFileMgmt, files.OutVoid());
    if (FAILED(hr)) return hr;
    QVT_HANDLE file = 0;
    hr = files->DecodeQVTObject(QVTOBJ_FILE, nullptr, bytes.data(),
                                static_cast<DWORD>(bytes.size()), &file);
    if (FAILED(hr)) return hr;
    DWORD type = QVTFILE_POLICY;
    BYTE* data = nullptr;
    DWORD size = 0;
    hr = files->GetQVTObjectValues(file, &type, &data, &size);
    // The bytes are copied with their length, since DER may contain zeros, and before QVTFree
    // gives up the buffer.
    if (SUCCEEDED(hr) && data != nullptr) policy->assign(reinterpret_cast<const char*>(data), size);
    if (data != nullptr) files->QVTFree(data);
    files->ReleaseQVTObject(file);
    // A container without a policy is an ordinary case: QVT_E_VALUE_NOT_SET becomes S_OK and the
    // policy stays empty from the clear at the start.
    return hr == QVT_E_VALUE_NOT_SET ? S_OK : hr;
}

}  // namespace qvt::office
