// The encryption and decryption steps of the enforcement core.
//
// Encryption: the details come from the encryption control (the caller's, or one made by
// its ProgID) through one dispatch call; the data preparation makes the DER of the whole
// datum the data to encrypt (setting the caller's data as the datum's value first when it
// has none); the encryption envelopes that DER for the recipients through the encryption
// facade and puts a new datum in the old one's place: its value the encrypted content, its
// one operation list the recipient information. A failed encryption leaves the datum as it
// was.
//
// Decryption: the datum's encrypted value is taken as a file, the recipient information is
// that of the first operation list that holds one, and the decryption facade opens the
// envelope into the caller's blob or a new temporary file.
//
// What a provider hands out goes back to that provider: the recipient information at once,
// the encrypted content once the request holds its own copy, the decrypted content when the
// request ends (FreeOpInfo).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ContainerHandles.h"
#include "QVTPEImpl.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::polenf {

namespace {

// The encryption control's ProgID and the dispatch identifier of its details method.
constexpr char kEncryptionControlProgId[] = "ZEDIVAZ.ZedivazCtrl.1";
constexpr DISPID kDispidEncryptionDetails = 18;

// "Failure in Policy Enforcement \nwhile getting details for encryption. ..."
constexpr HRESULT kDetailsWrongOperation =
    static_cast<HRESULT>(0x800499c9);  // incompatible operation type
constexpr HRESULT kControlAbsent =
    static_cast<HRESULT>(0x8004981a);  // confidentiality component absent
constexpr HRESULT kDetailsWrongAnswer =
    static_cast<HRESULT>(0x800499cd);  // error while accepting operation parameters
constexpr HRESULT kDetailsNoRecipients =
    static_cast<HRESULT>(0x800499cc);  // certificates not specified by user
constexpr HRESULT kDetailsNoMemory = static_cast<HRESULT>(0x800499c1);  // insufficient memory
constexpr HRESULT kDetailsNoCipher =
    static_cast<HRESULT>(0x800499d9);  // encryption algorithm not specified
constexpr HRESULT kDetailsNoProvider =
    static_cast<HRESULT>(0x800499cb);  // provider name not specified
// "... while setting data to be encrypted. incompatible operation type." / "no data attached."
constexpr HRESULT kEncryptWrongOperation = static_cast<HRESULT>(0x800499a9);
constexpr HRESULT kEncryptNoData = static_cast<HRESULT>(0x800499a6);
// "... while setting data to be decrypted. incompatible operation type." / "no data attached."
constexpr HRESULT kDecryptWrongOperation = static_cast<HRESULT>(0x80049a29);
constexpr HRESULT kDecryptNoData = static_cast<HRESULT>(0x80049a26);
// "... while performing decryption. no operation token exists in the QVT datum."
constexpr HRESULT kNoRecipientInfo = static_cast<HRESULT>(0x80049a67);

// A new empty "Zul" file in the user's temporary folder; empty when none can be made.
std::string NewTemporaryFile() {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return {};
    }
    return name;
}

// A text of a wide text (null: empty).
std::string Narrow(const com::Bstr& text) { return com::BstrToUtf8(text.get()); }

bool IsBlank(const com::Bstr& text) {
    return text.get() == nullptr || SysStringLen(text.get()) == 0;
}

// What the datum's value in file form came back as: a file name (deleted here unless kept)
// or, for nested values, a handle (released here).
void DropValueFile(IQVTFileMgmt* files, Buffer& value, bool keepFile) {
    if (value.data == nullptr) return;
    if (value.type == QVTDATUM_VALUE_DATA || value.type == QVTDATUM_VALUE_QVTFILE) {
        if (const QVT_HANDLE nested = value.AsHandle(); nested != 0)
            files->ReleaseQVTObject(nested);
    } else if (!keepFile) {
        ::unlink(reinterpret_cast<const char*>(value.data));
    }
    value.Reset();
}

