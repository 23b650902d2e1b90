// Verification under policy: the data a signature covers or a verification checks (shared
// with signing), the verification of a datum's signatures after the check of the governing
// policy's digest, and the check of a stored time-stamp token.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ContainerHandles.h"
#include "QVTPEImpl.h"
#include "SignatureSelection.h"
#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "polenf/QVTOpDet.h"
#include "timestamp/PlugInResults.h"
#include "win/strings.h"

namespace qvt::polenf {

namespace {

constexpr HRESULT QVTPE_E_INCOMPATIBLE_OPERATION = static_cast<HRESULT>(0x800498a9);
constexpr HRESULT QVTPE_E_POLICY_MISMATCH = static_cast<HRESULT>(0x80049979);
constexpr HRESULT QVTPE_E_SIGNER_NOT_FOUND = static_cast<HRESULT>(0x8004997a);
// The certificate utility's "no certificate found for this signature".
constexpr HRESULT kSignerCertificateNotFound = static_cast<HRESULT>(0x83ff0402);

// Puts a datum property (section identifier or description) into the request's buffer:
// a property the datum does not have empties it; a failed read leaves it and is returned.
HRESULT ReadDatumProperty(IQVTFileMgmt* files, QVT_HANDLE datum, DWORD valueType, DWORD& size,
                          BYTE*& data) {
    Buffer value(files);
    const HRESULT hr = value.Read(datum, valueType);
    if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
    if (data != nullptr) files->QVTFree(data);
    size = SUCCEEDED(hr) ? value.size : 0;
    data = SUCCEEDED(hr) ? value.Release() : nullptr;
    return S_OK;
}

// The signed attributes of an encoded signature, every field released with the record (the
// signature image's temporary file deleted).
struct AuthAttributes : AU_AUTH_ATTRS {
    AuthAttributes() : AU_AUTH_ATTRS{} {}
    ~AuthAttributes() {
        if (imageFile != nullptr) ::unlink(imageFile);
        for (char* text : {signingTime, location, reason, comments, imageFile}) AU_Free(text);
        AU_Free(verifyResults);
        if (digestRecord != nullptr) AU_Free(digestRecord->pbData);
        AU_Free(digestRecord);
    }
    AuthAttributes(const AuthAttributes&) = delete;
    AuthAttributes& operator=(const AuthAttributes&) = delete;
};

// What one signature of a list brings to its verification; the container's and the
// C heap's buffers go back to their owners with it.
struct SignatureToVerify {
    explicit SignatureToVerify(IQVTFileMgmt* files) : bytes(files), files_(files) {}
    ~SignatureToVerify() {
        if (signature.pbData != nullptr) files_->QVTFree(signature.pbData);
        std::free(digest.pbData);
        if (tbs.pbData != nullptr) files_->QVTFree(tbs.pbData);
    }
    SignatureToVerify(const SignatureToVerify&) = delete;
    SignatureToVerify& operator=(const SignatureToVerify&) = delete;

    Buffer bytes;               // the operation's value
    bool isRecord = false;      // a signature record, else an encoded signature
    ZUL_DATA_BLOB signature{};  // a record's signature proper
    ZUL_DATA_BLOB digest{};     // a record's policy-digest attribute value (DER)
    ZUL_DATA_BLOB tbs{};        // a record's rebuilt to-be-signed value, in memory
    TbsFrame frame;             // or, over a data file, its frame around the file

private:
    IQVTFileMgmt* files_;
};

// The policy digest of the signature against the governing one (both absent: equal).
HRESULT CheckPolicyDigest(const CQVTPERequest& request, const ZUL_DATA_BLOB* digest) {
    ZUL_DATA_BLOB governing{};
    if (request.pPolicySigDigest) {
        governing = {static_cast<DWORD>(request.pPolicySigDigest->size()),
                     const_cast<BYTE*>(request.pPolicySigDigest->data())};
    }
    bool equal = false;
    const HRESULT hr = CQVTOpDet::CompareDigestedData(&governing, digest, &equal);
    if (FAILED(hr)) return hr;
    return equal ? S_OK : QVTPE_E_POLICY_MISMATCH;
}

// Whether the datum is marked modified since its time stamps were made (a missing flag is
// clear).
bool DatumMarkedModified(IQVTFileMgmt* files, QVT_HANDLE datum) {
    Buffer flag(files);
    return SUCCEEDED(flag.Read(datum, QVTDATUM_MODIFIED)) && flag.data != nullptr &&
           flag.size >= 1 && flag.data[0] != 0;
}

}  // namespace

// ---- The data a signature covers --------------------------------------------------------------

HRESULT CQVTPEImpl::ReadSectionProperties(CQVTPERequest& request, QVT_HANDLE datum,
                                          bool descriptionFailureCounts) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    // The identifier's read failures leave it as it was.
    ReadDatumProperty(files, datum, QVTDATUM_SECTION_ID, request.cbSectionId, request.pbSectionId);
    const HRESULT hr =
        ReadDatumProperty(files, datum, QVTDATUM_SECTION_DESCRIPTION, request.cbSectionDescription,
                          request.pbSectionDescription);
    return descriptionFailureCounts ? hr : S_OK;
}

