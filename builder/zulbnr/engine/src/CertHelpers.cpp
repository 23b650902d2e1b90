// The engine's certificate helpers: the chain of a signer's certificate shown in the
// control's viewer, thumbprints, the reason a verification failed, and server addresses.
#include "engine/CertHelpers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTexts.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "certval/ICertValidation.h"
#include "certval/ValidationSession.h"
#include "certview/CertView.h"
#include "certview/CertViewResources.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "engine/Conversions.h"
#include "engine/VerfResult.h"
#include "log/QvtLog.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "win/hex.h"
#include "ui/texts.h"

namespace qvt::engine {

namespace {

namespace cms = asnkit::schema::CryptographicMessageSyntax;

constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr size_t kMaxUrlPart = 260;  // the scheme and the host each

using qvt::ui::LoadText;

// A chain that the validation object made, released through it.
struct ChainFree {
    // Borrowed, not counted: the object must outlive the chain that is freed through it.
    ICertValidation* validation;
    void operator()(st_VQ_ENCODED_CERT_STATUS_CHAIN* chain) const {
        validation->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
    }
};

// A failure to create the helper or to get its answer counts as no key held, so the viewer still
// opens.
bool PrivateKeyHeld(const ZUL_DATA_BLOB& certificate) {
    facades::CUnionWbUtil util;
    if (FAILED(util.CreateInstances())) return false;
    ZUL_DATA_BLOB copy = certificate;
    LONG held = 0;
    if (FAILED(util.DoesCertContainPvtKey(&copy, &held))) held = 0;
    util.Release();
    return held != 0;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed URL; nothing when the URL has none.
std::unique_ptr<char, CurlText> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return std::unique_ptr<char, CurlText>(text);
}

}  // namespace

// Fills three parallel vectors in chain order, the signer's certificate first, and hands them to
// the viewer. A certificate that cannot be read stops everything with a message box and E_FAIL,
// whereas a thumbprint that cannot be computed is just left blank.
HRESULT ShowCertificate(const st_VQ_ENCODED_CERT_STATUS_CHAIN* chain) {
    if (chain == nullptr) return E_FAIL;
    certview::CertViewInputs inputs;
    for (DWORD i = 0; i < chain->countOfCerts; ++i) {
        const st_VQ_ENCODED_CERT_STATUS& item = chain->encodedCertChainStatus[i];
        certview::CertViewEntry entry;
        AU_BLOB blob{item.certEncoded.cbData, item.certEncoded.pbData};
        const int result = AU_CertInfo(&blob, &entry.info);
        if (result != AU_SUCCESS) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "AU_CertInfo Failed with hr = 0x%x",
                          static_cast<unsigned>(result));
            MessageBox(nullptr, LoadText(IDS_CERT_INFO_FAILED).c_str(),
                       LoadText(IDS_QUENDA).c_str(), MB_OK | MB_ICONWARNING);
            return E_FAIL;
        }
        inputs.entries.push_back(std::move(entry));
        inputs.statuses.push_back(item.valStatus);
        inputs.certificates.emplace_back(item.certEncoded.pbData,
                                         item.certEncoded.pbData + item.certEncoded.cbData);
    }
    // A chain of no certificates is refused here, because the code below reads element 0 of both
    // the chain and the entries.
    if (inputs.entries.empty()) return E_FAIL;
    inputs.privateKey = PrivateKeyHeld(chain->encodedCertChainStatus[0].certEncoded);

    facades::CUnionSign sign;
    const bool hashing = SUCCEEDED(sign.CreateInstances());
    // Each pass of the first loop either added an entry or returned, so index i names the same
    // certificate in the entries and in the chain.
    for (size_t i = 0; hashing && i < inputs.entries.size(); ++i) {
        if (FAILED(GetCertThumbprint(sign, chain->encodedCertChainStatus[i].certEncoded,
                                     &inputs.entries[i].thumbprint))) {
            inputs.entries[i].thumbprint.clear();
        }
    }
    sign.Release();

    const AU_CERT_INFO& first = inputs.entries[0].info;
    inputs.notBefore = first.notBefore != nullptr ? first.notBefore : "";
    inputs.notAfter = first.notAfter != nullptr ? first.notAfter : "";
    certview::RunCertificateViewer(inputs);
    return S_OK;
}

