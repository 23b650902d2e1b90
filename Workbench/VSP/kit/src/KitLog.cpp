// What the provider reads of the kit's log, and the proxy-credential callback.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "log/QvtLog.h"
#include "vqvalutil/vqvalutil.h"
#include "vsp/KitPreparation.h"

namespace qvt::vsp {
namespace {

// Picks facts about the running validation out of the kit's log lines and keeps them in the
// thread's data: a raw OCSP response, the path of a cached CRL, a CRL signature failure.
// MyWriteLog, which prepareValicertStructures installs, finds them by fixed marker texts, so they
// depend on the kit's exact wording. The response goes to the record that currentResponse selects,
// which must exist before the answer is logged. The proxy callback is separate: it passes the
// kit's request for credentials to a dialog.
constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr std::string_view kOcspResponse = "OCSP Response:";
constexpr std::string_view kCachedCrl = "Vtk_GetCRLFromCache Getting CRL from ";
constexpr std::string_view kCrlSignature = "crlCheck: Signature verification failed";
constexpr size_t kMaxPath = 259;

// The raw OCSP response of a line "... OCSP Response: <base64>" into the current record.
void KeepOcspResponse(ValidationThreadData& data, std::string_view base64) {
    // For an empty or all-blank text the search gives npos; the minimum turns that into the full
    // length, so the view becomes empty instead of running past its end.
    base64.remove_prefix(std::min(base64.find_first_not_of(' '), base64.size()));
    if (data.currentResponse < 0 ||
        static_cast<size_t>(data.currentResponse) >= data.responses.size()) {
        return;
    }
    std::string text(base64);
    // The length counts the null that std::string keeps after its characters; the view itself has
    // none.
    const AU_BLOB in{static_cast<uint32_t>(text.size() + 1),
                     reinterpret_cast<unsigned char*>(text.data())};
    AU_BLOB out{};
    if (AU_Base64ToBin(&in, &out) != 0) {
        QVT_LOG_ERROR(kLogTag, "MyWriteLog: the OCSP response of the kit's log is no base64");
        return;
    }
    const asnkit::AuMemory bytes(out.pbData);
    data.responses[static_cast<size_t>(data.currentResponse)]->rawResponse.assign(
        out.pbData, out.pbData + out.cbData);
}

}  // namespace

void MyWriteLog(void*, int lineType, const char* text, size_t length) {
    if (text == nullptr) return;
    const std::string_view line(text, length);
    QVT_LOG_TRACE(kLogTag, "vctoolkit: %.*s", static_cast<int>(length), text);
    ValidationThreadData* data = GetTLSData();
    if (data == nullptr) return;
    if (lineType == VTK_LOG_INFO || lineType == VTK_LOG_DATA) {
        if (const size_t at = line.find(kOcspResponse); at != std::string_view::npos) {
            KeepOcspResponse(*data, line.substr(at + kOcspResponse.size()));
        }
        if (const size_t at = line.find(kCachedCrl); at != std::string_view::npos) {
            data->crlCachePath = std::string(line.substr(at + kCachedCrl.size(), kMaxPath));
        }
    } else if (lineType == VTK_LOG_ERROR) {
        // Unlike the path above, the text is kept from the marker on, marker included.
        if (const size_t at = line.find(kCrlSignature); at != std::string_view::npos) {
            data->crlSignatureError = std::string(line.substr(at, kMaxPath));
        }
    }
}

int ProxyAuthenticationCallback(void* userData, const char* realm, char* userName, char* password,
                                size_t size) {
    QVT_LOG_TRACE(kLogTag, "ProxyAuthenticationCallback: realm %s", realm != nullptr ? realm : "");
    // This is the c_str() of settings.httpProxy, so those settings must stay unchanged while the
    // context lives.
    const auto* proxy = static_cast<const char*>(userData);
    const BYTE given =
        displayProxyBasicAuthDialog(proxy, realm, userName, password, static_cast<DWORD>(size));
    return given != 0 ? 0 : 1;
}

}  // namespace qvt::vsp