// The BSTR of an array element, or a failure logged under `what`.
HRESULT ArrayElement(SAFEARRAY* array, LONG index, com::Bstr* out, const char* what) {
    BSTR element = nullptr;
    const HRESULT hr = SafeArrayGetElement(array, &index, &element);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "SafeArrayGetElement for %s. Return Code = 0x%x", what,
                      static_cast<unsigned>(hr));
        return hr;
    }
    // An empty element gives a null entry.
    com::Bstr taken = com::Bstr::Attach(element);
    *out = taken.ByteLength() == 0 ? com::Bstr() : std::move(taken);
    return S_OK;
}

}  // namespace

// ---- Encryption details ----------------------------------------------------------------------

HRESULT CQVTPEImpl::GetEncrDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller) {
    if (record.eOpType != QVTOp_Encryption) return kDetailsWrongOperation;
    QVT_OP_ENCRYPT& details = record.Encrypt();

    // The eight arguments. The recipient certificates move from the record into the array.
    com::Variant provName = com::Variant::OwnBstr(com::Bstr(details.bstrProvName).Detach());
    com::Variant provType;
    com::Variant cipher = com::Variant::OwnBstr(com::Bstr(details.bstrEncrAlgo).Detach());
    com::SafeArray certArray(VT_BSTR, details.nRecipients());
    com::SafeArray nameArray(VT_BSTR, details.nRecipients());
    if (certArray.get() == nullptr || nameArray.get() == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(details.nRecipients()); ++i) {
        const HRESULT hr =
            SafeArrayPutElement(certArray.get(), &i, details.pbstrRecipientCerts[i].get());
        if (FAILED(hr)) return hr;
    }
    details.pbstrRecipientCerts.clear();
    details.pbstrRecipientNames.clear();
    com::Variant certs = com::Variant::OwnArray(certArray.Detach(), VT_BSTR);
    com::Variant names = com::Variant::OwnArray(nameArray.Detach(), VT_BSTR);
    com::Variant keyLength(static_cast<int>(details.nKeyLength));
    com::Variant framework(static_cast<int>(details.nSecFrk));
    com::Variant credServer = com::Variant::OwnBstr(com::Bstr(details.bstrCredServerURL).Detach());

    // The caller's control, or one made for the purpose (once per core).
    com::DispatchDriver callerControl;
    const com::DispatchDriver* control = &callerControl;
    if (bUseCaller && request.piCaller != nullptr) {
        // Attached for this call only: the core outlives the caller's control.
        callerControl.AttachDispatch(request.piCaller, false);
    } else {
        std::lock_guard lock(CreationLock());
        if (encrControlDriver_.get() == nullptr &&
            FAILED(encrControlDriver_.CreateDispatch(kEncryptionControlProgId))) {
            QVT_LOG_ERROR(kLogTag, "Confidentiality component absent. CreateDispatch( ) failed.");
            return kControlAbsent;
        }
        control = &encrControlDriver_;
    }

    com::Variant result;
    HRESULT hr =
        control->InvokeMethod(kDispidEncryptionDetails, &result, static_cast<VARIANT*>(&provName),
                              static_cast<VARIANT*>(&provType), static_cast<VARIANT*>(&cipher),
                              static_cast<VARIANT*>(&certs), static_cast<VARIANT*>(&names),
                              static_cast<VARIANT*>(&keyLength), static_cast<VARIANT*>(&framework),
                              static_cast<VARIANT*>(&credServer));
    if (SUCCEEDED(hr) && SUCCEEDED(result.ChangeType(VT_I4))) hr = result.lVal;
    if (FAILED(hr)) return hr;

    constexpr VARTYPE kBstrArray = VT_ARRAY | VT_BSTR;
    if (provName.vt != VT_BSTR || provType.vt != VT_I4 || cipher.vt != VT_BSTR ||
        certs.vt != kBstrArray || names.vt != kBstrArray || keyLength.vt != VT_I4) {
        return kDetailsWrongAnswer;
    }

    details.bstrProvName = com::Bstr::Attach(std::exchange(provName.bstrVal, nullptr));
    details.nProvType = provType.lVal;
    details.bstrEncrAlgo = com::Bstr::Attach(std::exchange(cipher.bstrVal, nullptr));
    details.nKeyLength = keyLength.lVal;
    provName.Clear();
    cipher.Clear();

    LONG lower = 0;
    LONG upper = -1;
    if (names.parray != nullptr && SafeArrayGetLBound(names.parray, 1, &lower) == S_OK) {
        SafeArrayGetUBound(names.parray, 1, &upper);
    }
    const LONG count = upper >= lower ? upper - lower + 1 : 0;
    if (count == 0) return kDetailsNoRecipients;
    std::vector<com::Bstr> recipientNames;
    std::vector<com::Bstr> recipientCerts;
    try {
        recipientNames.resize(count);
        recipientCerts.resize(count);
    } catch (const std::bad_alloc&) {
        return kDetailsNoMemory;
    }
    LONG certLower = 0;
    if (certs.parray != nullptr) SafeArrayGetLBound(certs.parray, 1, &certLower);
    for (LONG i = 0; i < count; ++i) {
        hr = ArrayElement(names.parray, lower + i, &recipientNames[i], "CertName");
        if (FAILED(hr)) return hr;
        hr = ArrayElement(certs.parray, certLower + i, &recipientCerts[i], "CertEncoded");
        if (FAILED(hr)) return hr;
    }
    details.pbstrRecipientNames = std::move(recipientNames);
    details.pbstrRecipientCerts = std::move(recipientCerts);

    if (IsBlank(details.bstrEncrAlgo)) {
        details.bstrEncrAlgo = com::Bstr();
        return kDetailsNoCipher;
    }
    if (IsBlank(details.bstrProvName)) {
        details.bstrProvName = com::Bstr();
        return kDetailsNoProvider;
    }
    return S_OK;
}

