/*
 * Opens a new LDAP connection for each search, binds without credentials and turns the certificate
 * values of the returned entries into EntrustName items. SearchCertificates connects, binds,
 * searches and then hands each entry to TakeEntry, which appends to the caller's vector. The
 * handle and the result message are held by unique_ptr types, so each return path releases them;
 * the message is declared later and therefore goes first.
 */
#include "Directory.h"

#include <strings.h>

#include <memory>
#include <string_view>

#include "EntProfileDesk/CertNames.h"
#include "log/QvtLog.h"
#include "wldap/winldap.h"

namespace qvt::entkit {

namespace {

namespace ldap = qvt::wldap;

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr std::string_view kCertificateAttribute = "userCertificate";

struct Unbind {
    void operator()(ldap::LDAP* handle) const noexcept { ldap::ldap_unbind(handle); }
};
using Connection = std::unique_ptr<ldap::LDAP, Unbind>;
struct MessageFree {
    void operator()(ldap::LDAPMessage* message) const noexcept { ldap::ldap_msgfree(message); }
};
using Message = std::unique_ptr<ldap::LDAPMessage, MessageFree>;

// "userCertificate" or "userCertificate;binary", as the server names the attribute.
bool IsCertificateAttribute(const char* name) {
    // The base name has 15 characters, so the character at index 15 decides:
    // "userCertificate;binary" has ';' there and matches, while "userCertificateList" has 'L' and
    // does not. The size test comes first so that the index is read only when it exists.
    const std::string_view text(name);
    return strncasecmp(text.data(), kCertificateAttribute.data(), kCertificateAttribute.size()) ==
               0 &&
           (text.size() == kCertificateAttribute.size() ||
            text[kCertificateAttribute.size()] == ';');
}

// LDAP needs the outer parentheses: "cn=Ann" becomes "(cn=Ann)", "(cn=Ann)" stays as it is, and an
// empty text becomes a filter that matches any entry.
std::string FilterOf(const std::string& text) {
    if (text.empty()) return "(objectClass=*)";
    if (text.front() == '(') return text;
    return "(" + text + ")";
}

// One entry per certificate value of the entry.
void TakeEntry(ldap::LDAP* handle, ldap::LDAPMessage* entry, std::vector<EntrustName>& found) {
    ldap::BerElement* position = nullptr;
    for (char* name = ldap::ldap_first_attribute(handle, entry, &position); name != nullptr;
         name = ldap::ldap_next_attribute(handle, entry, position)) {
        // Frees the name at the end of each pass, also when the attribute is skipped by continue.
        const std::unique_ptr<char, decltype(&ldap::ldap_memfree)> owned(name, ldap::ldap_memfree);
        if (!IsCertificateAttribute(name)) continue;
        // The _len variant gives counted values; DER holds zero bytes, at which a string variant
        // would cut the certificate short.
        ldap::berval** values = ldap::ldap_get_values_len(handle, entry, name);
        for (size_t i = 0; values != nullptr && values[i] != nullptr; ++i) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(values[i]->bv_val);
            EntrustName item;
            item.certificate.assign(bytes, bytes + values[i]->bv_len);
            std::string serial;
            std::string issuer;
            qvt::entprofile::GetSrNoNIssuerName(static_cast<DWORD>(item.certificate.size()),
                                                item.certificate.data(), serial, issuer,
                                                item.uniqueName);
            found.push_back(std::move(item));
        }
        if (values != nullptr) ldap::ldap_value_free_len(values);
    }
}

}  // namespace

short SearchCertificates(const Settings& settings, const DirectoryQuery& query,
                         std::vector<EntrustName>& found) {
    if (settings.server.empty()) return ENT_DIRECTORY_UNREACHABLE;
    Connection handle(
        ldap::ldap_sslinit(const_cast<char*>(settings.server.c_str()), settings.port, 0));
    ldap::l_timeval timeout{10, 0};
    // The null name and password make this an anonymous bind. The tests run left to right, so a
    // null handle never reaches ldap_connect.
    if (!handle || ldap::ldap_connect(handle.get(), &timeout) != ldap::LDAP_SUCCESS ||
        ldap::ldap_simple_bind_s(handle.get(), nullptr, nullptr) != ldap::LDAP_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "directory %s:%u unreachable", settings.server.c_str(),
                      static_cast<unsigned>(settings.port));
        return ENT_DIRECTORY_UNREACHABLE;
    }
    std::string filter = FilterOf(query.filter);
    char binary[] = "userCertificate;binary";
    char plain[] = "userCertificate";
    char* attributes[] = {binary, plain, nullptr};
    ldap::LDAPMessage* result = nullptr;
    const ULONG status =
        ldap::ldap_search_s(handle.get(), const_cast<char*>(query.base.c_str()),
                            query.oneLevel ? ldap::LDAP_SCOPE_ONELEVEL : ldap::LDAP_SCOPE_SUBTREE,
                            filter.data(), attributes, 0, &result);
    // Takes ownership before the status is looked at, because a search that fails can still hand
    // back a message to free.
    const Message owned(result);
    QVT_LOG_TRACE(kLogTag, "search %s under %s: 0x%x", filter.c_str(), query.base.c_str(),
                  static_cast<unsigned>(status));
    // A base that does not exist counts as a search without hits, not as a failure.
    if (status == ldap::LDAP_NO_SUCH_OBJECT) return ENT_SUCCESS;
    // When the server stops at its size limit, the entries it did send are still used, so the list
    // may be incomplete although the result is ENT_SUCCESS.
    if (status != ldap::LDAP_SUCCESS && status != ldap::LDAP_SIZELIMIT_EXCEEDED) {
        return ENT_SEARCH_FAILED;
    }
    for (ldap::LDAPMessage* entry = ldap::ldap_first_entry(handle.get(), result); entry != nullptr;
         entry = ldap::ldap_next_entry(handle.get(), entry)) {
        TakeEntry(handle.get(), entry, found);
    }
    return ENT_SUCCESS;
}

}  // namespace qvt::entkit
