#include "ValidateCert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OcspResponse.h"
#include "OcspValidation.h"
#include "certval/RecordMemory.h"
#include "log/QvtLog.h"
#include "vqvalvsp/VqValVSP.h"
#include "vsp/CrlValidation.h"
#include "vsp/KitStatus.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/scope_exit.h"

namespace qvt::vqvalvsp {
namespace {

using certval::AllocateZeroed;
using vsp::Blob;
using vsp::GenericResponse;
using vsp::ValidationThreadData;

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr DWORD kRecordOcsp = 2;
constexpr DWORD kRecordCrl = 3;
// The low byte of an OCSP record's status word: a request was sent and answered.
constexpr DWORD kOcspAnswered = 1;
// The status word keeps 16 bits when the chain's findings are written into it.
constexpr DWORD kLowWord = 0xFFFF;
constexpr DWORD kExpiryBits = VAL_STATUS_EXPIRED | VAL_STATUS_NOT_EXPIRED;

HRESULT KitFailure(int error) {
    return static_cast<HRESULT>(static_cast<DWORD>(error) | static_cast<DWORD>(VQVSP_E_FAMILY));
}

Der BytesOf(const ZUL_DATA_BLOB& blob) {
    if (blob.pbData == nullptr) return {};
    return {blob.pbData, blob.cbData};
}

bool Equal(Der a, Der b) { return std::ranges::equal(a, b); }

bool InList(const st_VQ_DATA_BLOB_LIST* list, Der certificate) {
    if (list == nullptr || list->pListOfBlob == nullptr) return false;
    for (DWORD i = 0; i < list->dwSizeOfList; ++i) {
        if (Equal(BytesOf(list->pListOfBlob[i]), certificate)) return true;
    }
    return false;
}

Blob ExportDer(VTK_CTX context, VTK_CERT certificate) {
    VTK_BUFFER* der = nullptr;
    if (Vtk_CertExport(context, certificate, VTK_FORMAT_DER, &der) != VTK_OK || der == nullptr) {
        return {};
    }
    Blob bytes(der->data, der->data + der->length);
    Vtk_BufferDelete(der);
    return bytes;
}

ZUL_DATA_BLOB BlobOf(Blob& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

// The revocation finding of two certificates of one chain: revoked over unknown over good.
DWORD WorstRevocation(DWORD earlier, DWORD later) {
    const DWORD both = (earlier | later) & VAL_STATUS_REVOCATION_BITS;
    const DWORD worst = (both & VAL_STATUS_REVOKED)   ? VAL_STATUS_REVOKED
                        : (both & VAL_STATUS_UNKNOWN) ? VAL_STATUS_UNKNOWN
                                                      : both;
    return (later & ~VAL_STATUS_REVOCATION_BITS) | worst;
}

using ChainPtr = certval::RecordPtr<VqVspCertChain>;

// A hard link "Zul....tmp.crl" beside the reserved name `copy` to the cache file the record's
// CRL was read from, while that path still names the same file; the reserved name goes.
// Nothing when the link cannot be made (another file system, the file replaced since).
std::optional<std::string> LinkOfCrl(const GenericResponse& record, const char* copy) {
    if (record.crlFile.empty()) return std::nullopt;
    const std::string link = std::string(copy) + ".crl";
    if (::link(record.crlFile.c_str(), link.c_str()) != 0) return std::nullopt;
    struct stat linked {};
    if (::stat(link.c_str(), &linked) != 0 ||
        vsp::FileIdentity{linked.st_dev, linked.st_ino} != record.crlIdentity) {
        ::unlink(link.c_str());
        return std::nullopt;
    }
    DeleteFile(copy);
    return link;
}

// The record's own copy of its CRL in the private temporary folder, named "Zul....tmp" (or
// "Zul....tmp.crl" for a hard link to the cache file it was read from): its path, or nothing
// when it cannot be made. Nothing needs the copy after a crash: it is not flushed.
std::optional<std::string> CopyOfCrl(const GenericResponse& record) {
    char copy[MAX_PATH] = {};
    const std::string temp = win::TempFolder();
    if (temp.empty() || GetTempFileName(temp.c_str(), "Zul", 0, copy) == 0) {
        QVT_LOG_ERROR(kLogTag, "ValidateCert: no temporary file for a copy of the CRL");
        return std::nullopt;
    }
    if (std::optional<std::string> link = LinkOfCrl(record, copy)) return link;
    const Blob& crl = record.crl;
    const std::string_view bytes(reinterpret_cast<const char*>(crl.data()), crl.size());
    if (win::ReplaceFile(copy, bytes, 0600, nullptr, win::Durability::Scratch) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ValidateCert: the CRL could not be copied to %s", copy);
        DeleteFile(copy);
        return std::nullopt;
    }
    return std::string(copy);
}

// The arguments of one VqVSP_ValidateCert.
struct Request {
    const ZUL_DATA_BLOB* certificate;
    const st_VQ_VAL_MECHANISM* mechanism;
    DWORD mode;
    const st_VQ_DATA_BLOB_LIST* intermediates;
    const st_VQ_DATA_BLOB_LIST* trusted;
    const st_VQ_VAL_UI* ui;
    bool returnChain;
    bool returnResponse;
    VqVspCertChain** chain;
    st_VQ_VAL_RESPONSE** response;
    DWORD* status;
};

// One validation: its kit objects live from the kit context to the end of the call.
class Validation {
public:
    Validation(const Request& request, ValidationThreadData& data, ValidationSettings settings)
        : request_(request), data_(data), settings_(std::move(settings)) {
        ocsp_.mechanism = request.mechanism;
        ocsp_.ui = request.ui;
        ocsp_.mode = request.mode;
        ocsp_.settings = &settings_;
    }
    ~Validation() {
        FreeGenericResponses();
        if (ocsp_.context != 0) {
            vsp::delCertsFromList(ocsp_.validation, ocsp_.context, trusted_, intermediate_,
                                  ocsp_.responders);
        }
    }
    Validation(const Validation&) = delete;
    Validation& operator=(const Validation&) = delete;

    HRESULT Run();

private:
    DWORD& Status() { return *request_.status; }
    bool TrustedRootShortcut(Der certificate);
    HRESULT CheckRevocation(Mechanism chosen, int urlSource);
    int PrepareResponders(VTK_CERT issuer);
    bool ReplaceValidationObject();
    void ProcessPath();
    HRESULT SuccessExit();
    HRESULT ErrorExit(HRESULT code);
    void returnChain();
    void AddSingleResp(st_VQ_ENCODED_CERT_STATUS& entry, Blob& certificate, DWORD kitStatus);
    void returnResponse();
    void FreeGenericResponses() noexcept;

    const Request& request_;
    ValidationThreadData& data_;
    const ValidationSettings settings_;
    OcspCall ocsp_;
    VTK_CERTSTORE trusted_ = 0;
    VTK_CERTSTORE intermediate_ = 0;
};

HRESULT Validation::Run() {
    const Der certificate = BytesOf(*request_.certificate);
    if (TrustedRootShortcut(certificate)) return S_OK;

    int result = vsp::prepareValicertStructures(&ocsp_.context, request_.ui, settings_.kit);
    if (result != VTK_OK) return ErrorExit(result);
    ocsp_.validation = Vtk_ValidationNew(ocsp_.context);
    if (ocsp_.validation == 0) return ErrorExit(VTK_ERR_NO_VALIDATION);
    result = vsp::prepareCertStores(ocsp_.context, &intermediate_, &trusted_, request_.trusted,
                                    request_.intermediates, data_);
    if (result != VTK_OK) return ErrorExit(result);
    vsp::SSLEnabling(ocsp_.context, trusted_);

    Mechanism chosen = Mechanism::None;
    int urlSource = kUrlFromRequest;
    const HRESULT choice = ChooseValidationMechanism(certificate, request_.mechanism, &ocsp_.mode,
                                                     settings_, &chosen, &urlSource);
    if (FAILED(choice)) return ErrorExit(choice);

    vsp::ChainBuildRecord record{ocsp_.context, VTK_VM_CRL};
    result = vsp::AddStoreCertChainHandle(ocsp_.context, ocsp_.validation, trusted_, intermediate_,
                                          *request_.certificate, record, request_.status);
    if (result != VTK_OK) return ErrorExit(result);
    if (settings_.enablePolicyProcessing != 0) ProcessPath();

    if ((Status() & VAL_STATUS_TRUSTED) == 0) {
        QVT_LOG_TRACE(kLogTag, "ValidateCert: the chain is not trusted: no revocation check");
        Vtk_CloseLog(ocsp_.context);
        if (request_.returnResponse) returnResponse();
        return SuccessExit();
    }
    const bool online = ocsp_.mode == VQ_CHECK_ONLINE || ocsp_.mode == VQ_CHECK_ONLINE_2;
    if ((!online && chosen == Mechanism::Ocsp) || ocsp_.mode == VQ_CHECK_CHAIN_ONLY) {
        return SuccessExit();
    }
    if (chosen != Mechanism::None) {
        const HRESULT checked = CheckRevocation(chosen, urlSource);
        if (checked != S_OK) return ErrorExit(checked);
    }
    Vtk_CloseLog(ocsp_.context);
    if (request_.returnResponse) returnResponse();
    return SuccessExit();
}

bool Validation::TrustedRootShortcut(Der certificate) {
    const bool trustedRoot = InList(request_.trusted, certificate) ||
                             std::ranges::any_of(data_.trustedRoots, [&](const Blob& root) {
                                 return Equal(root, certificate);
                             });
    if (!trustedRoot) return false;
    constexpr DWORD kTrustedGood = VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;
    Status() |= kTrustedGood;
    QVT_LOG_TRACE(kLogTag, "ValidateCert: the certificate is a trusted root");
    if (request_.returnChain) {
        ChainPtr chain(AllocateZeroed<VqVspCertChain>());
        chain->entries = AllocateZeroed<st_VQ_ENCODED_CERT_STATUS>(1);
        chain->count = 1;
        chain->entries[0].certEncoded = certval::CopyBlob(certificate);
        chain->entries[0].valStatus = kTrustedGood;
        *request_.chain = chain.release();
    }
    return true;
}

// Checks the certificate and then each issuer up to, but not including, the root.
HRESULT Validation::CheckRevocation(Mechanism chosen, int urlSource) {
    // The question before going on-line, once: before the first OCSP request (a responder is
    // always asked), or when a CRL check is about to fetch a CRL; never when the user's
    // settings say not to ask.
    vsp::OnlineQuestion question;
    if (settings_.doOnlinePrompt != 0) {
        question = vsp::OnlineQuestion(*request_.certificate, request_.ui);
    }
    Blob current(request_.certificate->pbData,
                 request_.certificate->pbData + request_.certificate->cbData);
    DWORD earlierFindings = 0;
    for (size_t index = 0;; ++index) {
        data_.responses.push_back(std::make_unique<GenericResponse>());
        data_.currentResponse = static_cast<LONG>(data_.responses.size() - 1);
        GenericResponse& record = *data_.responses.back();
        if (!ReplaceValidationObject()) return VTK_ERR_NO_VALIDATION;
        const VTK_CERT handle = data_.chainCerts[index];
        const VTK_CERT issuer =
            index + 1 < data_.chainCerts.size() ? data_.chainCerts[index + 1] : 0;

        bool fallback = false;
        if (chosen == Mechanism::Ocsp) {
            question.Ask(&ocsp_.mode);
            record.kind = kRecordOcsp;
            const int prepared = PrepareResponders(issuer);
            if (prepared != VTK_OK) return prepared;
            if (ValidateOCSP(ocsp_, current, handle, issuer, request_.status, &fallback,
                             urlSource) != VTK_OK) {
                Status() = (Status() & ~VAL_STATUS_REVOCATION_BITS) | VAL_STATUS_UNKNOWN;
            }
        }
        if (chosen == Mechanism::Crl ||
            (chosen == Mechanism::Ocsp && fallback && settings_.fallbackToCRLValidation != 0)) {
            if (chosen == Mechanism::Ocsp) {
                if (record.vaData != 0) Vtk_VaDataDelete(ocsp_.context, record.vaData);
                record.vaData = 0;
                record.rawResponse.clear();
                record.statusWord = 0;
                if (!ReplaceValidationObject()) return VTK_ERR_NO_VALIDATION;
            }
            record.kind = kRecordCrl;
            const int crl = vsp::ValidateWithCRL(ocsp_.context, &ocsp_.validation, BlobOf(current),
                                                 handle, request_.mechanism, request_.status,
                                                 &ocsp_.mode, request_.ui, settings_.crl, question);
            if (crl != VTK_OK) {
                QVT_LOG_TRACE(kLogTag, "ValidateCert: CRL check failed: 0x%x",
                              static_cast<unsigned>(crl));
                Status() = WorstRevocation(earlierFindings, Status());
                return S_OK;
            }
        }
        // Every certificate checked counts: a revoked certificate anywhere in the chain is
        // not hidden by a good issuer checked after it.
        if (index > 0) Status() = WorstRevocation(earlierFindings, Status());
        earlierFindings = Status();

        if (settings_.validateCompleteCertChain == 0) return S_OK;
        if (index + 2 >= data_.chainCerts.size()) return S_OK;  // the root is never checked
        current = ExportDer(ocsp_.context, data_.chainCerts[index + 1]);
        // An issuer's mechanism is chosen as the certificate's was. A call that may go online
        // if need be and went offline on the way (defaulting to the installed CRLs, or
        // answered from the cache) defaults to the installed CRLs for an issuer that names
        // no responder nor distribution point too: otherwise that issuer would go unchecked
        // and the path stay undecided whatever CRLs are installed. The check stays offline.
        DWORD mode = ocsp_.mode;
        const bool wentOffline = request_.mode == VQ_CHECK_ONLINE_2 && mode == VQ_CHECK_OFFLINE;
        if (wentOffline) mode = VQ_CHECK_ONLINE_2;
        const HRESULT choice = ChooseValidationMechanism(current, request_.mechanism, &mode,
                                                         settings_, &chosen, &urlSource);
        if (FAILED(choice)) return choice;
        if (!wentOffline) ocsp_.mode = mode;
    }
}

// The responder store, made on first use from the trusted certificates, and OCSP named for
// the issuer's certificates.
int Validation::PrepareResponders(VTK_CERT issuer) {
    if (ocsp_.responders == 0) {
        if (Vtk_CertStoreNew(ocsp_.context, &ocsp_.responders) != VTK_OK) return VTK_ERR_NO_STORE;
        const st_VQ_DATA_BLOB_LIST* trusted = request_.trusted;
        for (DWORD i = 0;
             trusted != nullptr && trusted->pListOfBlob != nullptr && i < trusted->dwSizeOfList;
             ++i) {
            const ZUL_DATA_BLOB& blob = trusted->pListOfBlob[i];
            Vtk_CertStoreAddCertRaw(ocsp_.context, ocsp_.responders, blob.pbData, blob.cbData);
        }
        for (const Blob& root : data_.trustedRoots) {
            Vtk_CertStoreAddCertRaw(ocsp_.context, ocsp_.responders, root.data(), root.size());
        }
    }
    return Vtk_CtxtSetVaInfo(ocsp_.context, issuer, nullptr, VTK_VM_OCSP, nullptr, 0);
}

bool Validation::ReplaceValidationObject() {
    if (ocsp_.validation != 0) Vtk_ValidationDelete(ocsp_.validation);
    ocsp_.validation = Vtk_ValidationNew(ocsp_.context);
    return ocsp_.validation != 0;
}

void Validation::ProcessPath() {
    std::vector<std::vector<uint8_t>> chain;
    for (const VTK_CERT certificate : data_.chainCerts) {
        chain.push_back(ExportDer(ocsp_.context, certificate));
    }
    if (!pathproc::doPathProcessing(chain, settings_.path)) {
        QVT_LOG_TRACE(kLogTag, "ValidateCert: path processing failed: the chain is untrusted");
        Status() = (Status() & ~(VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN)) | VAL_STATUS_UNTRUSTED;
    }
}

HRESULT Validation::SuccessExit() {
    if (request_.returnChain) returnChain();
    FreeGenericResponses();
    return S_OK;
}

HRESULT Validation::ErrorExit(HRESULT code) {
    if (request_.returnChain) returnChain();
    FreeGenericResponses();
    if (code == VTK_ERR_NO_TRUST) {
        Status() |= VAL_STATUS_UNTRUSTED;
        QVT_LOG_TRACE(kLogTag, "Success  :Trust could not be established");
        return S_OK;
    }
    Status() |= VAL_STATUS_UNKNOWN;
    QVT_LOG_ERROR(kLogTag, "ValidateCert failed: %d", static_cast<int>(code));
    return KitFailure(code);
}

// The chain, each certificate with the kit status of its record: the i-th record belongs to
// the i-th certificate while records remain.
void Validation::returnChain() {
    const size_t count = data_.chainCerts.size();
    const bool completeChain = settings_.validateCompleteCertChain != 0;
    ChainPtr chain(AllocateZeroed<VqVspCertChain>());
    chain->entries = AllocateZeroed<st_VQ_ENCODED_CERT_STATUS>(count);
    chain->count = static_cast<DWORD>(count);
    bool anyExpired = false, anyRevoked = false, anyUnknown = false, anyStale = false;
    DWORD endEntityStatus = 0;
    for (size_t i = 0; i < count; ++i) {
        const GenericResponse* record =
            i < data_.responses.size() ? data_.responses[i].get() : nullptr;
        DWORD kitStatus = vsp::kKitStatusUnknown;
        bool endEntityValues = true;
        std::optional<VTK_SINGLE_DETAILS> single;
        if (record == nullptr) {
            kitStatus = i + 1 == count && count >= 2 ? vsp::kKitStatusGood : vsp::kKitStatusUnknown;
        } else if (record->kind == kRecordCrl) {
            kitStatus = record->statusWord;
        } else if (record->kind == kRecordOcsp && (record->statusWord & 0xFF) == kOcspAnswered) {
            VTK_SINGLE_DETAILS details{};
            if (Vtk_VaDataResponseSingleDetailsGetith(ocsp_.context, record->vaData, 0, &details) ==
                VTK_OK) {
                kitStatus = static_cast<DWORD>(details.status);
                single = details;
            }
        } else {
            endEntityValues = false;
        }
        if (endEntityValues && !completeChain) {
            if (i == 0) {
                Status() = vsp::MapKitStatus(kitStatus, Status());
                endEntityStatus = kitStatus;
            } else {
                kitStatus = endEntityStatus;
            }
        }
        Blob certificate = ExportDer(ocsp_.context, data_.chainCerts[i]);
        // An answer fills the entry only when it speaks of this certificate.
        bool fill = true;
        if (single) {
            const Blob issuer =
                i + 1 < count ? ExportDer(ocsp_.context, data_.chainCerts[i + 1]) : Blob{};
            fill = compareCertID(single->certId, certificate, issuer);
        }
        if (fill) AddSingleResp(chain->entries[i], certificate, kitStatus);
        anyExpired = anyExpired || (chain->entries[i].valStatus & VAL_STATUS_EXPIRED) != 0;
        // Each certificate's revocation as its word reads it (stale information decides
        // nothing).
        const DWORD revocation = vsp::MapKitStatus(kitStatus, 0);
        anyRevoked = anyRevoked || (revocation & VAL_STATUS_REVOKED) != 0;
        anyUnknown = anyUnknown || (revocation & VAL_STATUS_UNKNOWN) != 0;
        anyStale = anyStale || (revocation & VAL_STATUS_RESPONSE_EXPIRED) != 0;
    }
    DWORD word = Status() & kLowWord & ~kExpiryBits;
    word |= anyExpired ? VAL_STATUS_EXPIRED : VAL_STATUS_NOT_EXPIRED;
    if (count > 0) {
        // A chain is good only when no certificate of it is revoked, unknown or known only
        // from stale information (which leaves the revocation bits clear).
        word &= ~(VAL_STATUS_REVOCATION_BITS | VAL_STATUS_RESPONSE_EXPIRED);
        if (anyRevoked) {
            word |= VAL_STATUS_REVOKED;
        } else if (anyUnknown) {
            word |= VAL_STATUS_UNKNOWN;
        } else if (anyStale) {
            word |= VAL_STATUS_RESPONSE_EXPIRED;
        } else {
            word |= VAL_STATUS_GOOD;
        }
    }
    Status() = word;
    if (count >= 2 && (Status() & VAL_STATUS_TRUSTED) != 0) {
        DWORD& root = chain->entries[count - 1].valStatus;
        root = (root & ~VAL_STATUS_REVOCATION_BITS) | VAL_STATUS_GOOD;
    }
    if (count > 0) *request_.chain = chain.release();
}

void Validation::AddSingleResp(st_VQ_ENCODED_CERT_STATUS& entry, Blob& certificate,
                               DWORD kitStatus) {
    entry.certEncoded = certval::CopyBlob(certificate);
    entry.valStatus = vsp::MapKitStatus(kitStatus, 0);
    if (const std::optional<bool> expired = IsExpired(certificate)) {
        entry.valStatus |= *expired ? VAL_STATUS_EXPIRED : VAL_STATUS_NOT_EXPIRED;
    }
    if (Status() & VAL_STATUS_TRUSTED) {
        entry.valStatus |= VAL_STATUS_TRUSTED;
    } else if (Status() & VAL_STATUS_UNTRUSTED) {
        entry.valStatus |= VAL_STATUS_UNTRUSTED;
    }
}

// The raw responses of the leading records of the first record's kind.
void Validation::returnResponse() {
    if (data_.responses.empty()) return;
    const DWORD kind = data_.responses.front()->kind;
    if (kind != kRecordOcsp && kind != kRecordCrl) return;
    const auto end = std::ranges::find_if(
        data_.responses, [kind](const auto& record) { return record->kind != kind; });
    const size_t count = static_cast<size_t>(end - data_.responses.begin());
    certval::RecordPtr<st_VQ_VAL_RESPONSE> response = certval::NewRecord<st_VQ_VAL_RESPONSE>();
    response->mechanismType = kind == kRecordOcsp ? VQ_OCSP : VQ_CRL;
    response->Responses = AllocateZeroed<ZUL_DATA_BLOB>(count);
    response->pServerURL = AllocateZeroed<LPSTR>(count);
    if (kind == kRecordCrl) response->pBlobCertIssuerDNs = AllocateZeroed<ZUL_DATA_BLOB>(count);
    LONG& stored = response->NoOfResponses;
    for (size_t i = 0; i < count; ++i) {
        GenericResponse& record = *data_.responses[i];
        if (kind == kRecordOcsp) {
            const std::optional<Blob> bytes = SuccessfulResponseBytes(record.rawResponse);
            if (!bytes) continue;
            response->Responses[stored] = certval::CopyBlob(*bytes);
            response->pServerURL[stored] = certval::CopyText(ocsp_.responderUrl.c_str());
            ++stored;
        } else if (!record.crl.empty()) {
            // The copy belongs to the record, which names it by its path with the terminating
            // zero counted (certval/CrlCopies.h).
            const std::optional<std::string> path = CopyOfCrl(record);
            if (!path) continue;
            // Until the record counts it, the copy is nobody's: it goes if a step fails.
            auto removeCopy = win::ScopeExit([&path] { DeleteFile(path->c_str()); });
            response->Responses[stored] = certval::CopyBlob(
                Der(reinterpret_cast<const BYTE*>(path->c_str()), path->size() + 1));
            response->pServerURL[stored] = certval::CopyText(record.url.c_str());
            response->pBlobCertIssuerDNs[stored] = certval::CopyBlob(record.issuerName);
            ++stored;
            removeCopy.Release();
        }
    }
    *request_.response = response.release();
}

void Validation::FreeGenericResponses() noexcept {
    for (const std::unique_ptr<GenericResponse>& record : data_.responses) {
        if (record->vaData != 0) Vtk_VaDataDelete(ocsp_.context, record->vaData);
    }
    data_.responses.clear();
    data_.currentResponse = -1;
}

}  // namespace

HRESULT ChooseValidationMechanism(Der certificate, const st_VQ_VAL_MECHANISM* mechanism,
                                  DWORD* mode, const ValidationSettings& settings,
                                  Mechanism* chosen, int* urlSource) {
    *chosen = Mechanism::None;
    if (mechanism != nullptr) {
        if (mechanism->valMechanism == VQ_OCSP) {
            *chosen = Mechanism::Ocsp;
            *urlSource = kUrlFromRequest;
        } else if (mechanism->valMechanism == VQ_CRL) {
            *chosen = Mechanism::Crl;
        }
        return S_OK;
    }
    if (AIAExtPresent(certificate)) {
        *chosen = Mechanism::Ocsp;
        *urlSource = kUrlFromCertificate;
        return S_OK;
    }
    if (IfCrldpPresent(certificate) || !settings.crl.serverName.empty()) {
        *chosen = Mechanism::Crl;
        return S_OK;
    }
    if (*mode == VQ_CHECK_ONLINE) {
        if (settings.useProxyVAURL != 1) return VQVSP_E_NO_VA_URL;
        *chosen = Mechanism::Ocsp;
        *urlSource = kUrlFromProxyOnly;
    } else if (*mode == VQ_CHECK_ONLINE_2) {
        QVT_LOG_TRACE(kLogTag,
                      "ValidateCert : No policy,profile and No AIA and No CRLDP URL, so default "
                      "to OFFLINR CRL validation.");
        *mode = VQ_CHECK_OFFLINE;
        *chosen = Mechanism::Crl;
    } else if (*mode == VQ_CHECK_OFFLINE) {
        // An off-line check (a policy's off-line rule asks for one) of a certificate that
        // names neither goes to the installed CRLs, as one that may go online if need be does.
        *chosen = Mechanism::Crl;
    }
    return S_OK;
}

HRESULT ValidateCert(const ZUL_DATA_BLOB* certificate, const st_VQ_VAL_MECHANISM* mechanism,
                     DWORD mode, const st_VQ_DATA_BLOB_LIST* intermediates,
                     const st_VQ_DATA_BLOB_LIST* trusted, const st_VQ_VAL_UI* ui, BOOL returnChain,
                     BOOL returnResponse, VqVspCertChain** chain, st_VQ_VAL_RESPONSE** response,
                     DWORD* status) {
    if (chain != nullptr) *chain = nullptr;
    ValidationThreadData* data = GetTLSData();
    if (data == nullptr) {
        QVT_LOG_ERROR(kLogTag, "ValidateCert: the thread was not initialised");
        return static_cast<HRESULT>(-1);
    }
    const bool wantChain = (returnChain & 0xFF) == 1;
    const bool wantResponse = (returnResponse & 0xFF) == 1;
    if (certificate == nullptr || certificate->pbData == nullptr || status == nullptr ||
        (wantChain && chain == nullptr) || (wantResponse && response == nullptr)) {
        return E_INVALIDARG;
    }
    const Request request{certificate, mechanism,    mode,  intermediates, trusted, ui,
                          wantChain,   wantResponse, chain, response,      status};
    Validation validation(request, *data, CurrentValidationSettings());
    return validation.Run();
}

}  // namespace qvt::vqvalvsp
