// Signing under policy: the details of a signature record completed from the signing
// control's callbacks (GetSignDetails), and the signature itself (PerformSign): the
// confirmation, the signing time, the authenticated attributes, the to-be-signed value of
// the container, the signature through the signing facade, the new operation list that
// receives it, and the signer's certificate recorded in the container.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ContainerHandles.h"
#include "QVTPEImpl.h"
#include "SignatureAttributes.h"
#include "log/QvtLog.h"
#include "polenf/QVTOpDet.h"
#include "win/paths.h"
#include "win/time.h"

namespace qvt::polenf {
namespace {

// The identifier a signature carries when its caller gave none: the issuer and the serial
// number of the signer's certificate, which name the certificate (RFC 5280 §4.1.2.2), as
// "<issuer (RFC 4514)>; <serial in hexadecimal>". "" when the certificate does not decode.
std::string SignerIdOf(const std::string& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
    if (!certificate) return {};
    const std::unique_ptr<BIO, decltype(&BIO_free)> issuer(BIO_new(BIO_s_mem()), BIO_free);
    if (!issuer || X509_NAME_print_ex(issuer.get(), X509_get_issuer_name(certificate.get()), 0,
                                      XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    char* text = nullptr;
    const long length = BIO_get_mem_data(issuer.get(), &text);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr), BN_free);
    if (!serial) return {};
    const std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(serial.get()),
                                                     [](char* p) { OPENSSL_free(p); });
    if (!hex || text == nullptr || length <= 0) return {};
    return std::string(text, static_cast<size_t>(length)) + "; " + hex.get();
}

constexpr HRESULT QVTPE_E_NOT_SIGNATURE = static_cast<HRESULT>(0x800498c9);
constexpr HRESULT QVTPE_E_NO_SIGNING_CONTROL = static_cast<HRESULT>(0x80049819);
constexpr HRESULT QVTPE_E_BAD_ANSWER = static_cast<HRESULT>(0x800498cd);
constexpr HRESULT QVTPE_E_NO_HASH_ALGORITHM = static_cast<HRESULT>(0x800498d9);
constexpr HRESULT QVTPE_E_NO_SIGNER_CERT = static_cast<HRESULT>(0x800498cc);
constexpr HRESULT QVTPE_E_DETAILS_MEMORY = static_cast<HRESULT>(0x800498c1);

constexpr char kSigningControl[] = "DIDOV.didovCtrl.1";
constexpr int kHeapOk = -2;  // what the log lines report for the heap (see OperationRecords)

// The signing control's callbacks.
constexpr DISPID kGetSignerInfo = 67;
constexpr DISPID kGetSigningPreferences = 68;
constexpr DISPID kGetApplicationAttributes = 111;

// The kinds of signature bitmap the control reports.
constexpr LONG kLiveBitmap = 1;
constexpr LONG kBitmapFile = 2;
constexpr LONG kBitmapFileToo = 3;

// ---- Callback arguments ----------------------------------------------------------------------

// A by-reference argument: a VARIANT of this step that the control may overwrite.
void PutBstr(com::Variant& arg, const com::Bstr& value) {
    arg.Clear();
    arg.vt = VT_BSTR;
    arg.bstrVal = com::Bstr(value).Detach();
}

void PutText(com::Variant& arg, const std::string& text) {
    arg.Clear();
    arg.vt = VT_BSTR;
    arg.bstrVal = com::AllocBstrFromUtf8(text);
}

// A flag the control reads from the boolean field while the type tag stays empty.
void PutBareFlag(com::Variant& arg, BYTE flag) {
    arg.Clear();
    arg.boolVal = flag;
}

// A callback of the signing control: the call's own failure, else the failure the control
// answers as its long result (a cancelled page, a signer that cannot be found).
template <class... A>
HRESULT CallBack(const com::DispatchDriver& control, DISPID dispid, A&&... args) {
    com::Variant answer;
    HRESULT hr = control.InvokeMethod(dispid, &answer, std::forward<A>(args)...);
    if (SUCCEEDED(hr) && answer.vt == VT_I4 && FAILED(answer.lVal)) hr = answer.lVal;
    return hr;
}

bool IsOptional(const VARIANT& arg, VARTYPE type) { return arg.vt == type || arg.vt == VT_EMPTY; }

bool HasText(const VARIANT& arg) { return arg.vt == VT_BSTR && SysStringLen(arg.bstrVal) != 0; }

// A copy of the answer's byte string; null for an empty answer.
com::Bstr CopyOf(const VARIANT& arg) {
    if (arg.vt != VT_BSTR || arg.bstrVal == nullptr) return {};
    return com::Bstr::FromBytes(arg.bstrVal, SysStringByteLen(arg.bstrVal));
}

// A copy whose empty text becomes null.
com::Bstr CopyOfText(const VARIANT& arg) { return HasText(arg) ? CopyOf(arg) : com::Bstr(); }

std::string TextOf(const VARIANT& arg) {
    return arg.vt == VT_BSTR ? com::BstrToUtf8(arg.bstrVal) : std::string();
}

// The elements of an array of BSTR, copied; none for an empty answer.
HRESULT ReadArray(const VARIANT& arg, const char* what, std::vector<com::Bstr>* out) {
    out->clear();
    if (arg.vt == VT_EMPTY || arg.parray == nullptr) return S_OK;
    LONG lower = 0;
    LONG upper = -1;
    HRESULT hr = SafeArrayGetLBound(arg.parray, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(arg.parray, 1, &upper);
    for (LONG i = lower; SUCCEEDED(hr) && i <= upper; ++i) {
        BSTR element = nullptr;
        hr = SafeArrayGetElement(arg.parray, &i, &element);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "SafeArrayGetElement for %s. Return Code = 0x%x", what,
                          static_cast<unsigned>(hr));
            break;
        }
        out->push_back(com::Bstr::Attach(element));
    }
    if (FAILED(hr)) out->clear();
    return hr;
}

