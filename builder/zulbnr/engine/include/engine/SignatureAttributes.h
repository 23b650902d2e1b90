// The system's authenticated attributes of a signature record, read back for the signer's
// result and for the last-signature operations: signing time, reason, location, comments,
// signature image, earlier signatures' results, signature identifier, the stroke form of a
// handwritten signature and the signature's application attributes.
#pragma once

#include <string>
#include <vector>

#include "engine/AppAttributes.h"
#include "engine/StrokeRecord.h"
#include "engine/VerfResult.h"
#include "qvtff/QVTFF.h"

namespace qvt::engine {

// What the attributes said; each field empty when its attribute is absent or does not decode.
// Texts are the attribute's bytes up to their terminating zero (one is supplied when the
// bytes have none).
struct AuthAttrRecord {
    std::string signingTime;  // local time, "Monday, January 05 2026,14:03:09"
    std::string location;
    std::string reason;
    std::string comments;
    BitmapPath imageFile;  // a temporary "Zul" file holding the signature image's bytes
    std::vector<DWORD> earlierResults;
    std::string signatureId;
};

// The image's bytes in a new "Zul" file of the temporary folder, owned by the path; an empty
// path when the file cannot be made.
BitmapPath WriteImageFile(const std::vector<BYTE>& bytes);

// What a reading hands back beside the record; each may be absent.
struct AuthAttrOutputs {
    zulbnr::StrokeRecord* signatureData = nullptr;  // the stroke form, when asked for
    BYTE* signatureDataFound = nullptr;             // 1 when the stroke form was read
    AppAttributeList* appAttributes = nullptr;      // the signature's application attributes
    BYTE* nonPKI = nullptr;                         // 1 for a non-PKI installation
};

// Reads the attributes of the signature record held by the signing operation `signingOp`.
// `signatureType` is the control's signature type ("NPKI" marks a non-PKI installation;
// the signature itself never says so). Answers the error of reading or decoding the
// signature record, or of walking its attributes, and then leaves every output untouched;
// an attribute that does not decode leaves only its own field empty.
HRESULT GetAuthAttrsFromSignature(IQVTFileMgmt* files, QVT_HANDLE signingOp,
                                  const char* signatureType, AuthAttrRecord* record,
                                  const AuthAttrOutputs& outputs = {});

// The contents of the last of the values decoded as OCTET STRINGs; the first value that
// does not decode answers its asnkit code (and *contents is then unchanged).
int GetDecodedStr(const QVT_BLOB* values, DWORD count, std::vector<BYTE>* contents);

}  // namespace qvt::engine