HRESULT CQVTPEImpl::PrepareNestedSignVerifyData(CQVTPERequest& request, QVT_HANDLE nested) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    Handle data(files, nested);
    Handle innermost(files);
    HRESULT hr = ffOpns_.FindInnermostDatum(data.Get(), innermost.Out());
    if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
    if (hr == QVT_E_VALUE_NOT_SET) {
        // The innermost datum has no value: it is given the caller's data.
        request.bDataOutside = 1;
        if (request.pData != nullptr) {
            hr = files->SetQVTObjectValues(innermost.Get(), QVTDATUM_VALUE_BYTES,
                                           request.pData->pbData, request.pData->cbData);
        } else if (!request.strInFile.empty()) {
            hr = files->SetQVTObjectValues(innermost.Get(), QVTDATUM_VALUE_BYTES_FILE,
                                           reinterpret_cast<BYTE*>(request.strInFile.data()),
                                           static_cast<DWORD>(request.strInFile.size() + 1));
        } else {
            hr = QVTPE_E_NO_INPUT_FILE;
        }
        if (FAILED(hr)) return hr;
    }
    if (innermost.Get() != 0) ReadSectionProperties(request, innermost.Get(), false);
    ReleaseCurrentData(request, files);
    char* file = nullptr;
    DWORD length = 0;
    hr = files->EncodeQVTObject(QVTDATUM_VALUE, request.hQVTDatum, &file, nullptr, &length);
    if (SUCCEEDED(hr)) {
        QVT_LOG_TRACE(kLogTag, "Intermediate file %s", file);
        SetCurrentDataFile(request, files, file, true);
    }
    return hr;
}

