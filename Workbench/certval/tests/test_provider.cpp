// A validation provider for tests, built once per registry name (PROVIDER_NAME) and in two
// broken variants (PROVIDER_WITHOUT_INITIALIZE, PROVIDER_WITHOUT_VALIDATE). It writes every
// call of the contract, with what it was given, as a line to the file named by
// CERTVAL_PROVIDER_LOG, and answers as the test sets it up through the environment:
//
//   CERTVAL_PROVIDER_STATUS         bits ORed into the status word (hex; default 0x8)
//   CERTVAL_PROVIDER_RESULT         result of VqVSP_ValidateCert (hex; default 0)
//   CERTVAL_PROVIDER_UNINIT_RESULT  result of VqVSP_UnInitialize (hex; default 0)
//   CERTVAL_PROVIDER_NO_RESPONSE    set: no response record, even when one is asked for
//
// The chain it returns is the certificate followed by the trusted certificates given, each
// with the status bits; the response record holds one response "response of <name>" from
// "http://<name>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "certval/ValidationRecords.h"

// Exported C entry points that hand out heap records in one call and release them in another,
// keeping nothing in memory in between. Each one logs first and reads its settings from the
// environment at that moment, so a changed variable takes effect on the next call.
// VqVSP_ValidateCert builds the chain and the response, and VqVSP_FreeCertChain and
// VqVSP_FreeResponse take them apart again, so the layouts on both sides must change together.
#define PROVIDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The text is read as base 16 with or without a 0x prefix, so "10" gives 16. Text without hex
// digits gives 0; the fallback applies only when the variable is unset.
unsigned long Setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoul(text, nullptr, 16) : fallback;
}

// The file is opened for appending and closed again for each line, so several providers can share
// one log in call order. With no path, or a file that does not open, the line is dropped and the
// provider's answer stays the same.
void Log(const std::string& line) {
    const char* path = std::getenv("CERTVAL_PROVIDER_LOG");
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", PROVIDER_NAME, line.c_str());
        std::fclose(file);
    }
}

#ifndef PROVIDER_WITHOUT_VALIDATE
// The terminating zero is copied too, so the result serves as a C string for the URL and as
// counted bytes for the response.
char* Duplicate(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The extra byte keeps the request above zero for an empty blob; cbData still gives the original
// count.
ZUL_DATA_BLOB CopyBlob(const ZUL_DATA_BLOB& blob) {
    ZUL_DATA_BLOB copy{blob.cbData, static_cast<BYTE*>(std::malloc(blob.cbData + 1))};
    if (blob.cbData != 0) std::memcpy(copy.pbData, blob.pbData, blob.cbData);
    return copy;
}

// Only the first server is spelled out. A mechanism 2 with an empty server list gives "mechanism=2
// servers=0".
std::string Describe(const st_VQ_VAL_MECHANISM* mechanism) {
    if (mechanism == nullptr) return "mechanism=none";
    std::string text = "mechanism=" + std::to_string(mechanism->valMechanism);
    if (mechanism->servers == nullptr) return text + " servers=none";
    text += " servers=" + std::to_string(mechanism->servers->sizeOfList);
    if (mechanism->servers->sizeOfList > 0) {
        const st_VQ_SERVER& first = mechanism->servers->serverList[0];
        text += std::string(" name=") + (first.lpszServerName ? first.lpszServerName : "null");
        // The port is behind a pointer, so a port that was not given ("null") differs in the log
        // from port 0 ("0").
        text += " port=" + (first.portNo ? std::to_string(*first.portNo) : std::string("null"));
        text += std::string(" user=") + (first.userId ? first.userId : "null");
        text += std::string(" sign=") + (first.signOCSPRequest ? "set" : "null");
    }
    return text;
}
#endif

}  // namespace

#ifndef PROVIDER_WITHOUT_INITIALIZE
PROVIDER_EXPORT HRESULT VqVSP_Initialize() {
    Log("Initialize");
    return S_OK;
}
#endif

