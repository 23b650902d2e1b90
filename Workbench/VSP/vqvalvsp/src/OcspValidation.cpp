/*
 * Checks one certificate by OCSP through the kit and turns the outcome into a result, a status and
 * a message. ValidateOCSP drives it: SetOCSPResponder settles the URLs and fills the responder
 * store, the kit then prepares a request for the certificate, and OCSPValidation sends it through
 * ValOCSPRequest, unsigned, signed, or first one and then the other. The steps share the OcspCall,
 * whose responderUrl carries over to the next certificate, and the thread's current
 * GenericResponse, which must exist before a request can go out. compareCertID stands apart and
 * matches a single response to a certificate by rebuilding its CertID for OpenSSL.
 */
#include "OcspValidation.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "DerWriting.h"
#include "OcspRequest.h"
#include "OpenSslOwners.h"
#include "log/QvtLog.h"
#include "ocspmatch/OcspMatch.h"
#include "vqvalutil/vqvalutil.h"
#include "vqvalvsp/VqValVSP.h"
#include "vsp/KitStatus.h"

namespace qvt::vqvalvsp {
namespace {

using vsp::Blob;
using vsp::GenericResponse;

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr DWORD kOcspAnswered = 1;
// Messages are built in a buffer of this size, terminator included.
constexpr size_t kMessageSize = 1024;

// The messages of OCSP failures, by kit error or provider code.
struct OcspMessage {
    HRESULT error;
    const char* text;
};
// Searched from the top by showOCSPError. A code without an entry, such as VTK_ERR_SIG_REQUIRED,
// is shown by its number instead.
constexpr OcspMessage kOcspMessages[] = {
    {VTK_ERR_BAD_SIGNATURE, "Invalid OCSP response signature."},
    {VTK_ERR_BAD_RESPONSE, "Invalid OCSP response from server."},
    {VTK_ERR_RESPONSE_REFUSED, "Invalid OCSP response from server."},
    {VTK_ERR_BAD_URL, "Invalid URL for OCSP validation."},
    {VTK_ERR_VA_UNTRUSTED, "VA certificate not present / untrusted."},
    {VTK_ERR_TOO_LARGE, "OCSP response from server too large."},
    {VTK_ERR_CONNECT, "Cannot connect to the server."},
    {VTK_ERR_SEND, "Error sending validation request."},
    {VTK_ERR_NO_RESPONSE, "No OCSP response from server."},
    {VQVSP_E_VA_REFUSED, "Validation error : request not accepted by VA."},
    {VQVSP_E_NO_VA_URL, "VA URL absent.."},
};

// The record stays owned by the thread's data; callers borrow it. The negative test has to come
// before the cast to size_t, which would turn -1 into a huge index. Null means there is no thread
// data or no current record.
GenericResponse* CurrentRecord() {
    vsp::ValidationThreadData* data = GetTLSData();
    if (data == nullptr || data->currentResponse < 0 ||
        static_cast<size_t>(data->currentResponse) >= data->responses.size()) {
        return nullptr;
    }
    return data->responses[static_cast<size_t>(data->currentResponse)].get();
}

const st_VQ_SERVER* FirstServer(const st_VQ_VAL_MECHANISM* mechanism) {
    if (mechanism == nullptr || mechanism->servers == nullptr ||
        mechanism->servers->sizeOfList < 1 || mechanism->servers->serverList == nullptr) {
        return nullptr;
    }
    return &mechanism->servers->serverList[0];
}

// A URL of a scheme and a host only ("http://host") gets the root path "/".
std::string WithRootPath(std::string url) {
    const size_t slashes = static_cast<size_t>(std::count(url.begin(), url.end(), '/'));
    if (slashes == 2 && url.find("//") != std::string::npos) url += '/';
    return url;
}

// The exchange of one request, run by validateCertUI while it shows the progress.
struct Exchange {
    VTK_CTX context = 0;
    VTK_VADATA vaData = 0;
    int status = VTK_STATUS_UNKNOWN;
    int result = VTK_OK;
};

// Has the signature validateCertUI expects of a callback, so everything goes in and out through
// the Exchange behind the pointer. The kit's result is both stored there and returned;
// ValOCSPRequest reads the stored one.
DWORD RunExchange(LPVOID argument) {
    auto* exchange = static_cast<Exchange*>(argument);
    exchange->result =
        Vtk_VaDataValidate(exchange->context, exchange->vaData, -1, &exchange->status);
    return static_cast<DWORD>(exchange->result);
}

// The chain of the validation as DER, the certificate under validation first.
std::vector<Blob> ChainDer(VTK_CTX context) {
    std::vector<Blob> chain;
    const vsp::ValidationThreadData* data = GetTLSData();
    if (data == nullptr) return chain;
    for (const VTK_CERT certificate : data->chainCerts) {
        VTK_BUFFER* der = nullptr;
        // A certificate that cannot be exported is left out and the rest still go in. The bytes
        // are copied because the kit's buffer is released straight away.
        if (Vtk_CertExport(context, certificate, VTK_FORMAT_DER, &der) != VTK_OK) continue;
        chain.emplace_back(der->data, der->data + der->length);
        Vtk_BufferDelete(der);
    }
    return chain;
}

// Whether a request may be signed for the server URL: for the proxy responder, or for the
// one responder named by the filter.
bool SigningAllowed(const ValidationSettings& settings, const std::string& serverUrl) {
    if (settings.useProxyVAURL == 1 && settings.useFilterVAURL != 1) return true;
    if (settings.useFilterVAURL == 1) {
        const std::optional<std::string> filter = ReadSigningText("VAURL1");
        if (!serverUrl.empty() && filter && strcasecmp(serverUrl.c_str(), filter->c_str()) == 0) {
            return true;
        }
        QVT_LOG_TRACE(kLogTag, " ValOCSPRequest: Incorrect VA URL.");
        return false;
    }
    QVT_LOG_TRACE(kLogTag, " ValOCSPRequest: incorrect registry option set for request signing.");
    return false;
}

// One request to the responder; true when it was sent and answered (`*result` and
// `*kitStatus` then tell how).
bool ValOCSPRequest(OcspCall& call, int* kitStatus, bool sign, const std::string& name,
                    const std::string& serverUrl, int* result) {
    // When signing is not allowed for this server, the request still goes out, but unsigned. Each
    // return of false below leaves *result and *kitStatus as the caller set them.
    if (sign && !SigningAllowed(*call.settings, serverUrl)) sign = false;
    if (call.responderUrl.empty()) return false;
    GenericResponse* record = CurrentRecord();
    if (record == nullptr) return false;
    VTK_VADATA exchange = 0;
    if (Vtk_VaDataNew(call.context, VTK_VM_OCSP, &exchange) != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "ValOCSPRequest: Vtk_VaDataNew failed");
        return false;
    }
    // The record holds a single VADATA handle, so the one from an earlier request is deleted
    // before the new one replaces it. From here on the record holds the new handle, which is why
    // the failure paths below do not delete it.
    if (record->vaData != 0) Vtk_VaDataDelete(call.context, record->vaData);
    record->kind = 2;
    record->vaData = exchange;
    const VTK_VA_INFO info{VTK_VM_OCSP, call.responderUrl.c_str(), call.responders, 0};
    if (Vtk_VaDataInfoSet(call.context, exchange, &info) != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "ValOCSPRequest: Vtk_VaDataInfoSet failed");
        return false;
    }
    int count = 0;
    VTK_VADATA prepared = 0;
    VTK_BUFFER* raw = nullptr;
    // Takes the last VADATA of the validation, index count - 1, because ValidateOCSP has just
    // added the current certificate. With a count of 3 that is index 2; a count below 1 means
    // there is no request to work from.
    if (Vtk_ValidationVaDataGetCount(call.context, call.validation, &count) != VTK_OK ||
        count < 1 ||
        Vtk_ValidationVaDataGetith(call.context, call.validation, count - 1, &prepared) != VTK_OK ||
        Vtk_VaDataRequestGetRaw(call.context, prepared, VTK_FORMAT_DER, &raw) != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "ValOCSPRequest: the kit prepared no request");
        return false;
    }
    const Blob kitRequest(raw->data, raw->data + raw->length);
    Vtk_BufferDelete(raw);
    // Unless the complete chain is to be validated, the request is cut down to its first entry.
    const bool firstOnly = call.settings->validateCompleteCertChain == 0;
    const std::optional<Blob> request =
        sign ? getSignedOCSPRequest(kitRequest, firstOnly, ReadSigningBinary("SignerCertData1"),
                                    ChainDer(call.context), call.ui)
             : getUnSignedOCSPRequest(kitRequest, firstOnly);
    if (!request) {
        QVT_LOG_ERROR(kLogTag, "ValOCSPRequest: the request could not be %s",
                      sign ? "signed" : "encoded");
        return false;
    }
    // The buffer only borrows the bytes of request, which therefore has to outlive the call. The
    // cast is needed because VTK_BUFFER holds a non-const pointer.
    const VTK_BUFFER buffer{request->size(), const_cast<unsigned char*>(request->data())};
    if (Vtk_VaDataRequestInit(call.context, exchange, &buffer) != VTK_OK ||
        Vtk_VaDataHasRequest(call.context, exchange) != 1) {
        QVT_LOG_ERROR(kLogTag, "ValOCSPRequest: Vtk_VaDataRequestInit failed");
        return false;
    }
    // run is a local that the callback writes to, so its fields can be read only after RunExchange
    // has finished. Silent mode calls it directly and shows no progress. Without a ui the progress
    // is shown, with no online text.
    Exchange run{call.context, exchange};
    if (call.ui != nullptr && call.ui->bSilentMode != 0) {
        RunExchange(&run);
    } else {
        validateCertUI(RunExchange, &run, call.ui != nullptr ? call.ui->lpszOnlineStr : nullptr,
                       name.c_str(), call.responderUrl.c_str(), "OCSP");
    }
    *kitStatus = run.result != VTK_OK ? VTK_STATUS_UNKNOWN : run.status;
    *result = run.result;
    QVT_LOG_TRACE(kLogTag, "ValOCSPRequest: %s request answered: %d, status %d",
                  sign ? "signed" : "unsigned", run.result, *kitStatus);
    return true;
}

