/*
 * Collects the CRLs on disk that may speak for a certificate. The keys come first: the given
 * issuer's, then those of context certificates whose subject is the certificate's issuer name,
 * without repeats. For each key, latest.crl is tried before the sorted reasons files, and a CRL is
 * kept only when its own issuer name matches too. The result is therefore ordered by key, then by
 * file.
 */
#include "InstalledCrls.h"

#include <algorithm>
#include <filesystem>

#include "Crl.h"
#include "CrlFiles.h"

namespace qvt::vtk {

namespace {

constexpr char kLatestFile[] = "latest.crl";
constexpr char kSomeReasonsPrefix[] = "reasons-";

}  // namespace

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
        const std::string keyFolder = folder + "/" + key;
        std::vector<std::string> paths = {keyFolder + "/" + kLatestFile};
        std::error_code error;
        // A folder that does not exist sets the error code instead of throwing, so the loop is
        // skipped and only latest.crl is tried.
        for (std::filesystem::directory_iterator entry(keyFolder, error), end;
             !error && entry != end; entry.increment(error)) {
            const std::string file = entry->path().filename().string();
            if (file.starts_with(kSomeReasonsPrefix) && file.ends_with(".crl")) {
                paths.push_back(entry->path().string());
            }
        }
        // The files of some reasons in a stable order: the log reads the same every time.
        std::sort(paths.begin() + 1, paths.end());
        for (const std::string& path : paths) {
            CrlPtr crl = LoadCrlFile(path);
            // The folder name proves only the key; the same key could sign under another name.
            if (crl != nullptr && X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), name) == 0) {
                found.push_back({path, std::move(crl)});
            }
        }
    }
    return found;
}

}  // namespace qvt::vtk
