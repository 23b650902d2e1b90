/*
 * Runs one validation in two stages: the arguments are checked, then the chain is built and its
 * certificates are put to the CAM server one by one, end entity first. A failed check does not end
 * the call but travels on as an HRESULT, so a caller who asked for a chain can still get one,
 * marked unknown. The status word is shared by the stages: it goes through the chain builder, and
 * the loop then sets the verdict bits. The chain and the responses stay with their owners until
 * the loop is over, then pass to the caller.
 */
#include "CamValidation.h"

#include <optional>
#include <string>

#include "CamSettings.h"
#include "KitChain.h"
#include "Messages.h"
#include "Resources.h"
#include "ResponseFill.h"
#include "camwire/CamExchange.h"
#include "log/QvtLog.h"
#include "vqvalutil/vqvalutil.h"
#include "win/reg_key.h"

namespace qvt::vqqndvsp {

namespace {

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kCompleteChainValue[] = "ValidateCompleteCertChain";
// What the settings reader answers for a DWORD that is absent: non-zero, so the complete
// chain is checked.
constexpr DWORD kAbsentDword = 11;
constexpr char kMechanismName[] = "CAM";
// The low bits of the status word that the loop keeps: the chain bits.
constexpr DWORD kChainBitsMask = 0xF;
// The CAM status is read by its low four bits.
constexpr int32_t kCamStatusMask = 0xF;

// ValidateCompleteCertChain: 11 when absent, 0 when it holds another type.
DWORD ValidateCompleteCertChain() {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) return kAbsentDword;
    const win::RegValue<DWORD> value = key.ReadDword(kCompleteChainValue);
    // Absence has to be tested before ValueOr: its fallback of 0 would turn a missing value into a
    // request to check the end-entity certificate alone.
    if (value.Absent()) return kAbsentDword;
    return value.ValueOr(0);
}

// DoOnlinePrompt ("Prompt for online certificate validation"): asked unless it is 0.
bool OnlinePromptWanted() {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) return true;
    return key.ReadDword("DoOnlinePrompt").ValueOr(1) != 0;
}

DWORD CamStatusBit(int32_t status) {
    switch (status & kCamStatusMask) {
        case camwire::kCamGood:
            return VAL_STATUS_GOOD;
        case camwire::kCamRevoked:
            return VAL_STATUS_REVOKED;
        default:
            return VAL_STATUS_UNKNOWN;
    }
}

// The status bit of a verdict as the OCSP response the reply carries bears it out. The reply
// comes over clear TCP, so its own status proves nothing: good or revoked stand only when the
// carried response covers the certificate and states the same; anything else is unknown.
DWORD ConfirmedStatusBit(int32_t camStatus, const std::optional<CarriedResponse>& carried) {
    const DWORD bit = CamStatusBit(camStatus);
    // Unknown claims nothing, so it needs no evidence from the carried response.
    if (bit != VAL_STATUS_GOOD && bit != VAL_STATUS_REVOKED) return bit;
    const StatedStatus verdict =
        bit == VAL_STATUS_GOOD ? StatedStatus::Good : StatedStatus::Revoked;
    // The two must agree: a reply that says good while its carried response says revoked ends as
    // unknown, not as revoked.
    if (carried && carried->status == verdict) return bit;
    QVT_LOG_WARNING(QVT_LOG_TAG,
                    "CAM verdict %d not borne out by the OCSP response the reply carries: "
                    "status unknown",
                    static_cast<int>(camStatus));
    return VAL_STATUS_UNKNOWN;
}

// The table's text of an error status (4 to 11 are entries 14 to 21); the status number
// for one the table lacks.
std::string ErrorStatusText(int32_t status) {
    constexpr int32_t kFirst = camwire::kCamLastVerdict + 1;
    constexpr int32_t kLast = kFirst + (IDS_STATUS_11 - IDS_STATUS_4);
    if (status < kFirst || status > kLast) return "status " + std::to_string(status) + ".";
    // Relies on the string identifiers being consecutive: status 6 lies two past the first, so it
    // loads IDS_STATUS_4 + 2.
    return LoadText(IDS_STATUS_4 + static_cast<UINT>(status - kFirst));
}