// ---- Encryption --------------------------------------------------------------------------------

HRESULT CQVTPEImpl::PrepareEncryptData(CQVTPERequest& request, QVT_OP_INFO* record, BYTE bFetch) {
    const QVT_POLICY_OPERATION_ENUM operation =
        record != nullptr ? record->eOpType : request.eOperation;
    if (operation != QVTOp_Encryption) return kEncryptWrongOperation;
    IQVTFileMgmt* files = pFileMgmt_.get();

    // Only whether the datum has a value, and of which kind, is wanted.
    Buffer value(files);
    HRESULT hr = value.Read(request.hQVTDatum, QVTDATUM_VALUE_FILE);
    DWORD kind = value.type;
    DropValueFile(files, value, false);
    if (SUCCEEDED(hr)) {
        request.bDataOutside = 0;
        if (!bFetch) return S_OK;
    } else if (hr == QVT_E_VALUE_NOT_SET) {
        request.bDataOutside = 1;
        if (request.szDataFile == nullptr && request.pData == nullptr) return kEncryptNoData;
        if (!bFetch) return S_OK;
        if (request.szDataFile != nullptr) {
            kind = QVTDATUM_VALUE_BYTES_FILE;
            hr = files->SetQVTObjectValues(request.hQVTDatum, kind,
                                           reinterpret_cast<BYTE*>(request.szDataFile),
                                           static_cast<DWORD>(std::strlen(request.szDataFile) + 1));
        } else {
            kind = QVTDATUM_VALUE_BYTES;
            hr = files->SetQVTObjectValues(request.hQVTDatum, kind, request.pData->pbData,
                                           request.pData->cbData);
        }
        if (FAILED(hr)) return hr;
    } else {
        return hr;
    }

    ReleaseCurrentData(request, files);
    if (kind == QVTDATUM_VALUE_BYTES) {
        Buffer encoded(files);
        hr = files->EncodeQVTObject(QVTOBJ_DATUM, request.hQVTDatum, nullptr, &encoded.data,
                                    &encoded.size);
        if (SUCCEEDED(hr)) hr = SetCurrentDataBytes(request, files, encoded.data, encoded.size);
        if (SUCCEEDED(hr)) encoded.Release();
        return hr;
    }
    char* encoded = nullptr;
    DWORD nameSize = 0;
    hr = files->EncodeQVTObject(QVTOBJ_DATUM, request.hQVTDatum, &encoded, nullptr, &nameSize);
    if (SUCCEEDED(hr)) SetCurrentDataFile(request, files, encoded, true);
    return hr;
}