// Picks what the viewer shows. A usable chain from the caller is shown as it is, with no new
// validation; without a chain the certificate is validated and the resulting chain shown; in the
// remaining cases the certificate is shown alone. The answer is S_OK whatever happens, since
// failures are only logged or shown to the user.
HRESULT ValidateSignerCertificate(const st_VQ_ENCODED_CERT_STATUS& certificate,
                                  const st_VQ_ENCODED_CERT_STATUS_CHAIN* chain) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "ValidateSignerCertificate Entered.");
    // Declared before the COM pointer so that it is destroyed after it.
    com::Apartment apartment;
    com::ComPtr<ICertValidation> validation;
    if (FAILED(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICertValidation, validation.OutVoid()))) {
        // Without the validation object the function goes on and ends at the single certificate
        // below.
        validation.Reset();
    }
    bool shown = false;
    bool validated = false;
    DWORD status = certificate.valStatus;
    if (chain == nullptr && validation) {
        ZUL_DATA_BLOB cert = certificate.certEncoded;
        st_VQ_VAL_UI ui{1, nullptr, nullptr, nullptr};
        st_VQ_ENCODED_CERT_STATUS_CHAIN* made = nullptr;
        DWORD madeStatus = 0;
        const HRESULT hr = validation->eWardenValidateCertificate(
            &cert, nullptr, 0, nullptr, nullptr, nullptr, &ui, 1, &made, 0, nullptr, &madeStatus);
        // Takes the chain over before the result is looked at, so one handed back along with a
        // failure is freed too. It is declared after the validation pointer and therefore goes
        // first, while the object that frees it is still held.
        const std::unique_ptr<st_VQ_ENCODED_CERT_STATUS_CHAIN, ChainFree> owned(
            made, ChainFree{validation.get()});
        if (FAILED(hr)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "Error in eWardenValidateCertificate; hr returned 0x%x",
                          static_cast<unsigned>(hr));
        } else {
            validated = true;
            status = madeStatus;
            if (IsChainUsable(made)) {
                // The viewer takes its status from the chain entries, so the validation's overall
                // status word is put on the signer's entry before the chain is shown.
                made->encodedCertChainStatus[0].valStatus = madeStatus;
                ShowCertificate(made);
                shown = true;
            }
        }
    } else if (IsChainUsable(chain)) {
        ShowCertificate(chain);
        shown = true;
    }
    // Reached with an unusable chain, a failed validation or no validation object. The status is
    // the fresh one if a validation succeeded, otherwise the one the caller passed in.
    if (!shown) {
        st_VQ_ENCODED_CERT_STATUS single{certificate.certEncoded,
                                         validated ? status : certificate.valStatus};
        // A chain of one, built on the stack around the caller's bytes; there is nothing here to
        // free.
        const st_VQ_ENCODED_CERT_STATUS_CHAIN alone{1, &single};
        ShowCertificate(&alone);
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "ValidateSignerCertificate Exited.");
    return S_OK;
}

// A failure is only logged, so the caller gets an object either way and its work goes on without a
// session. What keeps an opened session is hold_, as the local pointer goes at the end of the
// constructor.
ValidationSession::ValidationSession() {
    com::ComPtr<ICertValidationSession> sessions;
    HRESULT hr = CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICertValidationSession, sessions.OutVoid());
    if (SUCCEEDED(hr)) hr = sessions->OpenSession(&hold_);
    if (FAILED(hr)) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "no validation session: 0x%x", static_cast<unsigned>(hr));
    }
}

// The hash comes back wrapped in an encoded PKCS #7 DigestedData, not as bare bytes, so it is
// decoded and its digest field copied out.
HRESULT Sha1DigestOf(facades::CUnionSign& sign, std::span<const BYTE> bytes,
                     std::vector<BYTE>* digest) {
    // hashData takes a blob of writable bytes, so it gets a copy and not the caller's read-only
    // span.
    std::vector<BYTE> copy(bytes.begin(), bytes.end());
    ZUL_DATA_BLOB input{static_cast<DWORD>(copy.size()), copy.data()};
    ZUL_DATA_BLOB hash{0, nullptr};
    HRESULT hr = sign.hashData(kSha1, 0, 0, &input, &hash);
    if (FAILED(hr)) return hr;
    asnkit::Decoded<cms::DigestedData, AUT_PKCS_7_DigestedDataCI> digested;
    if (asnkit::DecodeInto(std::span<const unsigned char>(hash.pbData, hash.cbData), nullptr,
                           &digested) != AU_SUCCESS ||
        asnkit::QbufBytes(asnkit::Au(digested->digest), digest) != AU_SUCCESS) {
        hr = E_FAIL;
    }
    // Done whether or not the decoding worked; the digest vector has its own bytes by now.
    sign.VqSignFree(eByteArr, reinterpret_cast<LPSTR>(hash.pbData));
    return hr;
}

