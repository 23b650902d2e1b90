// What the kit's LDAP client reads from outside: the contents of a directory's LDAPMessage,
// and an LDAP URL (from a certificate's distribution point) with its filter, made into a
// search request.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Ldap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvt::vtk::ReadLdapMessage(std::span<const uint8_t>(data, size));
    try {
        const qvt::vtk::LdapUrl url =
            qvt::vtk::ParseLdapUrl(std::string_view(reinterpret_cast<const char*>(data), size));
        qvt::vtk::EncodeSearchRequest(2, url);
    } catch (const qvt::vtk::KitError&) {
        // Refused as no URL the client follows.
    }
    return 0;
}