// The exchange, signed when the settings say so or the responder demands it.
int OCSPValidation(OcspCall& call, int* kitStatus, const std::string& name,
                   const std::string& serverUrl, int result) {
    // 0 never signs, 1 signs from the start, and 2 signs only on demand. With 2, the unsigned
    // request goes first; if the answer is VTK_ERR_SIG_REQUIRED, signing becomes 1 and a second,
    // signed request follows. With 0, the same answer becomes VQVSP_E_VA_REFUSED, which has its
    // own message.
    DWORD signing = call.settings->enableSigningOCSPRequest;
    bool answered = false;
    if (signing != 1) {
        answered = ValOCSPRequest(call, kitStatus, false, name, serverUrl, &result);
        if (answered && result == VTK_ERR_SIG_REQUIRED) {
            if (signing == 0) {
                QVT_LOG_TRACE(kLogTag,
                              "OCSPValidation: OCSP Server Requires to SIGN request config "
                              "settings are NeverSign so Setting the Error as VA Refused");
                result = static_cast<int>(VQVSP_E_VA_REFUSED);
            } else if (signing == 2) {
                // Leads into the signed request below, which overwrites result if it is answered;
                // otherwise VTK_ERR_SIG_REQUIRED stands.
                signing = 1;
            }
        }
    }
    if (signing == 1) answered = ValOCSPRequest(call, kitStatus, true, name, serverUrl, &result);
    if (GenericResponse* record = CurrentRecord()) {
        // An answer signed over a digest the suite does not accept (MD5, ...) proves nothing:
        // its signature counts as invalid, as the kit's check would count a bad one.
        if (answered && result == VTK_OK && !record->rawResponse.empty() &&
            !ocspmatch::ResponseDigestHolds(record->rawResponse)) {
            QVT_LOG_ERROR(kLogTag, "OCSPValidation: the answer is signed over a weak digest");
            result = VTK_ERR_BAD_SIGNATURE;
            *kitStatus = VTK_STATUS_UNKNOWN;
        }
        // Replaces only the low byte of the status word: 0xA300 becomes 0xA301 after an answer and
        // stays 0xA300 without one. The higher bits belong to other uses and must survive.
        record->statusWord = (record->statusWord & ~0xFFu) | (answered ? kOcspAnswered : 0);
        // An answer that failed the kit's checks (its signature, the responder's trust, the
        // nonce, the CertIDs) is no response to hand on: kept, it could be stored and taken
        // as evidence, its producedAt as a signing time.
        if (result != VTK_OK) record->rawResponse.clear();
    }
    return result;
}

