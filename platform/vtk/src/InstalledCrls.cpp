#include "InstalledCrls.h"

#include <algorithm>

#include "Crl.h"

namespace qvt::vtk {

std::vector<InstalledCrl> InstalledCrlsOf(const Context& context, const std::string& folder,
                                          X509* certificate, X509* issuer) {
    const X509_NAME* name = X509_get_issuer_name(certificate);
    std::vector<std::string> keys = {KeyHexOf(issuer)};
    for (const auto* list : {&context.intermediate, &context.trusted}) {
        for (const X509Ptr& candidate : *list) {
            if (X509_NAME_cmp(X509_get_subject_name(candidate.get()), name) != 0) continue;
            const std::string key = KeyHexOf(candidate.get());
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
    }
    std::vector<InstalledCrl> found;
    for (const std::string& key : keys) {
        const std::string path = folder + "/" + key + "/latest.crl";
        const std::optional<Bytes> bytes = ReadCrlFile(path);
        CrlPtr crl = bytes ? DecodeCrl(*bytes) : nullptr;
        if (crl != nullptr && X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), name) == 0) {
            found.push_back({path, std::move(crl)});
        }
    }
    return found;
}

}  // namespace qvt::vtk
