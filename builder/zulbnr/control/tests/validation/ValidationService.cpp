// Certificate validation for tests (ValidationService.h).
#include "ValidationService.h"

#include <ctime>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "win/reg_key.h"

namespace qvt::zulbnr::test {

namespace {

// Prepares certificate validation against a test authority. The service creates the PKI, copies
// its authority certificate and puts a responder over it; Configure then writes the registry
// settings and the trusted root that point validation at that responder. VerdictAuthority wraps a
// service of its own and issues two signers from it.
constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

}  // namespace

ValidationService::ValidationService(const std::filesystem::path& folder)
    : pki_(folder, {"/O=QVT Tests/CN=Validation Authority", 2048,
                    static_cast<int64_t>(std::time(nullptr)) - 365 * qvt::test::kDay}),
      authorityDer_(pki_.Authority().der),
      responder_(pki_) {}

ValidationService::~ValidationService() = default;

// Stops at the first step that fails and leaves the settings already written in place.
std::string ValidationService::Configure(const std::string& provider) const {
    win::RegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        key.WriteString("Valicert", provider) != ERROR_SUCCESS) {
        return "the validation provider";
    }
    // `key` is reused for each location; only the provider goes under the machine's hive, the
    // other settings under the user's.
    if (key.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        key.WriteDword("ValidateCompleteCertChain", 0) != ERROR_SUCCESS) {
        return "the chain setting";
    }
    if (key.Create(HKEY_CURRENT_USER, kSigningKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        key.WriteDword("UseProxyVAURL", 1) != ERROR_SUCCESS ||
        key.WriteString("ProxyVAURL", responder_.Url()) != ERROR_SUCCESS) {
        return "the responder's address";
    }
    const capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    // CERT_STORE_ADD_NEW fails when the certificate is already in the store, so a second call in
    // the same system root reports this step.
    if (!CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, authorityDer_.data(),
                                          static_cast<DWORD>(authorityDer_.size()),
                                          CERT_STORE_ADD_NEW, nullptr)) {
        return "trusting the authority";
    }
    return {};
}

VerdictAuthority::VerdictAuthority(const std::string& name)
    : folder_(name), service_(folder_.Path() / "authority") {
    const int64_t now = std::time(nullptr);
    qvt::test::TestPki& authority = service_.Pki();
    authority.IssueSigner(SignerFolder("good"), "Good Signer", now - qvt::test::kDay,
                          now + 30 * qvt::test::kDay);
    // Only this serial is kept, because Revoke-style changes need it; the certificate itself
    // starts out unrevoked, with the same validity as the good one.
    revoked_ = authority.IssueSigner(SignerFolder("revoked"), "Revoked Signer",
                                     now - qvt::test::kDay, now + 30 * qvt::test::kDay);
}

}  // namespace qvt::zulbnr::test