// The responder URL and its store; `*serverUrl` receives the server's URL.
int SetOCSPResponder(OcspCall& call, Der certificate, bool* fallback, const std::string& name,
                     std::string* serverUrlCopy, int urlSource) {
    const st_VQ_SERVER* server = FirstServer(call.mechanism);
    const bool requestUrl =
        server != nullptr && server->lpszServerURL != nullptr && server->lpszServerURL[0] != '\0';
    // Falls back to the certificate's own URL when the request names no server URL and the
    // certificate has the AIA extension. An explicit choice of source by the caller is left alone.
    if (urlSource == kUrlFromRequest && !requestUrl && AIAExtPresent(certificate)) {
        urlSource = kUrlFromCertificate;
    }
    // Two URLs are kept apart: the proxy's, which is where the request goes, and the server's,
    // which SigningAllowed compares with the filter. If just one is known, it serves as both.
    std::optional<std::string> proxyUrl;
    if (call.settings->useProxyVAURL == 1) {
        proxyUrl = ReadSigningText("ProxyVAURL").value_or("");
    }
    std::optional<std::string> serverUrl;
    if (urlSource == kUrlFromRequest || urlSource == kUrlFromProxyOnly) {
        if (requestUrl) serverUrl = WithRootPath(server->lpszServerURL);
    } else if (urlSource == kUrlFromCertificate) {
        QVT_LOG_TRACE(kLogTag, "URL for validation is taken from certificate");
        serverUrl = OcspLocation(certificate);
    }
    if (!proxyUrl && !serverUrl) {
        *fallback = true;
        // Shown here because ValidateOCSP returns at once when this method fails, without reaching
        // its own call of showOCSPError.
        showOCSPError(static_cast<int>(VQVSP_E_NO_VA_URL), call.ui, name, "", *call.settings);
        return static_cast<int>(VQVSP_E_NO_VA_URL);
    }
    if (!proxyUrl) proxyUrl = serverUrl;
    if (!serverUrl) serverUrl = proxyUrl;
    // A URL left by an earlier certificate is kept, so one validation stays with one responder.
    // ValidateOCSP empties it after a failed exchange, and the next certificate then chooses anew.
    if (call.responderUrl.empty()) call.responderUrl = *proxyUrl;
    *serverUrlCopy = *serverUrl;
    int result = Vtk_CtxtSetDefaultVa(call.context, call.responderUrl.c_str(), VTK_VM_OCSP);
    if (result != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "ValidateOCSP: Could Not Set VA: Mech Specified");
        return result;
    }
    // No server in the mechanism is no error here, since the URL may come from the proxy or the
    // certificate; there are just no server certificates to add to the store.
    if (server == nullptr) return VTK_OK;
    const st_VQ_DATA_BLOB_LIST& certificates = server->serverCerts;
    for (DWORD i = 0; certificates.pListOfBlob != nullptr && i < certificates.dwSizeOfList; ++i) {
        const ZUL_DATA_BLOB& blob = certificates.pListOfBlob[i];
        result = Vtk_CertStoreAddCertRaw(call.context, call.responders, blob.pbData, blob.cbData);
        if (result != VTK_OK) {
            QVT_LOG_ERROR(kLogTag, "ValidateOCSP: Server Cert not added to store");
            return result;
        }
    }
    return VTK_OK;
}

