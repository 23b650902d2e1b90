/*
 * Turns the number a CRL check failed with into text for the user, and finds the name that text
 * gives the certificate. CrlErrorText looks the number up in a fixed table and falls back to
 * printing it; showCRLError adds the certificate and the URL, logs the whole and shows it unless
 * the caller asked for silence. CertificateName stands apart from both: the caller passes its
 * result in, so the calls share no state.
 */
#include "CrlMessages.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CertificateValue.h"
#include "CrlDistributionPoint.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "log/QvtLog.h"
#include "vqvalutil/vqvalutil.h"
#include "win/scope_exit.h"

namespace qvt::vsp {

namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr char kInvalidUrl[] = "Invalid  URL for CRL validation.";
constexpr char kInvalidResponse[] = "Invalid CRL response from server.";

struct CrlMessage {
    int error;
    const char* text;
};
// Searched from the top, so the first entry of a code is the one that counts; several codes may
// share a text. A code that is missing still yields a message, through the numeric fallback of
// CrlErrorText.
constexpr CrlMessage kMessages[] = {
    {3, "Validation error : invalid CRL signature."},
    {5, "Error validating certificate.\nCRL file not present or is corrupted."},
    {8, kInvalidResponse},
    {31, kInvalidResponse},
    {13, kInvalidUrl},
    {15, kInvalidUrl},
    {19, kInvalidUrl},
    {33, kInvalidUrl},
    {kCrlNoDistributionPoint, kInvalidUrl},
    {23, "Validation error : CRL could not be located."},
    {24, "CRL response from server too large."},
    {27, "Cannot connect to the server."},
    {28, "Error sending validation request."},
    {30, "No CRL response from server."},
    {76, "Error validating certificate.\nUnknown critical extension in the certificate."},
    {80, "Error validating certificate.\nThe CRL issuer is not authorized to issue the CRL."},
    {84,
     "Error validating certificate.\nThe CRL IDP extension disallows the validation of End "
     "Entity certificates."},
    {85,
     "Error validating certificate.\nThe CRL IDP extension disallows the validation of CA "
     "certificates."},
    {86, "Error validating certificate.\nThe CRL does not cover the certificate."},
    {87, "Error validating certificate.\nThe CRL covers only some revocation reasons."},
    {88, "Error validating certificate.\nIndirect and delta CRLs are not used."},
};

}  // namespace

std::string CrlErrorText(int error) {
    const auto found = std::find_if(std::begin(kMessages), std::end(kMessages),
                                    [error](const CrlMessage& m) { return m.error == error; });
    // A negative provider result prints as its unsigned value: kCrlFileNotOpened, 0x8004e036, is
    // not in the table and gives "Validation error code: 2147803190."
    if (found != std::end(kMessages)) return found->text;
    // Provider results read as the unsigned numbers they are.
    return "Validation error code: " +
           (error < 0 ? std::to_string(static_cast<unsigned>(error)) : std::to_string(error)) + ".";
}

void showCRLError(int error, const st_VQ_VAL_UI* ui, const std::string& certificateName,
                  const char* url) {
    std::string message = CrlErrorText(error) + "\r\n";
    if (!certificateName.empty()) message += "Certificate: " + certificateName;
    if (url != nullptr && url[0] != 0 && strcasecmp(url, kDefaultCrlUrl) != 0) {
        message += std::string("\r\nCRLDP URL: ") + url;
    }
    QVT_LOG_ERROR(kLogTag, "showCRLError: %s", message.c_str());
    // A null ui counts as interactive, so the dialog appears.
    if (ui == nullptr || ui->bSilentMode == 0) displayMesg(message.c_str());
}

std::string CertificateName(std::span<const BYTE> certificate) {
    std::string name;
    if (const auto subject = CertificateValue(certificate, AUCV_SUBJECT_NAME)) {
        void* decoded = nullptr;
        if (AU_DecodeObject(AUT_X501_Name, static_cast<uint32_t>(subject->size()), subject->data(),
                            nullptr, &decoded) == AU_SUCCESS) {
            const std::unique_ptr<void, asnkit::ReleaseByCode<AUT_X501_Name>> owner(decoded);
            AU_RDN_INFO info{};
            // Declared after owner, so it runs first: the RDN strings go before the decoded Name.
            // By then name holds its own copy.
            const auto freeInfo = win::ScopeExit([&info] { AU_RDNFree(&info); });
            AU_GetRDNDisplayString(decoded, &info);
            if (info.CN != nullptr) {
                const std::string_view text = info.CN;
                // "CN = Kit Plain" loses the 4 characters of the label and then the leading blank,
                // giving "Kit Plain". Text of blanks alone is erased whole, because min turns npos
                // into the full size, and the fallback below runs.
                const size_t label = text.find("CN =");
                name = std::string(label == std::string_view::npos ? text : text.substr(label + 4));
                name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
            }
        }
    }
    if (name.empty()) {
        std::vector<BYTE> der(certificate.begin(), certificate.end());
        const AU_BLOB blob{static_cast<uint32_t>(der.size()), der.data()};
        char* preferred = nullptr;
        if (AU_GetCertSubjName(&blob, &preferred) == AU_SUCCESS && preferred != nullptr) {
            const asnkit::AuText owned(preferred);
            name = preferred;
        }
    }
    return name;
}

}  // namespace qvt::vsp
