// The texts of the kit's error numbers (Vtk_ErrorToString).
#include "vtk/vtk.h"

namespace {

// Both members are constants: the text is a string literal, which lives as long as the program.
struct ErrorText {
    int error;
    const char* text;
};

// The lookup takes the first row that matches, so each number should stand here once; the order of
// the rows has no other effect. An error number without a row reads as "Unknown error", so a new
// one needs its text added here.
constexpr ErrorText kTexts[] = {
    {VTK_OK, "Success"},
    {VTK_ERR_BAD_ARGUMENT, "Invalid argument"},
    {VTK_ERR_BAD_HANDLE, "Invalid handle"},
    {VTK_ERR_BAD_SIGNATURE, "Invalid signature of the response or CRL"},
    {VTK_ERR_NO_MEMORY, "Out of memory"},
    {VTK_ERR_CRL_UNUSABLE, "CRL not present or corrupted"},
    {VTK_ERR_BAD_CERTIFICATE, "Invalid certificate"},
    {VTK_ERR_NO_REQUEST, "No request"},
    {VTK_ERR_BAD_RESPONSE, "Invalid response from the server"},
    {VTK_ERR_NOT_INITIALISED, "The kit is not initialised"},
    {VTK_ERR_NO_CRL_SOURCE, "No usable CRL distribution point"},
    {VTK_ERR_BAD_OPTION, "Invalid option or option value"},
    {VTK_ERR_NOT_FOUND, "No such entry"},
    {VTK_ERR_NO_VA, "No validation authority for the certificate"},
    {VTK_ERR_NO_TRUST, "Trust could not be established"},
    {VTK_ERR_CRL_ISSUER_MISMATCH, "The CRL's issuer is not the certificate's issuer"},
    {VTK_ERR_LOG, "The log could not be opened"},
    {VTK_ERR_INTERNAL, "Internal error"},
    {VTK_ERR_BAD_URL, "Invalid URL"},
    {VTK_ERR_TOO_LARGE, "The answer exceeds its size limit"},
    {VTK_ERR_VA_UNTRUSTED, "Responder certificate not present or untrusted"},
    {VTK_ERR_CONNECT, "Cannot connect to the server"},
    {VTK_ERR_SEND, "Error sending the request"},
    {VTK_ERR_NO_RESPONSE, "No response from the server"},
    {VTK_ERR_RESPONSE_REFUSED, "The response does not answer the request"},
    {VTK_ERR_UNSUPPORTED_SCHEME, "Unsupported URL scheme"},
    {VTK_ERR_NO_CONTEXT, "The context could not be created"},
    {VTK_ERR_NO_VALIDATION, "The validation object could not be created"},
    {VTK_ERR_NO_STORE, "The certificate store could not be created"},
    {VTK_ERR_SIG_REQUIRED, "The responder requires a signed request"},
    {VTK_ERR_UNKNOWN_CRITICAL, "Unknown critical extension"},
    {VTK_ERR_CRL_NOT_AUTHORISED, "The CRL issuer is not authorised to issue CRLs"},
    {VTK_ERR_IDP_NO_END_ENTITY, "The CRL does not cover end-entity certificates"},
    {VTK_ERR_IDP_NO_CA, "The CRL does not cover CA certificates"},
    {VTK_ERR_CRL_OUT_OF_SCOPE, "The CRL does not cover the certificate"},
    {VTK_ERR_CRL_SOME_REASONS, "The CRL covers only some revocation reasons"},
    {VTK_ERR_CRL_UNSUPPORTED, "Indirect and delta CRLs are not used"},
};

}  // namespace

// Searches the table from the top. It needs no context, lock or memory, so it also works before
// Vtk_Init and after a call that ran out of memory. The caller must not free the answer.
extern "C" const char* Vtk_ErrorToString(int error) {
    for (const ErrorText& entry : kTexts) {
        if (entry.error == error) return entry.text;
    }
    // Reached, for example, by a chain callback's own number, which
    // Vtk_ValidationAddCertificateChain passes on unchanged. The answer is therefore never null.
    return "Unknown error";
}