// The CertID of a single response as the kit gives it, in OpenSSL's form:
//   CertID ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, issuerNameHash OCTET STRING,
//                         issuerKeyHash OCTET STRING, serialNumber CertificateSerialNumber }
CertIdPtr CertIdOf(const VTK_CERT_ID& certId) {
    // strnlen keeps the scan within the array even if the text fills it without a terminator. The
    // serial is hexadecimal text with two digits per octet, so an empty or odd-length one is
    // refused, and the hash lengths must fit their arrays before spans are made from them.
    const size_t digits = strnlen(certId.serialNumber, sizeof certId.serialNumber);
    if (digits == 0 || digits % 2 != 0 ||
        certId.issuerNameHashLength > sizeof certId.issuerNameHash ||
        certId.issuerKeyHashLength > sizeof certId.issuerKeyHash) {
        return nullptr;
    }
    // The 1 makes OpenSSL accept the dotted number form only, not algorithm names.
    const AsnObjectPtr algorithm(OBJ_txt2obj(certId.hashAlgorithm, 1));
    if (!algorithm) return nullptr;
    const std::optional<DerBytes> oid = Encode(algorithm.get(), i2d_ASN1_OBJECT);
    if (!oid) return nullptr;
    // The serial's magnitude as the kit writes it, with a zero octet before a high bit.
    DerBytes serial;
    for (size_t i = 0; i < digits; i += 2) {
        const char pair[3] = {certId.serialNumber[i], certId.serialNumber[i + 1], '\0'};
        char* end = nullptr;
        const unsigned long octet = std::strtoul(pair, &end, 16);
        // Both characters must have been consumed; a pair such as "1G" stops after one and the
        // whole CertID is refused.
        if (end != pair + 2) return nullptr;
        serial.push_back(static_cast<unsigned char>(octet));
    }
    // DER integers are signed, so a leading high bit would read as negative: "8F02" gives 8F 02
    // and is written as 00 8F 02. The serial has at least one octet here, because zero digits were
    // refused above.
    if ((serial.front() & 0x80) != 0) serial.insert(serial.begin(), 0x00);
    // The AlgorithmIdentifier holds the OID alone, with no parameters. The pieces are appended in
    // the order of the CertID's fields, which the decoder relies on.
    DerBytes contents = Wrap(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, *oid);
    Append(contents, Wrap(V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL,
                          {certId.issuerNameHash, certId.issuerNameHashLength}, false));
    Append(contents, Wrap(V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL,
                          {certId.issuerKeyHash, certId.issuerKeyHashLength}, false));
    Append(contents, Wrap(V_ASN1_INTEGER, V_ASN1_UNIVERSAL, serial, false));
    const DerBytes der = Wrap(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, contents);
    const unsigned char* cursor = der.data();
    CertIdPtr id(d2i_OCSP_CERTID(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_OCSP_CERTID moves the cursor past what it read, so a cursor short of the end means
    // leftover bytes, and the id is dropped.
    if (id && cursor != der.data() + der.size()) id.reset();
    return id;
}

}  // namespace

// The order matters: the responder store is filled first and handed to the context afterwards, and
// the certificate is added to the validation before OCSPValidation looks for the prepared request.
// An offline check stops once the store is filled and leaves *status and *fallback untouched.
int ValidateOCSP(OcspCall& call, Der certificate, VTK_CERT certificateHandle, VTK_CERT issuerHandle,
                 DWORD* status, bool* fallback, int urlSource) {
    const std::string name = CertificateName(certificate);
    std::string serverUrl;
    int result = SetOCSPResponder(call, certificate, fallback, name, &serverUrl, urlSource);
    if (result != VTK_OK) return result;
    vsp::AddIntCertsToVAStore(call.context, call.responders);
    if (call.mode == VQ_CHECK_OFFLINE) return VTK_OK;
    result = Vtk_CtxtAddCerts(call.context, VTK_CERTS_VA, call.responders);
    if (result != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "ValidateOCSP: VA Store not added: Validation cannot be done");
        return result;
    }
    // Adding the certificate is what gives the validation the request that ValOCSPRequest picks
    // up. Its result is passed on as the starting value, which an answered exchange replaces.
    result =
        Vtk_ValidationAddCert(call.context, call.validation, certificateHandle, issuerHandle, 0);
    int kitStatus = VTK_STATUS_UNKNOWN;
    result = OCSPValidation(call, &kitStatus, name, serverUrl, result);
    *status = vsp::MapKitStatus(static_cast<DWORD>(kitStatus), *status);
    if (result != VTK_OK) {
        showOCSPError(result, call.ui, name, call.responderUrl, *call.settings);
        // Forgets the failed responder so that the next certificate does not inherit it. The
        // message above still needs the URL, so it has to be shown first.
        call.responderUrl.clear();
        *fallback = true;
    }
    return result;
}