HRESULT CQVTPEImpl::PerformEncrypt(CQVTPERequest& request, QVT_OP_INFO& record,
                                   QVT_HANDLE* phOpList, BYTE bFirst) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    QVT_OP_ENCRYPT& details = record.Encrypt();
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(CreationLock());
        if (!pEncrypt_) {
            FacadePtr<facades::CUnionEncrypt> facade(new facades::CUnionEncrypt());
            hr = facade->CreateInstances();
            if (SUCCEEDED(hr)) pEncrypt_ = std::move(facade);
        }
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag,
                      "CoCreateInstance - IVqEncr and IKQEncr (BOTH) failed. Error code = 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }

    std::vector<ZUL_DATA_BLOB> certificates;
    for (const com::Bstr& cert : details.pbstrRecipientCerts) {
        certificates.push_back({SysStringByteLen(cert.get()), reinterpret_cast<BYTE*>(cert.get())});
    }
    std::string provider = Narrow(details.bstrProvName);
    const std::string cipher = Narrow(details.bstrEncrAlgo);

    if (request.pData != nullptr) {
        record.pOutData = ZUL_DATA_BLOB{};
        record.szOutFile.clear();
    } else {
        record.szOutFile = NewTemporaryFile();
        if (record.szOutFile.empty()) return HRESULT_FROM_WIN32(GetLastError());
        QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", record.szOutFile.c_str());
        record.pOutData.reset();
    }

    CSPINFO csp{provider.data(), details.nProvType};
    ZUL_DATA_BLOB recipientInfo{};
    ENCR_OPN_PARAMS params{request.szDataFile,
                           request.pData,
                           &csp,
                           cipher.c_str(),
                           static_cast<DWORD>(details.nKeyLength),
                           static_cast<DWORD>(certificates.size()),
                           certificates.data(),
                           record.szOutFile.empty() ? nullptr : record.szOutFile.c_str(),
                           record.pOutData ? &*record.pOutData : nullptr,
                           &recipientInfo};
    hr = pEncrypt_->Encrypt(&params);
    const bool encrypted = SUCCEEDED(hr);
    if (encrypted) {
        hr = ffOpns_.PutEncryptedDatum(request.hQVTFile, &request.hQVTDatum, record, &recipientInfo,
                                       phOpList);
        details.hNewElem = request.hQVTDatum;
    }
    if (FAILED(hr) && request.bDataOutside) {
        // The datum stays as it was: without the value the preparation lent it (setting a
        // value of any kind without bytes takes the value away).
        files->SetQVTObjectValues(request.hQVTDatum, QVTDATUM_VALUE_BYTES, nullptr, 0);
    }
    if (!encrypted) {
        // Nothing of the attempt stays, and the request keeps its current data.
        if (!record.szOutFile.empty()) ::unlink(record.szOutFile.c_str());
        if (record.pOutData && record.pOutData->pbData != nullptr) {
            pEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&*record.pOutData));
        }
        if (recipientInfo.pbData != nullptr) {
            pEncrypt_->VqEncrFree(eByteArr, reinterpret_cast<LPSTR>(recipientInfo.pbData));
        }
        return hr;
    }

    // The encrypted content becomes the request's current data, in a copy of its own.
    ReleaseCurrentData(request, files);
    if (!record.szOutFile.empty()) {
        request.szDataFile = strdup(record.szOutFile.c_str());
        if (request.szDataFile == nullptr) {
            ::unlink(record.szOutFile.c_str());
        } else {
            request.bReleaseHolder = 1;
            request.nHolderAlloc = kAllocCHeap;
            request.bReleaseContent = 1;
            request.nContentAlloc = kAllocCHeap;
        }
    } else if (record.pOutData) {
        ZUL_DATA_BLOB& produced = *record.pOutData;
        auto* blob = static_cast<ZUL_DATA_BLOB*>(std::calloc(1, sizeof(ZUL_DATA_BLOB)));
        BYTE* bytes =
            produced.cbData != 0 ? static_cast<BYTE*>(std::malloc(produced.cbData)) : nullptr;
        if (blob != nullptr && (bytes != nullptr || produced.cbData == 0)) {
            if (bytes != nullptr) std::memcpy(bytes, produced.pbData, produced.cbData);
            *blob = {produced.cbData, bytes};
            request.pData = blob;
            request.bReleaseHolder = 1;
            request.nHolderAlloc = kAllocCHeap;
            request.bReleaseContent = 1;
            request.nContentAlloc = kAllocCHeap;
        } else {
            std::free(blob);
            std::free(bytes);
            if (SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
        }
        if (produced.pbData != nullptr) {
            pEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&produced));
        }
    }
    if (recipientInfo.pbData != nullptr) {
        pEncrypt_->VqEncrFree(eByteArr, reinterpret_cast<LPSTR>(recipientInfo.pbData));
    }
    if (hr == S_OK && bFirst) details.hNewElem = *phOpList;
    return hr;
}

