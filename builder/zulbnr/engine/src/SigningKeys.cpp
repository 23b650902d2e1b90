// Signing keys, live signatures, signature images and temporary credentials (SigningKeys.h).
#include "engine/SigningKeys.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "engine/ContainerOwners.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "engine/Conversions.h"
#include "engine/SignatureData.h"
#include "esig/IKqESig.h"
#include "log/QvtLog.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/scope_exit.h"

namespace qvt::engine {
namespace {

// ListExpiredCerts opens this path under HKEY_CURRENT_USER.
constexpr char kCompanyProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kCreateLiveSignatureLabel[] = "Create Live Signature";
// TellImageFailure appends the facade's error text after the line break, or shows this line alone
// when there is no such text.
constexpr char kSignatureImageFileText[] = "Signature image file :\n";
constexpr char kMessageCaption[] = "Quenda";
// The kind of a credential of the user's own that DeleteCredential takes.
constexpr LONG kOwnCredentialType = static_cast<LONG>(0x80000001);

// Whether the user lists keys whose certificate has expired (HKEY_CURRENT_USER only).
bool ListExpiredCerts() {
    win::RegKey key;
    // A missing key and a missing value both read as false, so expired keys stay hidden until the
    // user's own setting is a non-zero number.
    if (key.Open(HKEY_CURRENT_USER, kCompanyProductKey, KEY_READ) != ERROR_SUCCESS) return false;
    return key.ReadDword("ListExpiredCerts").ValueOr(0) != 0;
}

// Compares without regard to case, unlike the provider name test in MeetsCriteria. A null name is
// not the stand-alone provider.
bool IsStandAlone(const char* provName) {
    return provName != nullptr && strcasecmp(provName, kStandAloneProvider) == 0;
}

// A std::string cannot be built from a null pointer, and the facade's text fields may be null, so
// null becomes the empty string here.
std::string TextOr(const char* text) { return text != nullptr ? text : ""; }

// Copies each text and the certificate bytes out of the facade's record, so the key stays valid
// after the FacadeList that holds the record has given it back.
zulbnr::CKey KeyOf(const _KEYINFO& info) {
    zulbnr::CKey key;
    key.provType = static_cast<DWORD>(info.cspType);
    key.provName = TextOr(info.cspName);
    key.container = TextOr(info.keyContainer);
    key.keySpec = info.dwKeyUsage;
    key.keyName = TextOr(info.keyName);
    // Without certificate data the key's certificate stays an empty vector; the key itself is
    // still returned.
    if (info.keyCert != nullptr && info.keyCert->pbData != nullptr) {
        key.certificate.assign(info.keyCert->pbData, info.keyCert->pbData + info.keyCert->cbData);
    }
    key.certDisplayText = TextOr(info.keyCertInfo);
    key.distinguishedName = TextOr(info.keyDNName);
    key.expired = info.lKeyExpired != 0 ? 1 : 0;
    return key;
}

// Whether a key meets the criteria whose bit is set in either word, in the order of the
// bits; names are compared with case.
bool MeetsCriteria(const zulbnr::CKey& key, const KeyCriteria& criteria) {
    // A bit in either word switches its test on, so fixedFlags 1 with presetFlags 4 gives 5 and
    // both tests apply. With both words zero no test runs and any key passes.
    const DWORD set = criteria.fixedFlags | criteria.presetFlags;
    if ((set & kCriterionProvType) != 0 && key.provType != criteria.provType) return false;
    if ((set & kCriterionProvName) != 0 && key.provName != criteria.provName) return false;
    if ((set & kCriterionContainer) != 0 && key.container != criteria.container) return false;
    if ((set & kCriterionKeySpec) != 0 && key.keySpec != criteria.keySpec) return false;
    return true;
}

// Framework 3 takes stand-alone keys whatever the criteria say, plus other keys that meet them.
// Framework 2 goes by the criteria alone, so a stand-alone key must meet them too. Any other value
// takes stand-alone keys only and ignores the criteria.
bool Accepts(const zulbnr::CKey& key, const KeyCriteria& criteria) {
    const bool token = IsStandAlone(key.provName.c_str());
    switch (criteria.framework) {
        case 3:
            return token || MeetsCriteria(key, criteria);
        case 2:
            return MeetsCriteria(key, criteria);
        default:
            return token;
    }
}

// A list a facade handed out, given back to it when it goes.
template <class List>
class FacadeList {
public:
    // Keeps a reference to the facade, which must therefore outlive this object. The type must
    // match List, because it is what tells VqSignFree how to free the structure.
    FacadeList(facades::CUnionSign& sign, eDataType type) : sign_(sign), type_(type) {}
    // Runs on early returns as well, even when the enumeration failed; list_ starts zeroed, so the
    // facade then gets an empty list unless the call wrote to it.
    ~FacadeList() { sign_.VqSignFree(type_, reinterpret_cast<LPSTR>(&list_)); }
    // A copy would hand the same list back twice.
    FacadeList(const FacadeList&) = delete;
    FacadeList& operator=(const FacadeList&) = delete;
    List* operator->() { return &list_; }
    List* Get() { return &list_; }

private:
    facades::CUnionSign& sign_;
    eDataType type_;
    List list_{};
};

// A datum's type text (".bmp", ".lin"), empty when it has none.
HRESULT DatumType(IQVTFileMgmt* files, QVT_HANDLE datum, std::string* type) {
    ObjectBytes text(files);
    DWORD valueType = QVTDATUM_TYPE;
    const HRESULT hr = text.Read(datum, &valueType);
    type->clear();
    // A datum without a type is not an error: the caller gets success and an empty text, which
    // DecryptDatumValue uses as the sign to look inside the encrypted datum.
    if (hr == QVT_E_VALUE_NOT_SET) return S_OK;
    if (SUCCEEDED(hr)) {
        const auto bytes = text.Bytes();
        // The text ends at the first zero byte, so the five bytes of ".bmp" and its terminator
        // give four characters. Without a terminator all the bytes are taken.
        type->assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), BYTE{0}));
    }
    return hr;
}