// Any of the three that cannot be decoded makes the answer false. CertIdNames reports a fault and
// a match separately, and both must be good: a comparison that ran without fault can still find
// another certificate.
bool compareCertID(const VTK_CERT_ID& certId, Der certificate, Der issuer) {
    const unsigned char* cursor = certificate.data();
    const X509Ptr subject(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
    cursor = issuer.data();
    const X509Ptr authority(d2i_X509(nullptr, &cursor, static_cast<long>(issuer.size())));
    const CertIdPtr id = CertIdOf(certId);
    if (!subject || !authority || !id) return false;
    bool names = false;
    return ocspmatch::CertIdNames(id.get(), subject.get(), authority.get(), names) ==
               ocspmatch::OcspFault::None &&
           names;
}

void showOCSPError(int error, const st_VQ_VAL_UI* ui, const std::string& certificateName,
                   const std::string& responderUrl, const ValidationSettings& settings) {
    std::string message;
    const auto known = std::ranges::find_if(
        kOcspMessages, [error](const OcspMessage& m) { return m.error == error; });
    if (known != std::end(kOcspMessages)) {
        message = known->text;
    } else {
        message = "Validation error code: " + std::to_string(error) + ".";
    }
    message += "\r\n";
    if (!certificateName.empty()) message += "Certificate: " + certificateName;
    if (!responderUrl.empty()) message += "\r\nVA URL: " + responderUrl;
    if (settings.fallbackToCRLValidation != 0) {
        message += "\r\nTrying to validate certificate using CRL based validation.";
    }
    // Cuts the text to 1023 characters, which leaves room for the terminator. The end goes first,
    // so a very long name or URL can cost the line about the CRL check.
    if (message.size() >= kMessageSize) message.resize(kMessageSize - 1);
    QVT_LOG_ERROR(kLogTag, "showOCSPError: %s", message.c_str());
    if (ui == nullptr || ui->bSilentMode == 0) displayMesg(message.c_str());
}

}  // namespace qvt::vqvalvsp
