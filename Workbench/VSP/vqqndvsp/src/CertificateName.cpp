// The certificate's name shown in prompts and messages, from asnkit's display texts.
#include <string>

#include "CamValidation.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"

namespace qvt::vqqndvsp {

namespace {

constexpr char kCommonNameLabel[] = "CN =";

// Zeroed at the start, so CN reads as null when no step fills it. Copying is barred because two
// copies would free the same texts.
struct RdnInfo : AU_RDN_INFO {
    RdnInfo() : AU_RDN_INFO{} {}
    ~RdnInfo() { AU_RDNFree(this); }
    RdnInfo(const RdnInfo&) = delete;
    RdnInfo& operator=(const RdnInfo&) = delete;
};

}  // namespace

std::string CertificateName(std::span<const BYTE> certificate) {
    if (certificate.empty()) return {};
    AU_CERT_CONTEXT* made = nullptr;
    if (AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &made) != AU_SUCCESS) {
        return {};
    }
    const asnkit::CertContextPtr context(made);
    uint32_t length = 0;
    unsigned char* subject = nullptr;
    RdnInfo parts;
    // A failure in these steps is not final: CN stays null and the whole subject text is tried
    // below.
    if (AU_GetCertValues(AUCV_SUBJECT_NAME, context.get(), &length, &subject) == AU_SUCCESS) {
        const asnkit::AuMemory subjectDer(subject);
        void* name = nullptr;
        if (AU_DecodeObject(AUT_X501_Name, length, subject, nullptr, &name) == AU_SUCCESS) {
            const asnkit::Decoded<void, AUT_X501_Name> decoded(name);
            AU_GetRDNDisplayString(decoded.get(), &parts);
        }
    }
    if (parts.CN != nullptr) {
        // "CN = <value>": what follows the label and its one space.
        const std::string text = parts.CN;
        const size_t at = text.find(kCommonNameLabel);
        if (at != std::string::npos) {
            // The 1 taken off is the label's terminating null. For "CN = Test" the label ends at
            // 4, a space stands there, and the text from 5 on, "Test", is returned.
            const size_t from = at + sizeof kCommonNameLabel - 1;
            return text.substr(text.size() > from && text[from] == ' ' ? from + 1 : from);
        }
        return text;
    }
    char* whole = nullptr;
    if (AU_GetCertSubjName2(context.get(), &whole) != AU_SUCCESS) return {};
    const asnkit::AuText owned(whole);
    // The result is a copy, made before the owner frees the text.
    return whole != nullptr ? std::string(whole) : std::string();
}

}  // namespace qvt::vqqndvsp