HRESULT CQVTPEImpl::PrepareSignVerifyData(CQVTPERequest& request, QVT_OP_INFO* record,
                                          BYTE bFetch) {
    const QVT_POLICY_OPERATION_ENUM operation =
        record != nullptr ? record->eOpType : request.eOperation;
    if (operation != QVTOp_Signature && operation != QVTOp_Verification) {
        return QVTPE_E_INCOMPATIBLE_OPERATION;
    }
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer value(files);
    HRESULT hr = S_OK;
    if (bFetch) {
        // Application data comes as a file: a signature over it is made or checked over the
        // file, read piece by piece; a verification reads it where the container holds it.
        hr = value.ReadDatumValue(request.hQVTDatum, operation == QVTOp_Verification);
    } else {
        value.type = QVTDATUM_VALUE;
        hr = files->GetQVTObjectValues(request.hQVTDatum, &value.type, nullptr, &value.size);
    }
    const bool unset = hr == QVT_E_VALUE_NOT_SET;
    if (unset) {
        // The data is the caller's, when there is any.
        hr = request.szDataFile != nullptr || request.pData != nullptr ? S_OK : hr;
        request.bDataOutside = 1;
        if (FAILED(hr) || !bFetch) return hr;
    }
    if (FAILED(hr)) return hr;
    request.bDataOutside = 0;
    if (!bFetch) return S_OK;
    if (unset) return ReadSectionProperties(request, request.hQVTDatum, true);

    switch (value.type) {
        case QVTDATUM_VALUE_BYTES:
        case QVTDATUM_VALUE_ENCRYPTED:
        case QVTDATUM_VALUE_COMPRESSED: {
            hr = SetCurrentDataBytes(request, files, value.data, value.size);
            if (FAILED(hr)) return hr;
            value.Release();
            break;
        }
        case QVTDATUM_VALUE_DATA:
            // The encoding's result is the step's: the section properties are the innermost
            // datum's.
            return PrepareNestedSignVerifyData(request, value.AsHandle());
        case QVTDATUM_VALUE_QVTFILE: {
            Handle inner(files, value.AsHandle());
            char* file = nullptr;
            DWORD length = 0;
            hr = files->EncodeQVTObject(QVTOBJ_FILE, inner.Get(), &file, nullptr, &length);
            if (FAILED(hr)) return hr;
            SetCurrentDataFile(request, files, file, true);
            break;
        }
        case QVTDATUM_VALUE_BYTES_FILE:
            // The container library's new temporary file: the request removes it.
            SetCurrentDataFile(request, files, reinterpret_cast<char*>(value.Release()), true);
            break;
        case QVTDATUM_VALUE_RANGE:
            // Where the container file cannot be opened again by its descriptor's name (a
            // system without /proc), the value comes in its file form instead.
            if (FAILED(SetCurrentDataRange(request, files, value.Release()))) {
                hr = ValueAsFile(request);
                if (FAILED(hr)) return hr;
            }
            break;
        case QVTDATUM_VALUE_ENCRYPTED_FILE:
            SetCurrentDataFile(request, files, reinterpret_cast<char*>(value.Release()), false);
            break;
        default:
            break;
    }
    return ReadSectionProperties(request, request.hQVTDatum, true);
}

// ---- Verification of a datum's signatures --------------------------------------------------

facades::CUnionVerify* CQVTPEImpl::VerificationFacade(HRESULT* result) {
    std::lock_guard lock(CreationLock());
    *result = S_OK;
    if (!pVerify_) {
        FacadePtr<facades::CUnionVerify> facade(new facades::CUnionVerify());
        *result = facade->CreateInstances();
        if (FAILED(*result)) {
            QVT_LOG_ERROR(kLogTag,
                          "CoCreateInstance - IVqVerf and IKQVerf (BOTH) failed. Error code = 0x%x",
                          static_cast<unsigned>(*result));
            return nullptr;
        }
        pVerify_ = std::move(facade);
    }
    return pVerify_.get();
}