// An array of BSTR of the texts, for a by-reference argument.
HRESULT PutTextArray(com::Variant& arg, const std::vector<std::string>& texts) {
    com::SafeArray array(VT_BSTR, static_cast<ULONG>(texts.size()));
    if (array.get() == nullptr) return QVTPE_E_DETAILS_MEMORY;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        const com::Bstr element = com::Bstr::FromUtf8(texts[static_cast<size_t>(i)]);
        const HRESULT hr = SafeArrayPutElement(array.get(), &i, element.get());
        if (FAILED(hr)) return hr;
    }
    arg.Clear();
    arg.vt = VT_ARRAY | VT_BSTR;
    arg.parray = array.Detach();
    return S_OK;
}

// One level's application attributes from a pair of answers: OID texts and byte strings of
// equal number. A pair with no element leaves the list as it was.
HRESULT TakeAttributes(const VARIANT& oids, const VARIANT& values, const char* what,
                       std::vector<AppAttribute>* list) {
    std::vector<com::Bstr> oidTexts;
    std::vector<com::Bstr> valueBytes;
    HRESULT hr = ReadArray(oids, what, &oidTexts);
    if (SUCCEEDED(hr)) hr = ReadArray(values, what, &valueBytes);
    if (FAILED(hr)) return hr;
    if (oidTexts.empty() && valueBytes.empty()) return S_OK;
    // Every attribute needs its value: lists of different lengths are not an answer.
    if (oidTexts.size() != valueBytes.size()) return QVTPE_E_BAD_ANSWER;
    list->clear();
    for (size_t i = 0; i < oidTexts.size(); ++i) {
        AppAttribute attribute;
        attribute.szOID = oidTexts[i].Utf8();
        if (valueBytes[i].ByteLength() != 0) attribute.bstrValue = std::move(valueBytes[i]);
        list->push_back(std::move(attribute));
    }
    return S_OK;
}

SYSTEMTIME FromCalendar(const std::tm& calendar) {
    SYSTEMTIME time{};
    CQVTOpDet::TmToSystemTime(&time, &calendar);
    return time;
}

bool IsZero(const SYSTEMTIME& time) {
    const SYSTEMTIME zero{};
    return std::memcmp(&time, &zero, sizeof time) == 0;
}

bool IsZero(const std::tm& calendar) {
    return calendar.tm_year == 0 && calendar.tm_mon == 0 && calendar.tm_mday == 0 &&
           calendar.tm_hour == 0 && calendar.tm_min == 0 && calendar.tm_sec == 0;
}

}  // namespace

// ---- The details of a signature ----------------------------------------------------------------