// ---- Decryption --------------------------------------------------------------------------------

HRESULT CQVTPEImpl::PrepareDecryptData(CQVTPERequest& request, QVT_OP_INFO* record, BYTE bFetch) {
    const QVT_POLICY_OPERATION_ENUM operation =
        record != nullptr ? record->eOpType : request.eOperation;
    if (operation != QVTOp_Decryption) return kDecryptWrongOperation;
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer value(files);
    const HRESULT hr = value.Read(request.hQVTDatum, QVTDATUM_VALUE_FILE);
    if (hr == QVT_E_VALUE_NOT_SET) return kDecryptNoData;
    if (FAILED(hr)) return hr;
    request.bDataOutside = 0;
    if (value.type != QVTDATUM_VALUE_ENCRYPTED_FILE) {
        DropValueFile(files, value, false);
        return kDecryptWrongOperation;
    }
    if (!bFetch) {
        DropValueFile(files, value, false);
        return S_OK;
    }
    SetCurrentDataFile(request, files, reinterpret_cast<char*>(value.Release()), true);
    return S_OK;
}

HRESULT CQVTPEImpl::PerformDecrypt(CQVTPERequest& request, QVT_OP_INFO& record) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(CreationLock());
        if (!pDecrypt_) {
            FacadePtr<facades::CUnionDecrypt> facade(new facades::CUnionDecrypt());
            hr = facade->CreateInstances();
            if (SUCCEEDED(hr)) pDecrypt_ = std::move(facade);
        }
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag,
                      "CoCreateInstance - IVqDecr and IKQDecr(BOTH) failed. Error code = 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }

    // The recipient information of the first operation list that holds one.
    Buffer recipientInfo(files);
    bool found = false;
    const std::optional<HRESULT> walk = ForEachChild(
        files, request.hQVTDatum, QVTDATUM_OPLISTS, [&](QVT_HANDLE list) -> std::optional<HRESULT> {
            ZUL_DATA_BLOB info{};
            if (FAILED(ffOpns_.GetRecipientInfo(list, &info))) return std::nullopt;
            recipientInfo.data = info.pbData;
            recipientInfo.size = info.cbData;
            found = true;
            return S_OK;
        });
    if (walk && FAILED(*walk)) return *walk;
    if (!found) return kNoRecipientInfo;

    if (record.pOutData) {
        record.szOutFile.clear();
    } else {
        record.szOutFile = NewTemporaryFile();
        if (record.szOutFile.empty()) return HRESULT_FROM_WIN32(GetLastError());
        QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", record.szOutFile.c_str());
    }
    ZUL_DATA_BLOB rcpt{recipientInfo.size, recipientInfo.data};
    DECR_OPN_PARAMS params{request.szDataFile, request.pData, &rcpt,
                           record.szOutFile.empty() ? nullptr : record.szOutFile.c_str(),
                           record.pOutData ? &*record.pOutData : nullptr};
    hr = pDecrypt_->Decrypt(&params);
    if (FAILED(hr) && !record.szOutFile.empty()) {
        ::unlink(record.szOutFile.c_str());
        record.szOutFile.clear();
    }
    return hr;
}

}  // namespace qvt::polenf