// The value of a decoded datum (type 0x503): its kind and bytes.
HRESULT DatumValue(IQVTFileMgmt* files, QVT_HANDLE datum, DWORD* kind, std::vector<BYTE>* value) {
    ObjectBytes bytes(files);
    *kind = QVTDATUM_VALUE;
    // The kind goes in as the value asked for and comes back as the kind actually stored, which
    // ReadImageDatum uses to tell plain bytes from encrypted ones.
    const HRESULT hr = bytes.Read(datum, kind);
    if (SUCCEEDED(hr)) value->assign(bytes.Bytes().begin(), bytes.Bytes().end());
    return hr;
}

// Decrypts an encrypted datum's value for the user and answers the value of the datum it
// holds.
HRESULT DecryptDatumValue(IQVTFileMgmt* files, QVT_HANDLE datum, std::vector<BYTE> encrypted,
                          std::string* type, std::vector<BYTE>* value) {
    Handle opList(files);
    HRESULT hr = files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, opList.Out(), 0);
    std::vector<BYTE> recipients;
    // The recipient information comes from the datum's first operation list. It is empty, with
    // success, when that list holds only the older kind of operation.
    if (SUCCEEDED(hr)) hr = GetContentsFromFiSignatureFile(files, opList.Get(), &recipients);
    if (FAILED(hr)) return hr;

    // The decryption runs in the caller's apartment, initialised here when it was not.
    const bool initialised = SUCCEEDED(CoInitialize(nullptr));
    // Undoes only a CoInitialize that succeeded; a failed one must not be balanced. Being declared
    // before the decrypt facade, it runs after that facade is destroyed, so COM is still up while
    // its objects go.
    const auto uninitialise = win::ScopeExit([&] {
        if (initialised) CoUninitialize();
    });
    facades::CUnionDecrypt decrypt;
    hr = decrypt.CreateInstances();
    if (FAILED(hr)) return hr;
    ZUL_DATA_BLOB encryptedBlob{static_cast<DWORD>(encrypted.size()), encrypted.data()};
    ZUL_DATA_BLOB recipientBlob{static_cast<DWORD>(recipients.size()),
                                recipients.empty() ? nullptr : recipients.data()};
    ZUL_DATA_BLOB plain{};
    // The blobs point into the two vectors and into plain, all of which must stay alive and
    // unresized until Decrypt returns.
    DECR_OPN_PARAMS params{nullptr, &encryptedBlob, &recipientBlob, nullptr, &plain};
    hr = decrypt.Decrypt(&params);
    if (SUCCEEDED(hr)) {
        Handle inner(files);
        // The decrypted bytes are themselves an encoded datum, so they are decoded before the type
        // and value can be read.
        hr = files->DecodeQVTObject(QVTOBJ_DATUM, nullptr, plain.pbData, plain.cbData, inner.Out());
        if (FAILED(hr)) {
            hr = NR_E_QVTFILE_DECODE;
        } else {
            // The outer datum's type applies; the encryption control may have moved it inside.
            if (type->empty()) hr = DatumType(files, inner.Get(), type);
            DWORD kind = 0;
            if (SUCCEEDED(hr)) hr = DatumValue(files, inner.Get(), &kind, value);
        }
        // The plain text belongs to the decryption facade and goes back to it once the inner datum
        // has been read, whether or not decoding worked.
        decrypt.VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&plain));
    }
    decrypt.Release();
    return hr;
}