// A null record counts as not silent, so the exchange then still runs under validateCertUI, with a
// null text.
bool Silent(const st_VQ_VAL_UI* ui) { return ui != nullptr && ui->bSilentMode != 0; }

// The exchange's state while validateCertUI runs it.
struct UiExchange {
    // Borrowed, not owned: the function must stay alive until RunUiExchange has returned.
    const std::function<void()>* exchange;
};

DWORD RunUiExchange(LPVOID argument) {
    (*static_cast<UiExchange*>(argument)->exchange)();
    return 0;
}

}  // namespace

// Keeps references to the arguments and to the caller's status word, so both must outlive this
// object and the status pointer must not be null.
VqQndVsp::VqQndVsp(const ValidationArguments& arguments)
    : a_(arguments), status_(*arguments.status) {}

// Tests each link before following it, so callers check only the result for null; the fields of
// the server returned can still be null. Servers after the first are not used.
const st_VQ_SERVER* VqQndVsp::Server() const {
    const st_VQ_VAL_MECHANISM* mechanism = a_.mechanism;
    if (mechanism == nullptr || mechanism->servers == nullptr ||
        mechanism->servers->sizeOfList < 1 || mechanism->servers->serverList == nullptr) {
        return nullptr;
    }
    return &mechanism->servers->serverList[0];
}

HRESULT VqQndVsp::Validate() {
    // Cleared before the first check, so every path that delivers no chain leaves the caller with
    // null.
    if (a_.chain != nullptr) *a_.chain = nullptr;
    HRESULT hr = S_OK;
    // A null mechanism passes this test; for an online request Server() then yields null and the
    // completeness check below refuses it.
    if (a_.mechanism != nullptr && a_.mechanism->valMechanism != VQ_CAM) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Validation Mech %d",
                      static_cast<int>(a_.mechanism->valMechanism));
        ShowCode(camwire::CAM_E_UNSUPPORTED_MECHANISM, a_.ui);
        return CheckChain(camwire::CAM_E_UNSUPPORTED_MECHANISM);
    }
    if (a_.doOnLineChecking != VQ_CHECK_OFFLINE) {
        const st_VQ_SERVER* server = Server();
        const bool complete = server != nullptr && server->lpszServerName != nullptr &&
                              server->lpszServerName[0] != '\0' && server->portNo != nullptr &&
                              *server->portNo != 0 && server->userId != nullptr &&
                              server->userId[0] != '\0';
        if (complete) {
            QVT_LOG_TRACE(QVT_LOG_TAG, "Specified CAM Server : %s", server->lpszServerName);
            QVT_LOG_TRACE(QVT_LOG_TAG, "Specified CAM Port: %d", static_cast<int>(*server->portNo));
            QVT_LOG_TRACE(QVT_LOG_TAG, "Specified CAM Agency Application ID: %s", server->userId);
        } else {
            ShowCode(camwire::CAM_E_INVALID_ARGUMENT, a_.ui);
            // Recorded rather than returned, so the certificate is still checked and a second
            // fault gets its own message.
            hr = camwire::CAM_E_INVALID_ARGUMENT;
        }
    }
    if (a_.certificate == nullptr || a_.certificate->cbData == 0 ||
        a_.certificate->pbData == nullptr) {
        ShowCode(camwire::CAM_E_INVALID_ARGUMENT, a_.ui);
        hr = camwire::CAM_E_INVALID_ARGUMENT;
    }
    if ((a_.returnChain && a_.chain == nullptr) || (a_.returnResponse && a_.response == nullptr)) {
        ShowCode(camwire::CAM_E_INVALID_ARGUMENT, a_.ui);
        // Without a chain pointer CheckChain hands this code straight back; when only the response
        // pointer is missing, it can still build the chain and mark it unknown.
        return CheckChain(camwire::CAM_E_INVALID_ARGUMENT);
    }
    if (hr == S_OK) {
        const bool online =
            a_.doOnLineChecking == VQ_CHECK_ONLINE || a_.doOnLineChecking == VQ_CHECK_ONLINE_2;
        if (!online) {
            // Offline and chain-only requests are not sent to the server.
            hr = camwire::CAM_E_INVALID_ARGUMENT;
        } else if (a_.doOnLineChecking == VQ_CHECK_ONLINE_2 && a_.ui != nullptr &&
                   a_.ui->bSilentMode == 0 && OnlinePromptWanted()) {
            const std::string name = CertificateName(certval::BytesOf(a_.certificate));
            if (DisplayCertValOnlinePrompt(a_.ui->lpszOnlinePromptStr, name.c_str(),
                                           a_.ui->pbShowOnlinePrompt) == 0) {
                // An answer of 0 takes the same way as an offline request: no message, no
                // exchange, and a failed hr for CheckChain.
                hr = camwire::CAM_E_INVALID_ARGUMENT;
            }
        }
    }
    return CheckChain(hr);
}