#ifndef PROVIDER_WITHOUT_VALIDATE
PROVIDER_EXPORT HRESULT VqVSP_ValidateCert(ZUL_DATA_BLOB* certToValidate,
                                           st_VQ_VAL_MECHANISM* valMechanism,
                                           DWORD doOnLineChecking, st_VQ_DATA_BLOB_LIST*,
                                           st_VQ_DATA_BLOB_LIST* trusted, st_VQ_VAL_UI*,
                                           BOOL bReturnCertChain, BOOL bReturnValResponse,
                                           VqVspCertChain** pCertChain,
                                           st_VQ_VAL_RESPONSE** pValResponse, DWORD* status) {
    // Logged before the bits are added below, so the line shows the status word as the caller
    // passed it.
    Log("ValidateCert online=" + std::to_string(doOnLineChecking) + " chain=" +
        std::to_string(bReturnCertChain) + " response=" + std::to_string(bReturnValResponse) +
        " status=" + std::to_string(*status) + " " + Describe(valMechanism));
    *pCertChain = nullptr;
    // The caller's bits are kept: 0x1 coming in with 0x8 found gives 0x9. The chain entries below
    // get only the found bits.
    const DWORD found = static_cast<DWORD>(Setting("CERTVAL_PROVIDER_STATUS", VAL_STATUS_TRUSTED));
    *status |= found;
    // Only the low byte counts and it must be exactly 1: 0x101 asks for a chain, 2 and 0x100 do
    // not.
    if ((bReturnCertChain & 0xFF) == 1) {
        const DWORD extra = trusted != nullptr ? trusted->dwSizeOfList : 0;
        // The zeroed record leaves kind at 0, which VqVSP_FreeCertChain requires before it frees
        // anything.
        auto* chain = static_cast<VqVspCertChain*>(std::calloc(1, sizeof(VqVspCertChain)));
        chain->count = 1 + extra;
        chain->entries = static_cast<st_VQ_ENCODED_CERT_STATUS*>(
            std::calloc(chain->count, sizeof(st_VQ_ENCODED_CERT_STATUS)));
        chain->entries[0] = {CopyBlob(*certToValidate), found};
        for (DWORD i = 0; i < extra; ++i) {
            chain->entries[1 + i] = {CopyBlob(trusted->pListOfBlob[i]), found};
        }
        *pCertChain = chain;
    }
    if ((bReturnValResponse & 0xFF) == 1 &&
        std::getenv("CERTVAL_PROVIDER_NO_RESPONSE") == nullptr) {
        auto* response =
            static_cast<st_VQ_VAL_RESPONSE*>(std::calloc(1, sizeof(st_VQ_VAL_RESPONSE)));
        response->NoOfResponses = 1;
        response->mechanismType = valMechanism != nullptr ? valMechanism->valMechanism : VQ_OCSP;
        response->Responses = static_cast<ZUL_DATA_BLOB*>(std::calloc(1, sizeof(ZUL_DATA_BLOB)));
        const std::string bytes = std::string("response of ") + PROVIDER_NAME;
        // The size leaves out the terminating zero: for a name of three letters it is 15.
        response->Responses[0] = {static_cast<DWORD>(bytes.size()),
                                  reinterpret_cast<BYTE*>(Duplicate(bytes))};
        // Runs parallel to Responses: VqVSP_FreeResponse indexes both arrays up to NoOfResponses.
        response->pServerURL = static_cast<LPSTR*>(std::calloc(1, sizeof(LPSTR)));
        response->pServerURL[0] = Duplicate(std::string("http://") + PROVIDER_NAME);
        *pValResponse = response;
    }
    // A failing result does not hold back the chain or the response, which the caller then still
    // has to release.
    return static_cast<HRESULT>(Setting("CERTVAL_PROVIDER_RESULT", 0));
}
#endif

PROVIDER_EXPORT HRESULT VqVSP_FreeResponse(st_VQ_VAL_RESPONSE* response) {
    Log("FreeResponse");
    if (response == nullptr) return S_OK;
    // The bytes and URLs go before the arrays, and the arrays before the record, because each is
    // reached through the next.
    for (LONG i = 0; i < response->NoOfResponses; ++i) {
        std::free(response->Responses[i].pbData);
        std::free(response->pServerURL[i]);
    }
    std::free(response->Responses);
    std::free(response->pServerURL);
    std::free(response);
    return S_OK;
}

PROVIDER_EXPORT HRESULT VqVSP_FreeCertChain(VqVspCertChain* chain) {
    Log(chain != nullptr ? "FreeCertChain" : "FreeCertChain null");
    // A chain of another kind is left alone, and the call still succeeds.
    if (chain == nullptr || chain->kind != 0) return S_OK;
    for (DWORD i = 0; i < chain->count; ++i) std::free(chain->entries[i].certEncoded.pbData);
    std::free(chain->entries);
    std::free(chain);
    return S_OK;
}

PROVIDER_EXPORT HRESULT VqVSP_UnInitialize() {
    Log("UnInitialize");
    return static_cast<HRESULT>(Setting("CERTVAL_PROVIDER_UNINIT_RESULT", 0));
}
