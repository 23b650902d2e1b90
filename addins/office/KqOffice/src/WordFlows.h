// The newer form of Word signatures: the two steps of a signature over to-be-signed data
// (the container travelling as container text between the macros and KqOffice), the
// verification of a container against sections and their data files, the batch
// verification of a whole document, and the view of a container's policy. The calling
// thread's record (ThreadData.h) holds the signing control and, between the two steps, the
// container file.
#pragma once

#include <string>

#include "com/variant.h"
#include "win/types.h"

namespace qvt::kqoffice {

// Codes of the Word flows.
inline constexpr HRESULT kWordBadContainerText = static_cast<HRESULT>(0x83ff1101);
inline constexpr HRESULT kWordNoRecord = static_cast<HRESULT>(0x83ff1105);
inline constexpr HRESULT kWordThreadWithoutRecord = static_cast<HRESULT>(0x83ff110a);
inline constexpr HRESULT kWordVerificationFailed = static_cast<HRESULT>(0x83ff110b);
inline constexpr HRESULT kWordNotEncoded = static_cast<HRESULT>(0x83ff110e);
inline constexpr HRESULT kWordIntegrityUnknown = static_cast<HRESULT>(0x83ff110f);
inline constexpr HRESULT kWordNoVariables = static_cast<HRESULT>(0x83ff1110);
inline constexpr HRESULT kWordNoSignatureRecord = static_cast<HRESULT>(0x83ff1111);
inline constexpr HRESULT kWordNothingSigned = static_cast<HRESULT>(0x83ff1112);
inline constexpr HRESULT kWordProfileNotDecoded = static_cast<HRESULT>(0x83ff1113);

struct WordSignRequest {
    std::string valueFile;
    std::string document;
    std::string author;
    std::string title;
    std::string company;
    std::string subject;
    std::string sectionId;
    std::string sectionDescription;
    std::string containerText;  // "" for a first signature
};

// The text the signing control shows of the document while signing.
std::string WordDescription(const WordSignRequest& request);

// First step: the signature block picture (VT_BSTR its file) or VT_EMPTY.
VARIANT PrepareWordSignOver(const WordSignRequest& request);
// Second step: 0 with the new container text in *containerText, or 1.
int CompleteWordSignOver(const std::string& valueFile, const std::string& signatureId,
                         VARIANT* containerText);

struct WordVerifyRequest {
    std::string containerText;
    std::string signatureId;
    SAFEARRAY* sectionIds = nullptr;
    SAFEARRAY* dataFiles = nullptr;
    bool silent = false;
    bool integrityOnly = false;
};

HRESULT VerifyWordSignatures(const WordVerifyRequest& request, VARIANT* updatedContainerText);
HRESULT BatchVerifyWordDocument(const std::string& document, bool silent);
HRESULT ViewWordPolicy(const std::string& containerText);

}  // namespace qvt::kqoffice