HRESULT VqQndVsp::CheckChain(HRESULT hr) {
    // The server is asked only inside the loop below, so without a chain to return the outcome of
    // the checks is the whole result.
    if (!a_.returnChain || a_.chain == nullptr) return hr;
    const ChainRequest request{a_.certificate, a_.mechanism, a_.intermediates, a_.trusted, a_.ui};
    // A chain that cannot be built is shown and still answered with S_OK; the caller's chain
    // pointer stays null, as Validate set it.
    if (const HRESULT built = BuildChain(request, chain_, status_); FAILED(built)) {
        ShowCode(built, a_.ui);
        return S_OK;
    }
    const DWORD count = chain_->count;
    st_VQ_ENCODED_CERT_STATUS* entries = chain_->entries;
    // The last certificate (the root, or the last one found) is never sent.
    const DWORD sent = count - 1;
    // With two certificates or fewer at most one is sent, so the setting makes no difference and
    // is not read.
    const bool endEntityOnly = count <= 2 || ValidateCompleteCertChain() == 0;
    HRESULT result = hr;
    bool allGood = true;
    for (DWORD i = 0; i < sent; ++i) {
        // The loop does not change hr, so a failed check ends it on the first pass, before any
        // exchange. The chain still goes out, with S_OK and an unknown status.
        if (FAILED(hr)) {
            status_ = (status_ & kChainBitsMask) | VAL_STATUS_UNKNOWN;
            result = S_OK;
            break;
        }
        // Taken before the verdict overwrites the entry's status.
        const DWORD chainBits = ChainBits(entries[i].valStatus);
        DWORD camBit = 0;
        if (const HRESULT checked = ValidateCertificate(i, camBit); FAILED(checked)) {
            // ValidateCertificate has already shown a message for these three codes; showing them
            // here would give the user a second one.
            if (checked != camwire::CAM_E_INCORRECT_RESPONSE &&
                checked != camwire::CAM_E_INVALID_ARGUMENT &&
                checked != camwire::CAM_E_INVALID_SERVER) {
                ShowCode(checked, a_.ui);
            }
            entries[i].valStatus = chainBits | VAL_STATUS_UNKNOWN;
            status_ = chainBits | VAL_STATUS_UNKNOWN;
            // A failed exchange is told through the status bits, not the HRESULT, and the
            // remaining certificates are not asked about.
            result = S_OK;
            break;
        }
        if (camBit == VAL_STATUS_REVOKED) {
            // One revocation settles the chain, so the loop stops here. The bits already in the
            // status word are kept, and the entry takes the whole word.
            status_ |= VAL_STATUS_REVOKED;
            entries[i].valStatus = status_;
            result = S_OK;
            break;
        }
        entries[i].valStatus = chainBits | camBit;
        allGood = allGood && camBit == VAL_STATUS_GOOD;
        if (endEntityOnly) {
            status_ = (status_ & kChainBitsMask) | camBit;
            // The one verdict stands for the others that would have been sent: in a chain of four,
            // entries 1 and 2 take the status and entry 3, the last, keeps its own.
            for (DWORD j = 1; j < sent; ++j) entries[j].valStatus = status_;
            break;
        }
        if (i + 1 == sent) {
            // Every certificate sent was answered without revocation: good only when every
            // answer was good.
            status_ = (status_ & kChainBitsMask) | (allGood ? VAL_STATUS_GOOD : VAL_STATUS_UNKNOWN);
        }
    }
    *a_.chain = chain_.release();
    // Set only when a response was kept, which needs returnResponse; Validate lets no exchange
    // start with that flag and a null pointer. Responses gathered before an early break are handed
    // over too.
    if (responses_ != nullptr) *a_.response = responses_.release();
    return result;
}