HRESULT CQVTPEImpl::VerifyListSignature(CQVTPERequest& request, QVT_HANDLE list,
                                        facades::CUnionVerify& verifier) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    SignatureToVerify item(files);
    HRESULT hr = ReadListSignature(files, list, item.bytes, &item.isRecord);
    if (hr == S_FALSE || FAILED(hr)) return SUCCEEDED(hr) ? S_OK : hr;

    // A record over a data file is verified over the file itself framed by the rebuilt
    // value's head and tail, as it was signed: the file (or the container file's range that
    // holds the value) is read once and never copied. Any other signature takes a whole file.
    const bool framed = item.isRecord && request.szDataFile != nullptr;
    if (!framed && request.bDataRange) {
        hr = ValueAsFile(request);
        if (FAILED(hr)) return hr;
    }
    if (framed) {
        const std::optional<uint64_t> rangeLength =
            request.bDataRange ? std::optional<uint64_t>(request.qwDataLength) : std::nullopt;
        hr = ffOpns_.PrepareFrameToVerify(item.bytes.size, item.bytes.data, request.szDataFile,
                                          &item.frame, &item.signature, &item.digest,
                                          request.hQVTFile, request.hQVTDatum, rangeLength);
    } else if (item.isRecord) {
        hr = ffOpns_.PrepareDataToVerify(item.bytes.size, item.bytes.data, nullptr, request.pData,
                                         nullptr, &item.tbs, &item.signature, &item.digest,
                                         request.hQVTFile, request.hQVTDatum);
    }
    // The governing policy's digest must be the one the signature carries.
    if (item.isRecord) {
        if (FAILED(hr)) return hr;
        // The attribute value is the DER of an OCTET STRING: its content follows the tag and
        // the one-byte length.
        ZUL_DATA_BLOB digest{};
        if (item.digest.cbData > 2) digest = {item.digest.cbData - 2, item.digest.pbData + 2};
        hr = CheckPolicyDigest(request, &digest);
        // A digest that cannot be compared leaves the verification to decide.
        if (hr == QVTPE_E_POLICY_MISMATCH) return hr;
    } else {
        AuthAttributes attributes;
        const AU_BLOB signature{item.bytes.size, item.bytes.data};
        if (AU_GetAuthAttrsFromSignature(&signature, &attributes) != AU_SUCCESS) {
            return QVTPE_E_POLICY_MISMATCH;
        }
        ZUL_DATA_BLOB digest{};
        if (attributes.digestRecord != nullptr) {
            digest = {attributes.digestRecord->cbData, attributes.digestRecord->pbData};
        }
        hr = CheckPolicyDigest(request, &digest);
        if (FAILED(hr)) return hr;
    }

    // The signer certificate, among the container's certificates or in the signature.
    ZUL_DATA_BLOB signatureBlob{item.isRecord ? item.signature.cbData : item.bytes.size,
                                item.isRecord ? item.signature.pbData : item.bytes.data};
    ZUL_DATA_BLOB signerCert{};
    {
        Buffer certificates(files);
        hr = certificates.ReadBlobs(request.hQVTFile, QVTFILE_CERTS);
        if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
        const DWORD count = SUCCEEDED(hr) ? certificates.size : 0;
        hr = pWbUtil_->GetSignerCertFromSignature(
            &signatureBlob,
            count != 0 ? reinterpret_cast<ZUL_DATA_BLOB*>(certificates.data) : nullptr, count,
            &signerCert);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "GetSignerCertFromSignature failed. Error code = 0x%x",
                          static_cast<unsigned>(hr));
            return hr == kSignerCertificateNotFound ? QVTPE_E_SIGNER_NOT_FOUND : hr;
        }
    }

    VERF_OPN_PARAMS params{};
    params.pSignatureBlob = &signatureBlob;
    params.pdbSignerCert = &signerCert;
    if (framed) {
        const CONTENT_PART parts[] = {
            {nullptr, item.frame.head.data(), static_cast<DWORD>(item.frame.head.size())},
            {request.szDataFile, nullptr, static_cast<DWORD>(item.frame.valueSize),
             request.qwDataOffset},
            {nullptr, item.frame.tail.data(), static_cast<DWORD>(item.frame.tail.size())},
        };
        hr = verifier.VerifyParts(&params, parts, static_cast<DWORD>(std::size(parts)));
    } else {
        params.lpszInDataFilename = item.isRecord ? nullptr : request.szDataFile;
        params.pDataToVerify = item.isRecord ? &item.tbs : request.pData;
        hr = verifier.Verify(&params);
    }
    // A signature the policy asks a time stamp of is proven only with that stamp.
    const bool needsStamp =
        SUCCEEDED(hr) && request.timeStampRequiredFor &&
        request.timeStampRequiredFor(
            std::string(reinterpret_cast<const char*>(signerCert.pbData), signerCert.cbData));
    pWbUtil_->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(signerCert.pbData));
    if (needsStamp) hr = CheckRequiredTimeStamp(request, list);
    return hr;
}

HRESULT CQVTPEImpl::ValueAsFile(CQVTPERequest& request) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    Buffer value(files);
    const HRESULT hr = value.Read(request.hQVTDatum, QVTDATUM_VALUE_FILE);
    if (FAILED(hr)) return hr;
    // The container library's new temporary file: the request removes it.
    SetCurrentDataFile(request, files, reinterpret_cast<char*>(value.Release()), true);
    return S_OK;
}

