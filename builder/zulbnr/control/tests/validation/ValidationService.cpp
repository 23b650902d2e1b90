// Certificate validation for tests (ValidationService.h).
#include "ValidationService.h"

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "win/reg_key.h"

namespace qvt::zulbnr::test {

namespace {

using qvt::test::HttpReply;
using qvt::test::HttpRequest;

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

}  // namespace

ValidationService::ValidationService(const std::filesystem::path& folder)
    : authority_(folder),
      responder_(
          std::make_unique<qvt::test::LoopbackHttpServer>([this](const HttpRequest& request) {
              HttpReply reply;
              if (!answering_) {
                  reply.status = 503;
                  return reply;
              }
              reply.headers = {"Content-Type: application/ocsp-response"};
              reply.body = authority_.Answer(request.body);
              return reply;
          })) {
    url_ = responder_->Url("/");
}

ValidationService::~ValidationService() { responder_.reset(); }

std::string ValidationService::Configure(const std::string& provider) const {
    win::RegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        key.WriteString("Valicert", provider) != ERROR_SUCCESS) {
        return "the validation provider";
    }
    if (key.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        key.WriteDword("ValidateCompleteCertChain", 0) != ERROR_SUCCESS) {
        return "the chain setting";
    }
    if (key.Create(HKEY_CURRENT_USER, kSigningKey, KEY_ALL_ACCESS) != ERROR_SUCCESS ||
        key.WriteDword("UseProxyVAURL", 1) != ERROR_SUCCESS ||
        key.WriteString("ProxyVAURL", url_) != ERROR_SUCCESS) {
        return "the responder's address";
    }
    const capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    const std::string& der = authority_.Der();
    if (!CertAddEncodedCertificateToStore(
            roots.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr)) {
        return "trusting the authority";
    }
    return {};
}

size_t ValidationService::Asked() const {
    return responder_ != nullptr ? responder_->Requests().size() : 0;
}

}  // namespace qvt::zulbnr::test