// The datum type and plain value of a signature-image container's first datum.
HRESULT ReadImageDatum(IQVTFileMgmt* files, std::span<const BYTE> container, std::string* type,
                       std::vector<BYTE>* value) {
    // Walks from the file to its data object, then to the first datum, and reads the type before
    // the value, since the decryption path needs to know whether the outer type is empty.
    Handle file(files);
    if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, nullptr, const_cast<BYTE*>(container.data()),
                                      static_cast<DWORD>(container.size()), file.Out()))) {
        return NR_E_QVTFILE_DECODE;
    }
    ObjectBytes dataCell(files);
    DWORD valueType = QVTFILE_DATA;
    HRESULT hr = dataCell.Read(file.Get(), &valueType);
    if (FAILED(hr)) return hr;
    // The value read for the file's data is a handle stored as raw bytes. Fewer bytes than a
    // handle would make the copy below read past the end.
    if (dataCell.Bytes().size() < sizeof(QVT_HANDLE)) return QVT_E_VALUE_NOT_SET;
    Handle data(files);
    std::memcpy(data.Out(), dataCell.Data(), sizeof(QVT_HANDLE));
    Handle datum(files);
    hr = files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, 0, datum.Out(), 0);
    if (FAILED(hr)) return hr;
    // An enumeration can succeed and still give no handle; that counts as a container without an
    // image.
    if (datum.Get() == 0) return QVT_E_VALUE_NOT_SET;

    hr = DatumType(files, datum.Get(), type);
    if (FAILED(hr)) return hr;

    DWORD kind = 0;
    std::vector<BYTE> stored;
    hr = DatumValue(files, datum.Get(), &kind, &stored);
    if (FAILED(hr)) return hr;
    if (kind == QVTDATUM_VALUE_BYTES) {
        *value = std::move(stored);
        return S_OK;
    }
    if (kind == QVTDATUM_VALUE_ENCRYPTED) {
        // Passes on the type already read, so the inner datum's type is used only when this one is
        // empty.
        return DecryptDatumValue(files, datum.Get(), std::move(stored), type, value);
    }
    type->clear();  // a value of another kind holds no image
    return hr;
}

// Logs in both modes; silent suppresses only the message box, for callers that cannot stop for the
// user.
void TellImageFailure(facades::CUnionWbUtil& util, HRESULT hr, bool silent) {
    QVT_LOG_ERROR(QVT_LOG_TAG, "failed GetContentsFromFiSignatureFile()  with error code : %x",
                  static_cast<unsigned>(hr));
    if (silent) return;
    std::string message = kSignatureImageFileText;
    LPSTR text = nullptr;
    util.FormatErrorMessage(static_cast<DWORD>(hr), &text);
    if (text != nullptr) {
        message += text;
        // The text was allocated by the utility facade and has to be freed by it, after it has
        // been copied into the message.
        util.VqWBUtilFree(eByteArr, text);
    }
    MessageBox(nullptr, message.c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

// Walks providers and their keys, keeps those that pass both the criteria and the expiry setting,
// and returns their number. Accepted keys are appended to the list without clearing it. Either
// output may be null, so a caller can just count.
LONG EnumerateSigningKeys(std::list<zulbnr::CKey>* keys, zulbnr::CKey* lastKey,
                          const KeyCriteria& criteria, facades::CUnionSign& sign) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "<<< %s", "EnumerateSigningKeys");
    const bool listExpired = ListExpiredCerts();
    FacadeList<CSPINFO_ARR> providers(sign, eCSPInfoArr);
    // A failed provider enumeration gives 0, which the caller cannot tell from having no matching
    // keys.
    if (FAILED(sign.EnumCSPs(providers.Get()))) return 0;
    LONG accepted = 0;
    // Counts down from the end: with three providers the indexes are 2, 1, 0. Testing before
    // decrementing keeps the unsigned counter from wrapping inside the loop, and a count of zero
    // skips it.
    for (DWORD p = providers->nCSPs; p-- > 0;) {
        CSPINFO& provider = providers->pCSPs[p];
        QVT_LOG_TRACE(QVT_LOG_TAG, "Enumerating keys in CSP %s", TextOr(provider.cspName).c_str());
        FacadeList<KEYINFO_ARR> found(sign, eKeyInfoArr);
        // One provider that cannot list its keys does not stop the others from being searched.
        if (FAILED(sign.EnumCSPKeys(&provider, found.Get()))) continue;
        for (DWORD k = found->nKeys; k-- > 0;) {
            zulbnr::CKey key = KeyOf(found->pKeys[k]);
            if (!Accepts(key, criteria)) continue;
            if (key.expired != 0 && !listExpired) continue;
            // Overwritten for each accepted key, so it ends as the last one accepted, which is the
            // lowest index reached in the downward walk. Its display text and expired flag are
            // left as they were.
            if (lastKey != nullptr) {
                lastKey->provType = key.provType;
                lastKey->provName = key.provName;
                lastKey->container = key.container;
                lastKey->keySpec = key.keySpec;
                lastKey->keyName = key.keyName;
                lastKey->certificate = key.certificate;
                lastKey->distinguishedName = key.distinguishedName;
            }
            // Must come after the copy to lastKey, because the move empties the key's texts and
            // certificate.
            if (keys != nullptr) keys->push_back(std::move(key));
            ++accepted;
        }
    }
    return accepted;
}