HRESULT CQVTPEImpl::GetSignDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller) {
    if (record.eOpType != QVTOp_Signature) return QVTPE_E_NOT_SIGNATURE;
    QVT_OP_SIGN& sign = record.Sign();

    com::DispatchDriver* control = &signCallerDriver_;
    if (bUseCaller) {
        // The request's control: the caller may pass another one with every call.
        if (signCallerDriver_.get() != request.piCaller) {
            signCallerDriver_.AttachDispatch(request.piCaller, false);
        }
    } else {
        control = &signControlDriver_;
        if (signControlDriver_.get() == nullptr &&
            FAILED(signControlDriver_.CreateDispatch(kSigningControl))) {
            QVT_LOG_ERROR(kLogTag, "CreateDispatch of %s failed", kSigningControl);
            return QVTPE_E_NO_SIGNING_CONTROL;
        }
    }

    // GetSignerInfo: provider type and name, key container and specification, the encoded
    // certificate and its name.
    com::Variant provType, provName, contName, keySpec, certEncoded, certName, secFrk, credServer;
    PutBstr(provName, sign.bstrProvName);
    if (sign.nSecFrk != 0) {
        secFrk.vt = VT_I4;
        secFrk.lVal = sign.nSecFrk;
    }
    PutBstr(credServer, sign.bstrCredServerURL);
    HRESULT hr = CallBack(*control, kGetSignerInfo, &provType, &provName, &contName, &keySpec,
                          &certEncoded, &certName, &secFrk, &credServer);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "GetSignerInfo failed. Return Code = 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }

    // The signer certificate's own policies, before anything else is asked.
    hr = EvaluateCertPolicies(request, CopyOf(certEncoded),
                              certName.vt == VT_BSTR ? certName.bstrVal : nullptr, record);
    if (FAILED(hr)) return hr;
    request.bCertPoliciesDone = 1;

    // GetSigningPreferences: what the policy fixed goes in, the rest comes back.
    com::Variant hashName, signBitmap, timeStamp, liveSignature, reasons, preText, postText,
        location, comments, reasonToSign, notShowLocation, notShowReason, notShowComments,
        reasonsFromPolicy;
    PutBstr(hashName, sign.bstrHashAlgo);
    PutBstr(signBitmap, sign.bstrBitmap);
    if (sign.pbIncludeTime) {
        timeStamp.vt = VT_BOOL;
        timeStamp.boolVal = *sign.pbIncludeTime ? VARIANT_TRUE : VARIANT_FALSE;
    }
    if (sign.pnBitmapKind) {
        liveSignature.vt = VT_I4;
        liveSignature.lVal = *sign.pnBitmapKind;
    }
    if (sign.nReasons() > 0) {
        hr = PutTextArray(reasons, sign.ppszReasons);
        if (FAILED(hr)) return hr;
        sign.bReasonsFromPolicy = 1;
    }
    if (!sign.szPreText.empty()) PutText(preText, sign.szPreText);
    if (!sign.szPostText.empty()) PutText(postText, sign.szPostText);
    PutBareFlag(notShowLocation, sign.bNotShowLocation);
    PutBareFlag(notShowReason, sign.bNotShowReasonToSign);
    PutBareFlag(notShowComments, sign.bNotShowComments);
    PutBareFlag(reasonsFromPolicy, sign.bReasonsFromPolicy);
    hr =
        CallBack(*control, kGetSigningPreferences, &hashName, &signBitmap, &timeStamp,
                 &liveSignature, &reasons, &preText, &postText, &location, &comments, &reasonToSign,
                 &notShowLocation, &notShowReason, &notShowComments, &reasonsFromPolicy);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "GetSigningPreferences failed. Return Code = 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }

    // getApplicationAttributes: the document's, the section's and the signature's.
    com::Variant docOids, docValues, datumOids, datumValues, sigOids, sigValues;
    hr = CallBack(*control, kGetApplicationAttributes, &docOids, &docValues, &datumOids,
                  &datumValues, &sigOids, &sigValues);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "getApplicationAttributes failed. Return Code = 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }

    // Every answer must be of its type: required ones that type, the others that or empty.
    constexpr VARTYPE kTexts = VT_ARRAY | VT_BSTR;
    const bool typesHold = provType.vt == VT_I4 && provName.vt == VT_BSTR &&
                           IsOptional(contName, VT_BSTR) && IsOptional(keySpec, VT_I4) &&
                           certEncoded.vt == VT_BSTR && certName.vt == VT_BSTR &&
                           IsOptional(hashName, VT_BSTR) && IsOptional(signBitmap, VT_BSTR) &&
                           timeStamp.vt == VT_BOOL && liveSignature.vt == VT_I4 &&
                           IsOptional(reasons, kTexts) && IsOptional(preText, VT_BSTR) &&
                           IsOptional(postText, VT_BSTR) && IsOptional(location, VT_BSTR) &&
                           IsOptional(comments, VT_BSTR) && IsOptional(reasonToSign, VT_BSTR) &&
                           IsOptional(docOids, kTexts) && IsOptional(docValues, kTexts) &&
                           IsOptional(datumOids, kTexts) && IsOptional(datumValues, kTexts) &&
                           IsOptional(sigOids, kTexts) && IsOptional(sigValues, kTexts);
    if (!typesHold) {
        QVT_LOG_ERROR(kLogTag, "The signing control's answers are not of their types");
        return QVTPE_E_BAD_ANSWER;
    }

    sign.nProvType = provType.lVal;
    sign.bstrProvName = CopyOfText(provName);
    sign.bstrContName = CopyOfText(contName);
    sign.nKeySpec = keySpec.vt == VT_I4 ? keySpec.lVal : 0;
    if (!HasText(hashName)) return QVTPE_E_NO_HASH_ALGORITHM;
    sign.bstrHashAlgo = CopyOf(hashName);
    if (certEncoded.bstrVal == nullptr || SysStringByteLen(certEncoded.bstrVal) == 0) {
        return QVTPE_E_NO_SIGNER_CERT;
    }
    sign.bstrCert = CopyOf(certEncoded);
    sign.bstrCertName = CopyOfText(certName);
    // Every signature made here names its signer, so that a caller can ask for it later.
    if (sign.szSignerID.empty()) sign.szSignerID = SignerIdOf(sign.bstrCert.Bytes());
    // The bitmap by its kind: a live signature's bytes, or a bitmap file's.
    const LONG kind = liveSignature.lVal;
    if (kind == kLiveBitmap) {
        const std::string bytes =
            com::BstrBytes(signBitmap.vt == VT_BSTR ? signBitmap.bstrVal : nullptr);
        sign.pBitmapData =
            bytes.empty() ? std::nullopt : std::optional<Bytes>(Bytes(bytes.begin(), bytes.end()));
        sign.bstrBitmap = com::Bstr();
    } else if (kind == kBitmapFile || kind == kBitmapFileToo) {
        sign.bstrBitmap = CopyOfText(signBitmap);
        sign.pBitmapData.reset();
    }
    sign.pnBitmapKind = kind;
    sign.pbIncludeTime = static_cast<BYTE>(timeStamp.boolVal != VARIANT_FALSE ? 1 : 0);

    // The policy's reasons stay; the control's are taken only when it had none.
    if (sign.ppszReasons.empty()) {
        std::vector<com::Bstr> chosen;
        hr = ReadArray(reasons, "ReasonsToSign", &chosen);
        if (FAILED(hr)) return hr;
        for (const com::Bstr& reason : chosen) sign.ppszReasons.push_back(reason.Utf8());
    }
    hr = TakeAttributes(docOids, docValues, "DocAttributes", &sign.AppAttrs);
    if (SUCCEEDED(hr))
        hr = TakeAttributes(datumOids, datumValues, "DatumAttributes", &sign.DatumAttrs);
    if (SUCCEEDED(hr)) hr = TakeAttributes(sigOids, sigValues, "SigAttributes", &sign.SigAttrs);
    if (FAILED(hr)) return hr;
    if (sign.szPreText.empty()) sign.szPreText = TextOf(preText);
    if (sign.szPostText.empty()) sign.szPostText = TextOf(postText);
    // A text the control answers replaces the caller's; one it leaves empty keeps it (a host
    // that set the reason before a silent signature gets it into the signature).
    if (location.vt != VT_EMPTY) sign.szLocation = TextOf(location);
    if (comments.vt != VT_EMPTY) sign.szComments = TextOf(comments);
    if (reasonToSign.vt != VT_EMPTY) sign.szReason = TextOf(reasonToSign);

    QVT_LOG_TRACE(kLogTag, "End GetOpDetailsForSign Return Code = 0x%x, Heapcheck = %d",
                  static_cast<unsigned>(hr), kHeapOk);
    return hr;
}

