// Name exports: the preferred single name of a certificate's subject or issuer, the
// subject's multi-line name text, and the labelled parts of a Name (AU_RDN_INFO).
//
// Each export holds the library lock for its whole run.
#include <cstdlib>

#include "Library.h"
#include "NameParts.h"

namespace asnkit {
namespace {

// The fields of AU_RDN_INFO with the part and label each one shows. The title's label
// has no space after the equals sign and the organisation's is "O = ", unlike the
// multi-line text.
struct RdnField {
    char* AU_RDN_INFO::*field;
    NamePart part;
    const char* label;
};

// This one table drives the clearing, filling and freeing of the record, so a new text field needs
// a row here to get all three. The serial, unstructured and other parts of a name have no row and
// are not reported.
constexpr RdnField kRdnFields[] = {
    {&AU_RDN_INFO::CN, NamePart::CN, "CN = "},
    {&AU_RDN_INFO::T, NamePart::T, "T ="},
    {&AU_RDN_INFO::OU, NamePart::OU, "OU = "},
    {&AU_RDN_INFO::O, NamePart::O, "O = "},
    {&AU_RDN_INFO::STREET, NamePart::STREET, "STREET = "},
    {&AU_RDN_INFO::L, NamePart::L, "L = "},
    {&AU_RDN_INFO::P, NamePart::P, "P = "},
    {&AU_RDN_INFO::PostalCode, NamePart::PostalCode, "PostalCode = "},
    {&AU_RDN_INFO::E, NamePart::E, "E = "},
    {&AU_RDN_INFO::C, NamePart::C, "C = "},
    {&AU_RDN_INFO::G, NamePart::G, "G = "},
    {&AU_RDN_INFO::SN, NamePart::SN, "SN = "},
};

// Resets each pointer after freeing it, so releasing the same record twice does nothing the second
// time.
void FreeRdnInfo(AU_RDN_INFO* info) {
    for (const RdnField& entry : kRdnFields) {
        std::free(info->*entry.field);
        info->*entry.field = nullptr;
    }
}

}  // namespace
}  // namespace asnkit

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;

extern "C" {

int AU_GetSignerCertInfoFromCertificate(const AU_BLOB* cert, uint32_t selector, char** name) {
    if (cert == nullptr || name == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        asnkit::ContextPtr context;
        if (int rc = asnkit::MakeContext(cert, &context); rc != AU_SUCCESS) return rc;
        const asnkit::X509Tbs* tbs = asnkit::TbsOf(context.get());
        if (tbs == nullptr) return AU_ERR_NO_CERT;
        const asnkit::X501Name* which = nullptr;
        // The selector is looked at only after the certificate has decoded, so with a bad
        // certificate and a bad selector the caller gets the certificate's error.
        if (selector == AUCV_SUBJECT_NAME)
            which = tbs->subject;
        else if (selector == AUCV_ISSUER_NAME)
            which = tbs->issuer;
        else
            return AU_ERR_INVALID_PARAM;
        // The first part present in the preferred order wins: a name with only O and C gives the
        // text of O, without a label.
        const std::optional<std::string> preferred =
            asnkit::PreferredName(asnkit::SplitNameAttributes(which));
        // A name without a usable part, such as one holding only a PostalCode, is a success with a
        // null pointer, so callers must test the pointer as well as the result.
        if (!preferred) {
            *name = nullptr;
            return AU_SUCCESS;
        }
        char* copy = asnkit::CopyText(*preferred);
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *name = copy;
        return AU_SUCCESS;
    });
}

// The null checks and the lock are left to the function it calls.
int AU_GetCertSubjName(const AU_BLOB* cert, char** name) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        return AU_GetSignerCertInfoFromCertificate(cert, AUCV_SUBJECT_NAME, name);
    });
}

int AU_GetCertSubjName2(AU_CERT_CONTEXT* context, char** text) {
    if (context == nullptr || text == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        const asnkit::X509Tbs* tbs = asnkit::TbsOf(context);
        if (tbs == nullptr) return AU_ERR_NO_CERT;
        // Each part goes on its own line without a label. A subject with no parts gives an empty
        // text here, not the null that AU_GetCertSubjName gives.
        char* copy = asnkit::CopyText(
            asnkit::FormatNameText(asnkit::SplitNameAttributes(tbs->subject), false));
        if (copy == nullptr) return AU_ERR_NO_MEMORY;
        *text = copy;
        return AU_SUCCESS;
    });
}

int AU_GetRDNDisplayString(const void* name, AU_RDN_INFO* info) {
    if (info == nullptr) return AU_ERR_INVALID_PARAM;
    // Cleared before the name is tested, so the record can go to AU_RDNFree even when the name is
    // rejected. Old pointers are dropped without being freed.
    for (const asnkit::RdnField& entry : asnkit::kRdnFields) info->*entry.field = nullptr;
    if (name == nullptr) return AU_ERR_INVALID_PARAM;
    const int rc = Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        // The untyped pointer is taken to be a decoded Name; nothing here can check that.
        const asnkit::AU_NAME_PARTS parts =
            asnkit::SplitNameAttributes(static_cast<const asnkit::X501Name*>(name));
        for (const asnkit::RdnField& entry : asnkit::kRdnFields) {
            // Presence is tested, not content: a part with an empty value still gives its bare
            // label, such as "CN = ", while an absent part leaves the field null.
            if (!parts.Has(entry.part)) continue;
            char* text = asnkit::CopyText(std::string(entry.label) + parts.Text(entry.part));
            if (text == nullptr) return AU_ERR_NO_MEMORY;
            // Stored at once, so the cleanup below finds every text made before a failure.
            info->*entry.field = text;
        }
        return AU_SUCCESS;
    });
    // Nothing partial is handed out.
    if (rc != AU_SUCCESS) asnkit::FreeRdnInfo(info);
    return rc;
}

// Frees the texts only; the record's own memory stays with the caller.
int AU_RDNFree(AU_RDN_INFO* info) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_INVALID_PARAM), [&] {
        if (info == nullptr) return AU_ERR_INVALID_PARAM;
        asnkit::FreeRdnInfo(info);
        return AU_SUCCESS;
    });
}

}  // extern "C"