HRESULT FindCSPType(const char* provName, facades::CUnionSign& sign, DWORD* provType) {
    FacadeList<CSPINFO_ARR> providers(sign, eCSPInfoArr);
    const HRESULT hr = sign.EnumCSPs(providers.Get());
    // With a null name or output the call only reports whether the providers could be enumerated.
    if (FAILED(hr) || provName == nullptr || provType == nullptr) return hr;
    for (DWORD p = providers->nCSPs; p-- > 0;) {
        const CSPINFO& provider = providers->pCSPs[p];
        // The name must match in case. The walk is downward, so of two providers with the same
        // name the later in the list decides.
        if (provider.cspName != nullptr && std::strcmp(provider.cspName, provName) == 0) {
            *provType = static_cast<DWORD>(provider.cspType);
            break;
        }
    }
    // A name that is not found still returns success and leaves *provType untouched, so the caller
    // should set it to a known value first.
    return hr;
}

HRESULT CaptureLiveSignature(zulbnr::StrokeRecord* signatureData) {
    com::ComPtr<IKqESig> capture;
    if (FAILED(CoCreateInstance(CLSID_KqESig, nullptr, CLSCTX_INPROC_SERVER, IID_IKqESig,
                                capture.OutVoid())) ||
        !capture) {
        return NR_E_NO_LIVE_SIGNATURE;
    }
    const com::Bstr label = com::Bstr::FromUtf8(kCreateLiveSignatureLabel);
    com::Bstr strokes;
    capture->GetElectronicSignData(0, label.get(), strokes.out());
    // The outcome is taken from the control's own error code, not from the return value of the
    // capture call.
    LONG code = 0;
    capture->GetErrorCode(&code);
    HRESULT hr = static_cast<HRESULT>(code);
    // Success without strokes leaves signatureData as it was, so success alone does not prove that
    // a signature was captured.
    if (SUCCEEDED(hr) && strokes.ByteLength() != 0 && signatureData != nullptr) {
        // The BSTR carries binary stroke data rather than text, so its length is taken in bytes.
        const std::span<const BYTE> flat(reinterpret_cast<const BYTE*>(strokes.get()),
                                         strokes.ByteLength());
        hr = ReadFlatSigData(flat, signatureData);
    }
    return hr;
}