HRESULT VqQndVsp::ValidateCertificate(DWORD index, DWORD& camBit) {
    const std::span<const BYTE> certificate = certval::BytesOf(&chain_->entries[index].certEncoded);
    const st_VQ_SERVER* server = Server();
    const char* host = server != nullptr ? server->lpszServerName : nullptr;
    const int32_t port = server != nullptr && server->portNo != nullptr ? *server->portNo : 0;
    const std::string agency = server != nullptr && server->userId != nullptr ? server->userId : "";
    const std::string name = CertificateName(certificate);

    camwire::ExchangeRunner runner;
    if (!Silent(a_.ui)) {
        // Captures locals by reference, so it may be used only while this call runs. In silent
        // mode the runner stays empty and no dialog text is built.
        runner = [&](const std::function<void()>& exchange) {
            const std::string serverText = LoadText(IDS_SERVER_NAME) +
                                           (host != nullptr ? host : "") + "\t " +
                                           LoadText(IDS_PORT_NO) + std::to_string(port);
            UiExchange state{&exchange};
            validateCertUI(RunUiExchange, &state, a_.ui != nullptr ? a_.ui->lpszOnlineStr : nullptr,
                           name.c_str(), serverText.c_str(), kMechanismName);
        };
    }
    camwire::CamAnswer answer;
    // The limits are read anew for each certificate and bound one exchange, not the loop: three
    // certificates at 15 seconds each may take about 45.
    const HRESULT hr =
        camwire::ValidateCAM(certificate, host, port, agency, answer, runner, ReadCamLimits());
    if (hr == camwire::CAM_E_INVALID_SERVER || hr == camwire::CAM_E_INVALID_ARGUMENT) {
        ShowCode(hr, a_.ui);
    } else if (hr == camwire::CAM_E_INCORRECT_RESPONSE) {
        // One code covers two cases, told apart by the answer's kind: an error status from the
        // server, shown with its text, and a reply that is incorrect otherwise.
        const std::string text = answer.kind == camwire::CamAnswer::Kind::ErrorStatus
                                     ? LoadText(IDS_SERVER_ERROR) + ErrorStatusText(answer.status)
                                     : LoadText(IDS_INCORRECT_RESPONSE);
        ShowMessage(text + "\r\n" + LoadText(IDS_CERTIFICATE) + "\t" + name, a_.ui);
    }
    if (FAILED(hr)) return hr;
    // The certificate sent is never the chain's last, so its issuer follows it.
    const std::optional<CarriedResponse> carried = CarriedResponseAbout(
        answer.response, certificate, certval::BytesOf(&chain_->entries[index + 1].certEncoded));
    camBit = ConfirmedStatusBit(answer.status, carried);
    // Kept even when its status contradicts the reply and camBit is therefore unknown.
    if (a_.returnResponse && carried) StoreResponse(carried->responseBytes);
    return S_OK;
}

void VqQndVsp::StoreResponse(const std::vector<BYTE>& responseBytes) {
    const st_VQ_SERVER* server = Server();
    AppendResponse(responses_, VQ_CAM, responseBytes,
                   server != nullptr ? server->lpszServerName : nullptr);
}

}  // namespace qvt::vqqndvsp