// The 20 bytes of a SHA-1 digest give 40 hex digits in ten groups of four, 49 characters with the
// spaces. The caller's string is replaced only once the digest is at hand, so a failure leaves it
// as it was.
HRESULT GetCertThumbprint(facades::CUnionSign& sign, const ZUL_DATA_BLOB& certificate,
                          std::string* thumbprint) {
    if (thumbprint == nullptr) return E_POINTER;
    std::vector<BYTE> digest;
    const HRESULT hr =
        Sha1DigestOf(sign, std::span<const BYTE>(certificate.pbData, certificate.cbData), &digest);
    if (FAILED(hr)) return hr;
    if (digest.empty()) return E_FAIL;
    const std::string hex = win::BytesToHexUpper(digest);
    thumbprint->clear();
    for (size_t i = 0; i < hex.size(); ++i) {
        // Puts the space before digits 4, 8 and so on up to 36, so there is none at either end.
        if (i > 0 && i % 4 == 0) *thumbprint += ' ';
        *thumbprint += hex[i];
    }
    return S_OK;
}

// One entry without bytes rules out the whole chain. Only presence is checked here: a certificate
// that is there but cannot be decoded passes, and is then caught in ShowCertificate.
bool IsChainUsable(const st_VQ_ENCODED_CERT_STATUS_CHAIN* chain) {
    if (chain == nullptr || chain->countOfCerts == 0 || chain->encodedCertChainStatus == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < chain->countOfCerts; ++i) {
        const ZUL_DATA_BLOB& bytes = chain->encodedCertChainStatus[i].certEncoded;
        if (bytes.pbData == nullptr || bytes.cbData == 0) return false;
    }
    return true;
}

// Names one reason, the first that applies: a listed integrity code, then a signing time in the
// future, revocation, missing trust and expiry. With both 0x10 and 0x4 set, for instance, the text
// is the one for revocation. The return value is 0 in every case, so only the text carries the
// answer.
LONG GetVerificationFailureText(HRESULT dataIntegrity, DWORD status, BSTR* text) {
    if (text == nullptr) return 0;
    // A verdict on the signature itself says more than any certificate status.
    struct IntegrityText {
        HRESULT code;
        UINT id;
    };
    static constexpr IntegrityText kIntegrityTexts[] = {
        {NR_E_CONTENTS_ALTERED, IDS_CONTENTS_ALTERED},
        {NR_E_SIGNER_CERT_MISMATCH, IDS_SIGNER_CERT_MISMATCH},
        {NR_E_WEAK_DIGEST, IDS_WEAK_DIGEST},
        {NR_E_DIGEST_NOT_ACCEPTED, IDS_DIGEST_NOT_ACCEPTED},
        {NR_E_POLICY_MISMATCH, IDS_POLICY_MISMATCH},
        {NR_E_SIGNATURE_UNREADABLE, IDS_SIGNATURE_UNREADABLE},
        {NR_E_SECTION_LABEL_MISMATCH, IDS_SECTION_LABEL_MISMATCH},
        {NR_E_SIGNER_NOT_ALLOWED, IDS_SIGNER_NOT_ALLOWED},
        {NR_E_TIMESTAMP_MISSING, IDS_TIMESTAMP_REQUIRED_MISSING},
        {NR_E_TIMESTAMP_NOT_PROVEN, IDS_TIMESTAMP_REQUIRED_NOT_PROVEN},
        {NR_E_POLICY_SIGNER_UNTRUSTED, IDS_POLICY_SIGNER_UNTRUSTED},
    };
    const auto has = [status](DWORD bits) { return (status & bits) != 0; };
    const auto* integrity = std::find_if(
        std::begin(kIntegrityTexts), std::end(kIntegrityTexts),
        [dataIntegrity](const IntegrityText& entry) { return entry.code == dataIntegrity; });
    // Stays 0 when no rule applies, and the caller then gets an empty string.
    UINT id = 0;
    // An integrity result outside the table, success included, leaves the choice to the status
    // word.
    if (integrity != std::end(kIntegrityTexts)) {
        id = integrity->id;
    } else if (has(VAL_STATUS_SIGNING_TIME_IN_FUTURE)) {
        id = IDS_SIGNING_TIME_IN_FUTURE;
    } else if (has(0x1000) || has(0x10)) {
        id = IDS_REVOKED;
    } else if (has(0x4) && !has(0x8)) {
        // Untrusted counts only without the trusted bit 0x8; a certificate marked both ways goes
        // on to the expiry rules.
        id = has(VAL_STATUS_POLICY_TRUST_NOT_USED) ? IDS_SIGNER_UNTRUSTED_POLICY_NOT_AUTHORITY
                                                   : IDS_SIGNER_UNTRUSTED;
    } else if ((has(0x400) && !has(0x800)) ||
               (has(0x1) && !has(0x2) && !has(0x400) && !has(0x800))) {
        // Expired at the signing time, or expired now with nothing known of then.
        id = IDS_EXPIRED_OR_NOT_YET_VALID;
    } else if (has(0x1) && !has(0x2) && has(0x800)) {
        // A status of 0x801 ends here: expired now (0x1) but not at the signing time (0x800). With
        // 0x1 alone the branch above applies.
        id = IDS_EXPIRED_SINCE_SIGNING;
    }
    *text = AnsiToBSTR(id != 0 ? LoadText(id).c_str() : "");
    return 0;
}