// Takes the container from image when given, otherwise from fileName, and sorts its content by
// datum type into a bitmap or stroke data. The bitmap, signatureData and kind outputs may each be
// null.
HRESULT ReadSignatureImageFile(IQVTFileMgmt* files, facades::CUnionWbUtil& util,
                               const std::vector<BYTE>* image, const char* fileName,
                               std::vector<BYTE>* bitmap, zulbnr::StrokeRecord* signatureData,
                               DWORD* kind, bool silent) {
    // Set before any check, so each failure leaves the kind at none.
    if (kind != nullptr) *kind = kImageKindNone;
    if (files == nullptr) return E_INVALIDARG;
    std::vector<BYTE> read;
    HRESULT hr = S_OK;
    if (image == nullptr) {
        BYTE* bytes = nullptr;
        DWORD length = 0;
        if (ReadBlobFromFile(fileName, &bytes, &length)) {
            read.assign(bytes, bytes + length);
            std::free(bytes);
        } else {
            hr = static_cast<HRESULT>(GetLastError());
        }
        // From here on both sources are read through the same pointer; read lives until the
        // function returns.
        image = &read;
    }
    std::string type;
    std::vector<BYTE> value;
    if (SUCCEEDED(hr)) hr = ReadImageDatum(files, *image, &type, &value);
    if (SUCCEEDED(hr)) {
        // A type that is neither ".bmp" nor ".lin" falls through with success and the kind still
        // none, so callers must check the kind as well as the result.
        if (strcasecmp(type.c_str(), ".bmp") == 0) {
            if (bitmap != nullptr) *bitmap = std::move(value);
            if (kind != nullptr) *kind = kImageKindBitmap;
        } else if (strcasecmp(type.c_str(), ".lin") == 0) {
            zulbnr::StrokeRecord strokes;
            hr = ReadFlatSigData(value, &strokes);
            // The kind is reported only once the strokes have parsed; malformed data gives the
            // error and leaves signatureData unchanged.
            if (SUCCEEDED(hr)) {
                if (signatureData != nullptr) *signatureData = std::move(strokes);
                if (kind != nullptr) *kind = kImageKindSignatureData;
            }
        }
    }
    if (FAILED(hr)) TellImageFailure(util, hr, silent);
    return hr;
}

HRESULT GetContentsFromFiSignatureFile(IQVTFileMgmt* files, QVT_HANDLE opList,
                                       std::vector<BYTE>* recipients) {
    recipients->clear();
    if (files == nullptr || opList == 0) return E_INVALIDARG;
    Handle operation(files);
    HRESULT hr = files->EnumerateQVTObjects(opList, QVTOPLIST_OP_461, 0, operation.Out(), 0);
    // Either sign of absence, no handle or the value-not-set result, sends the search on to the
    // older kind of operation.
    const bool older = operation.Get() == 0 || hr == QVT_E_VALUE_NOT_SET;
    if (older) {
        hr = files->EnumerateQVTObjects(opList, QVTOPLIST_OP_441, 0, operation.Out(), 0);
    }
    // Tests the handle and not the result, so a list with neither kind of operation fails here.
    if (operation.Get() == 0) return E_FAIL;
    ObjectBytes details(files);
    DWORD type = QVTOP_VALUE;
    hr = details.Read(operation.Get(), &type);
    // The older kind's details are not recipient information.
    if (SUCCEEDED(hr) && !older) {
        recipients->assign(details.Bytes().begin(), details.Bytes().end());
    }
    return hr;
}

HRESULT ReadBitmapFile(const char* fileName, std::vector<BYTE>* contents) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (!ReadBlobFromFile(fileName, &bytes, &length)) {
        const auto hr = static_cast<HRESULT>(GetLastError());
        QVT_LOG_ERROR(QVT_LOG_TAG, "Bmp file open fail: err = (%x)", static_cast<unsigned>(hr));
        return hr;
    }
    // Cleared only after the file has been read, so a file that cannot be read leaves the caller's
    // old contents in place, while an empty one leaves them empty.
    contents->clear();
    if (length == 0) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Bmp file read fail: err");
        return E_FAIL;
    }
    // The contents are copied because the buffer comes from the C allocator and cannot be adopted
    // by the vector.
    contents->assign(bytes, bytes + length);
    std::free(bytes);
    return S_OK;
}

HRESULT DeleteTemporaryCredential(facades::CUnionWbUtil& util, const std::string& credentialName,
                                  bool fileIsTemporary) {
    // An empty name means there is no credential to remove, which counts as success.
    if (credentialName.empty()) return S_OK;
    QVT_LOG_TRACE(QVT_LOG_TAG, "Deleting Credential imported temmporarily %s",
                  credentialName.c_str());
    // Declared wide, the name travels as 8-bit text, as every text does between the system's
    // components.
    const auto* name = reinterpret_cast<LPCWSTR>(credentialName.c_str());
    // A failed deletion only skips the trace line; it neither stops the file's removal nor reaches
    // the caller.
    if (SUCCEEDED(util.DeleteCredential(name, nullptr, nullptr, 1, kOwnCredentialType))) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "Deleted Credential %s", credentialName.c_str());
    }
    // The credential's name is also the path of its file, which is removed only when the caller
    // marks it as temporary.
    if (fileIsTemporary) DeleteFile(credentialName.c_str());
    return S_OK;
}

}  // namespace qvt::engine