// ---- The signature
// -------------------------------------------------------------------------------

HRESULT CQVTPEImpl::PerformSign(QVT_OP_INFO& record, CQVTPERequest& request, QVT_HANDLE* phOpList,
                                BYTE bFirst, BYTE bAttachData) {
    if (record.eOpType != QVTOp_Signature) return QVTPE_E_NOT_SIGNATURE;
    QVT_OP_SIGN& sign = record.Sign();
    facades::CUnionSign* signer = SigningFacade();
    if (signer == nullptr) {
        QVT_LOG_ERROR(kLogTag,
                      "CoCreateInstance - IVqSign and IKQSign (BOTH) failed. Error code = 0x%x",
                      static_cast<unsigned>(signFacadeResult_));
        return signFacadeResult_;
    }
    HRESULT hr = ConfirmSigning(sign, request.bSilent);
    if (FAILED(hr)) return hr;

    // The signing time: the time stamp's of this request, else the time the caller gave
    // (a host that prepared the signature showed that time in the document's appearance), else
    // the time its OCSP answer was produced, else now.
    if (sign.pbIncludeTime && *sign.pbIncludeTime != 0) {
        if (!IsZero(request.TimeFromTimeStamp)) {
            QVT_LOG_TRACE(kLogTag, "Time From timeStamp used");
            sign.pSigningTime = request.TimeFromTimeStamp;
        } else if (sign.pSigningTime && !IsZero(*sign.pSigningTime)) {
            QVT_LOG_TRACE(kLogTag, "Signing time given by the caller used");
        } else if (!IsZero(request.tmResponseProducedAt)) {
            sign.pSigningTime = FromCalendar(request.tmResponseProducedAt);
        } else {
            SYSTEMTIME now{};
            GetSystemTime(&now);
            sign.pSigningTime = now;
        }
    }
    if (sign.bstrBitmap.Length() != 0) {
        const std::string bytes = sign.bstrBitmap.Bytes();
        sign.pBitmapBlob = Bytes(bytes.begin(), bytes.end());
    }

    IQVTFileMgmt* files = pFileMgmt_.get();
    // A section's label is signed with it, so that the signature vouches for the section it
    // was made for: an attribute of the suite's own among the application attributes.
    {
        Buffer label(files);
        const HRESULT read = label.Read(request.hQVTDatum, QVTDATUM_SECTION_ID);
        if (FAILED(read) && read != QVT_E_VALUE_NOT_SET) return read;
        std::erase_if(sign.SigAttrs, [](const AppAttribute& attribute) {
            return attribute.szOID == kSectionLabelAttribute;
        });
        if (SUCCEEDED(read) && label.data != nullptr && label.size != 0) {
            sign.SigAttrs.push_back(
                {kSectionLabelAttribute, com::Bstr::FromBytes(label.data, label.size)});
        }
    }
    // The document's and the datum's application attributes.
    QVT_HANDLE* appArray = nullptr;
    DWORD appCount = 0;
    hr = ffOpns_.PrepareDocDatumAttrs(sign.AppAttrs, sign.DatumAttrs, &appArray, &appCount);
    AttributeHandles appAttributes(files);
    for (DWORD i = 0; i < appCount; ++i) appAttributes.Add(appArray[i]);
    std::free(appArray);
    if (FAILED(hr)) return hr;

    AttributeHandles attributes(files);
    hr = BuildSignatureAttributes(files, request.pPolicySigDigest, sign, &attributes);
    if (FAILED(hr)) return hr;

    // The signature: detached, without certificates.
    std::string providerName = sign.bstrProvName.Utf8();
    std::string containerName = sign.bstrContName.Utf8();
    const std::string hashAlgorithm = sign.bstrHashAlgo.Utf8();
    std::string certificate = sign.bstrCert.Bytes();
    ZUL_DATA_BLOB certificateBlob{static_cast<DWORD>(certificate.size()),
                                  reinterpret_cast<BYTE*>(certificate.data())};
    _KEYINFO key{};
    key.cspName = sign.bstrProvName.get() != nullptr ? providerName.data() : nullptr;
    key.cspType = sign.nProvType;
    key.keyContainer = sign.bstrContName.get() != nullptr ? containerName.data() : nullptr;
    key.dwKeyUsage = static_cast<DWORD>(sign.nKeySpec);
    key.keyCert = &certificateBlob;
    ZUL_DATA_BLOB signedData{};
    SIGN_OPN_PARAMS params{};
    params.pKeyInfo = &key;
    params.lpszHashAlg = hashAlgorithm.c_str();
    params.lpszInnerOID = nullptr;
    params.bDetached = TRUE;
    params.bBare = FALSE;
    params.certsToInclude = ADD_NO_CERTS;
    params.pSignedData = &signedData;

    const bool inMemory = request.pData != nullptr;
    if (!inMemory && request.szDataFile != nullptr && signer->SignsParts(key.cspName)) {
        // A data file is signed in one read: the signer reads the encoded to-be-signed value
        // as its head, the file itself and its tail, and no copy of the file is made.
        TbsFrame frame;
        hr = ffOpns_.BuildTBSFrame(request.szDataFile, attributes.data(), attributes.size(),
                                   appAttributes.data(), appAttributes.size(), &frame);
        if (FAILED(hr)) return hr;
        const CONTENT_PART parts[] = {
            {nullptr, frame.head.data(), static_cast<DWORD>(frame.head.size())},
            {request.szDataFile, nullptr, static_cast<DWORD>(frame.valueSize)},
            {nullptr, frame.tail.data(), static_cast<DWORD>(frame.tail.size())},
        };
        hr = signer->SignParts(&params, parts, static_cast<DWORD>(std::size(parts)));
    } else {
        // The to-be-signed value: in memory for data in memory, else in a temporary file.
        Buffer tbsBlob(files);
        char* tbsFile = nullptr;
        ZUL_DATA_BLOB tbsBytes{};
        hr = ffOpns_.BuildTBSValue(inMemory ? nullptr : request.szDataFile, request.pData,
                                   attributes.data(), attributes.size(), appAttributes.data(),
                                   appAttributes.size(), inMemory ? nullptr : &tbsFile,
                                   inMemory ? &tbsBytes : nullptr);
        tbsBlob.data = tbsBytes.pbData;
        tbsBlob.size = tbsBytes.cbData;
        const auto dropTbsFile = [&] {
            if (tbsFile == nullptr) return;
            DeleteFile(tbsFile);
            files->QVTFree(reinterpret_cast<BYTE*>(std::exchange(tbsFile, nullptr)));
        };
        if (FAILED(hr)) {
            dropTbsFile();
            return hr;
        }
        params.lpszInFilename = tbsFile;
        params.pDataToSign = inMemory ? &tbsBytes : nullptr;
        hr = signer->Sign(&params);
        dropTbsFile();
    }
    if (FAILED(hr))
        QVT_LOG_ERROR(kLogTag, "Sign failed. Error code = 0x%x", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr) && bAttachData &&
        (request.pData != nullptr || request.szDataFile != nullptr)) {
        hr = ffOpns_.SetDatumValueIfUnset(request.hQVTDatum, request.pData, request.szDataFile);
    }

    if (SUCCEEDED(hr)) {
        // The attribute objects went into the to-be-signed value: the signature object
        // gets its own.
        attributes.Reset();
        hr = BuildSignatureAttributes(files, request.pPolicySigDigest, sign, &attributes);
        Buffer encoded(files);
        if (SUCCEEDED(hr)) {
            ZUL_DATA_BLOB object{};
            hr = ffOpns_.BuildSignatureObject(&signedData, attributes.data(), attributes.size(),
                                              nullptr, 0, &object);
            encoded.data = object.pbData;
            encoded.size = object.cbData;
        }
        if (SUCCEEDED(hr)) {
            // The signer's certificate goes into the container before the signature does,
            // so that a failure to store it leaves no new operation list behind: a
            // self-signed one joins the container's list, any other is stored with its chain.
            if (CQVTOpDet::GetAUCertInfo(certificateBlob)) {
                QVT_BLOB blob{certificateBlob.cbData, certificateBlob.pbData};
                hr = files->SetQVTObjectValues(request.hQVTFile, QVTFILE_CERTS,
                                               reinterpret_cast<BYTE*>(&blob), 1);
            } else {
                hr = StoreCertChain(request, record, &certificateBlob);
            }
        }
        if (SUCCEEDED(hr)) {
            const LONG kinds[] = {kSignatureOperation};
            const ZUL_DATA_BLOB value{encoded.size, encoded.data};
            hr = ffOpns_.AddOperationList(kinds, &value, 1, request.hQVTDatum, phOpList);
            if (SUCCEEDED(hr) && bFirst) sign.hNewElem = *phOpList;
        }
    }
    if (signedData.pbData != nullptr) {
        signer->FreeProviderOutput(eZULDataBlob, reinterpret_cast<LPSTR>(&signedData));
    }
    return hr;
}

}  // namespace qvt::polenf
