// The server's own texts (ServerTexts.h).
#include "ServerTexts.h"

#include <algorithm>
#include <iterator>

namespace qvt::psui::texts {
namespace {

// Maps a text number to its fixed English wording. The table is searched by halving, so its
// entries must stay in ascending order, without duplicates; an entry out of place could make its
// own or other numbers impossible to find. The numbers have gaps, and the constants in the header
// must match them.
struct Entry {
    UINT id;
    // Points to a string literal, which lives as long as the module. Some texts are templates:
    // number 142 holds two "%s" marks that the caller must fill in.
    const char* text;
};

// Ordered by number.
constexpr Entry kTexts[] = {
    {101, "Invalid input parameter."},
    {103, "Feature not yet implemented."},
    {104, "Required class or dll missing."},
    {105, "Error creating QVT File."},
    {106, "Failure in decoding."},
    {107, "Error accessing the registry."},
    {108, "Requested operation is not compatible with the Policy selected."},
    {109, "Invalid Policy type."},
    {110, "Failure in encoding/decoding of QVT file."},
    {111, "Failure in decoding."},
    {112, "Failure in decoding Profile."},
    {113, "Failure in encoding."},
    {114, "File contains an invalid signature."},
    {115, "File contains a valid signature."},
    {116, "File decrypted successfully."},
    {117, "Failure in decryption."},
    {118, "File not signed or encrypted."},
    {119, "User canceled the operation."},
    {120, "Error reading or opening the file."},
    {121, "Failure in memory allocation."},
    {127, "Profile"},
    {128, "C&reate Profiles..."},
    {129, "Policy"},
    {130, "No Profiles selected."},
    {132, "No Policies selected."},
    {134, " Signing and Encryption Wizard"},
    {135, "Profiles:"},
    {136, "Profile description:"},
    {137, "You can opt to use a Profile by selecting an existing one or \ncreating a new one."},
    {138, " Signing and Encryption Wizard"},
    {139, "Policies:"},
    {140, "Policy description:"},
    {141, "You can opt to use a Policy by selecting an existing one."},
    {142, "Signature verification of selected %s failed. Please select some other %s"},
    {143, "\r\nReason: "},
    {144, " Signature not found."},
    {145, "Signature verification for this file has failed !\r\nContinue with Operation.?"},
    {146, "Signature verification Error"},
    {150, "Description  :\r\n         "},
    {151, "None."},
    {152, "\r\n\r\nDocument Name:\r\n        "},
    {153, "\r\n\r\nType          :\r\n        "},
    {154, "Certificate Policy ."},
    {155, "\r\n\r\nPolicy       :\r\n         "},
    {156, "Document Policy ."},
    {159,
     "WARNING: the policy's signature does not verify. The certificate below is not the "
     "Policy Administrator's and the policy may have been altered.\r\n\r\n"},
    {160,
     "WARNING: the policy's signer is not trusted. The certificate below is not known to "
     "be a Policy Administrator's.\r\n\r\n"},
    {166, "&Use a Policy"},
    {167, "&Do not use a Policy"},
    {168, "Select Policy"},
    {169, "Select Profile"},
    {170, "Quenda QVT"},
};

}  // namespace

// Returns a copy the caller may change freely. An unknown number gives an empty string rather than
// an error, so a wrong number shows up only as missing text.
std::string Server(UINT id) {
    const auto* found =
        std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                         [](const Entry& entry, UINT wanted) { return entry.id < wanted; });
    // lower_bound finds the first entry not below the number, which need not be equal to it. For
    // 122 it stops at 127, so the ids differ and the result is empty; for 171 it reaches the end,
    // which must be tested before found is dereferenced.
    if (found == std::end(kTexts) || found->id != id) return {};
    return found->text;
}

}  // namespace qvt::psui::texts