HRESULT CQVTPEImpl::PerformVerifySign(QVT_OP_INFO& record, CQVTPERequest& request) {
    HRESULT hr = S_OK;
    facades::CUnionVerify* verifier = VerificationFacade(&hr);
    if (verifier == nullptr) return hr;

    IQVTFileMgmt* files = pFileMgmt_.get();
    const QVT_HANDLE named = record.Verify().hQVTOpList;
    if (named != 0) return VerifyListSignature(request, named, *verifier);
    // Every operation list of the datum, in stored order.
    const std::optional<HRESULT> stopped =
        ForEachChild(files, request.hQVTDatum, QVTDATUM_OPLISTS, [&](QVT_HANDLE list) {
            const HRESULT verified = VerifyListSignature(request, list, *verifier);
            return FAILED(verified) ? std::optional<HRESULT>(verified) : std::nullopt;
        });
    return stopped.value_or(S_OK);
}

// ---- Verification of a time-stamp token ------------------------------------------------------

ITSPluginManager* CQVTPEImpl::TimeStampVerifier(HRESULT* result) {
    std::lock_guard lock(CreationLock());
    *result = S_OK;
    if (!pTSVerifier_) {
        *result = CoCreateInstance(CLSID_TSPluginManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITSPluginManager, reinterpret_cast<void**>(&pTSVerifier_));
        if (FAILED(*result)) {
            QVT_LOG_ERROR(kLogTag, "CoCreateInstance - Timestamp Client failed. Error code = 0x%x",
                          static_cast<unsigned>(*result));
        }
    }
    return pTSVerifier_.get();
}