// Rebuilds the address from scheme, host, port and path, so any user name, password, query or
// fragment in the URL is dropped. The host and path are percent-decoded, which turns %20 into a
// space; the result is for reading and may not parse as a URL again.
bool CrackServerURL(const char* url, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    // Emptied before anything can fail, so that on false the caller still has a terminated string.
    buffer[0] = '\0';
    if (url == nullptr) return false;
    const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
    const auto scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
    const auto host = UrlPart(parsed.get(), CURLUPART_HOST, CURLU_URLDECODE);
    // The host is measured after decoding; 260 characters pass and 261 do not.
    if (!scheme || !host || std::strlen(scheme.get()) > kMaxUrlPart ||
        std::strlen(host.get()) > kMaxUrlPart) {
        return false;
    }
    std::string address = std::string(scheme.get()) + "://" + host.get();
    // The port appears only when the URL spells one out, since the scheme's default is not asked
    // for; a port of 0 is left out.
    if (const auto port = UrlPart(parsed.get(), CURLUPART_PORT);
        port && std::strtoul(port.get(), nullptr, 10) != 0) {
        address += ':' + std::to_string(std::strtoul(port.get(), nullptr, 10));
    }
    if (const auto path = UrlPart(parsed.get(), CURLUPART_PATH, CURLU_URLDECODE)) {
        address += path.get();
    }
    // Equal is already too long because the terminating zero needs a place: a buffer of 10 takes 9
    // characters. A longer address is refused, not cut short.
    if (address.size() >= size) return false;
    address.copy(buffer, address.size());
    // std::string::copy writes no terminator of its own.
    buffer[address.size()] = '\0';
    return true;
}

// Empty both when the certificate cannot be read and when it has no such name; callers cannot tell
// the two apart.
std::string CertificateName(std::span<const BYTE> certificate, uint32_t selector) {
    AU_BLOB blob{static_cast<uint32_t>(certificate.size()),
                 const_cast<unsigned char*>(certificate.data())};
    char* name = nullptr;
    std::string text;
    if (AU_GetSignerCertInfoFromCertificate(&blob, selector, &name) == AU_SUCCESS &&
        name != nullptr) {
        text = name;
    }
    AU_Free(name);
    return text;
}

// The name is read through a certificate context, and is copied into the string before the name
// and the context are given back. If no context can be made, the answer is empty.
std::string SubjectNameLines(std::span<const BYTE> certificate) {
    AU_CERT_CONTEXT* context = nullptr;
    if (AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &context) != AU_SUCCESS) {
        return {};
    }
    char* name = nullptr;
    std::string text;
    if (AU_GetCertSubjName2(context, &name) == AU_SUCCESS && name != nullptr) text = name;
    AU_Free(name);
    AU_DestroyCertContext(context);
    return text;
}

}  // namespace qvt::engine