HRESULT CQVTPEImpl::VerifyTimeStampToken(CQVTPERequest& request, QVT_OP_INFO& record) {
    IQVTFileMgmt* files = pFileMgmt_.get();
    QVT_OP_TSVERIFY& details = record.TSVerify();
    // The current data goes with the step, whatever its outcome.
    struct DataRelease {
        CQVTPERequest& request;
        IQVTFileMgmt* files;
        ~DataRelease() { ReleaseCurrentData(request, files); }
    } dataRelease{request, files};

    Handle firstList(files);
    QVT_HANDLE list = details.hQVTOpList;
    if (list == 0) {
        HRESULT hr =
            files->EnumerateQVTObjects(request.hQVTDatum, QVTDATUM_OPLISTS, 0, firstList.Out(), 0);
        if (hr == QVT_E_VALUE_NOT_SET) return S_OK;
        if (FAILED(hr)) return hr;
        list = firstList.Get();
        if (list == 0) return S_OK;
    }
    Buffer info(files);
    {
        Handle operation(files);
        HRESULT hr =
            files->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, operation.Out(), 0);
        if (FAILED(hr)) return hr;
        if (operation.Get() == 0) return S_OK;
        hr = info.Read(operation.Get(), QVTOP_VALUE);
        if (FAILED(hr)) return hr;
    }
    ZUL_DATA_BLOB token{};
    QVT_OP_TIMESTAMP stamp;
    HRESULT hr = ffOpns_.DecodeTSTokenInfo(ZUL_DATA_BLOB{info.size, info.data}, &token, stamp);
    if (FAILED(hr)) return hr;
    struct TokenRelease {
        ZUL_DATA_BLOB& token;
        ~TokenRelease() { std::free(token.pbData); }
    } tokenRelease{token};

    ITSPluginManager* verifier = TimeStampVerifier(&hr);
    if (verifier == nullptr) return hr;

    QVT_LOG_TRACE(kLogTag, "Provider %s", stamp.szProviderName.c_str());
    const std::u16string provider = win::Utf8ToUtf16(stamp.szProviderName);
    com::Bstr tid;
    if (!stamp.TIDDetails.empty()) {
        QVT_LOG_TRACE(kLogTag, "Hash lenth %d", static_cast<int>(stamp.TIDDetails.size()));
        tid = com::Bstr::FromBytes(stamp.TIDDetails.data(), stamp.TIDDetails.size());
        QVT_LOG_TRACE(kLogTag, "Hash lenth %d", static_cast<int>(SysStringByteLen(tid.get())));
    } else {
        QVT_LOG_TRACE(kLogTag, "No Tid");
    }
    ZUL_DATA_BLOB data{};
    LONG bFile = 0;
    if (request.pData != nullptr) {
        QVT_LOG_TRACE(kLogTag, "Verify Timestamp with data in blob");
        data = *request.pData;
    } else if (request.szDataFile != nullptr) {
        QVT_LOG_TRACE(kLogTag, "Verify Timestamp with data in file");
        data = {static_cast<DWORD>(std::strlen(request.szDataFile)),
                reinterpret_cast<BYTE*>(request.szDataFile)};
        bFile = 1;
    }
    ZUL_DATA_BLOB templateData{static_cast<DWORD>(stamp.TemplateData.size()),
                               stamp.TemplateData.data()};
    BSTR tidBstr = tid.get();
    hr = verifier->OpenProvider(reinterpret_cast<LPCOLESTR>(provider.c_str()),
                                tidBstr != nullptr ? &tidBstr : nullptr, &templateData);
    if (FAILED(hr)) {
        QVT_LOG_TRACE(kLogTag, "OpenProvider %s Failed", stamp.szProviderName.c_str());
        return timestamp::ToPlugInResult(hr);
    }
    struct ProviderClose {
        ITSPluginManager* verifier;
        ~ProviderClose() { verifier->CloseProvider(); }
    } providerClose{verifier};

    if (request.bSilent) hr = verifier->SetSilentMode(1);
    // A datum marked modified no longer holds the data its time stamps covered: its tokens
    // are never checked against the data, and never reported valid.
    const bool check = details.bVerify != 0 && !DatumMarkedModified(files, request.hQVTDatum);
    if (check) {
        QVT_LOG_TRACE(kLogTag, "before VerifyTimestamp %x", static_cast<unsigned>(hr));
        hr = verifier->VerifyTimestamp(&token, &data, bFile, 0, 0);
        if (FAILED(hr)) {
            QVT_LOG_TRACE(kLogTag, "VerifyTimestamp  Failed");
            LPSTR text = nullptr;
            if (SUCCEEDED(verifier->GetErrorText(hr, &text)) && text != nullptr) {
                request.szResultText = text;
                verifier->FreeBuffer(TS_FREE_ERROR_TEXT, text);
            }
        }
    } else {
        QVT_LOG_TRACE(kLogTag, " No VerifyTimestamp");
    }
    // The component's text is of its own code; its caller reads the plug-in's.
    const HRESULT checked = FAILED(hr) ? timestamp::ToPlugInResult(hr)
                            : check    ? S_OK
                                       : QVTPE_E_TS_NOT_VERIFIED;

    // The token's time, vendor text and logo, whether or not it was checked.
    SYSTEMTIME time{};
    BSTR display = nullptr;
    BSTR* displayOut =
        details.pbstrVendorDisplay != nullptr ? details.pbstrVendorDisplay : &display;
    ZUL_DATA_BLOB logo{};
    const HRESULT described = verifier->GetTimestampTokenDetails(&token, &time, displayOut, &logo);
    if (FAILED(described)) {
        QVT_LOG_TRACE(kLogTag, "GetTimestampTokenDetails Failed");
    } else {
        if (details.pTimeFromToken != nullptr) *details.pTimeFromToken = time;
        if (details.pVendorLogo != nullptr) {
            *details.pVendorLogo = {};
            if (logo.cbData != 0 && logo.pbData != nullptr) {
                details.pVendorLogo->pbData = static_cast<BYTE*>(std::malloc(logo.cbData));
                if (details.pVendorLogo->pbData != nullptr) {
                    std::memcpy(details.pVendorLogo->pbData, logo.pbData, logo.cbData);
                    details.pVendorLogo->cbData = logo.cbData;
                }
            }
        }
    }
    if (logo.pbData != nullptr) verifier->FreeBuffer(TS_FREE_BLOB, logo.pbData);
    SysFreeString(display);
    return FAILED(checked) ? checked : timestamp::ToPlugInResult(described);
}

}  // namespace qvt::polenf
