// CSignSettings: everything the signing control knows about the next signature. The property
// methods, the callbacks, the signing pages and the engine read and write its fields; the
// control resets it when an operation ends (see CnrapiCtrl::ResetState).
//
// The fixed and preset flags share one set of bits (kSet...): a preset bit says that the host
// decided the value through a property, a fixed bit that the caller of a callback, a
// downloaded credential or a page did.
#pragma once

#include <array>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "engine/BstrArray.h"
#include "com/bstr.h"
#include "engine/AppAttribute.h"
#include "engine/SigningKeys.h"
#include "engine/StrokeRecord.h"
#include "win/time.h"

namespace qvt::zulbnr {

inline constexpr DWORD kSetProvName = 0x1;
inline constexpr DWORD kSetProvType = 0x2;
inline constexpr DWORD kSetContainer = 0x4;
inline constexpr DWORD kSetKeySpec = 0x8;
inline constexpr DWORD kSetCertificate = 0x10;
inline constexpr DWORD kSetHashAlg = 0x20;
inline constexpr DWORD kSetTimeStamp = 0x40;
inline constexpr DWORD kSetImageFromBytesOrFile = 0x80;  // image kinds 2 and 3
inline constexpr DWORD kSetLiveSignature = 0x100;        // image kind 1
inline constexpr DWORD kSetNoImage = 0x200;              // image kind 0
inline constexpr DWORD kSetSecFrk = 0x400;
inline constexpr DWORD kSetCredServerURL = 0x800;
// Preset only: the host set the signing time of a two-phase signing (setSigningTime).
inline constexpr DWORD kSetSigningTime = 0x1000;

// "Unset" for the provider type and the key specification.
inline constexpr DWORD kUnsetDword = 0xFFFFFFFF;

// The signature image kinds.
enum ImageKind : DWORD {
    kImageNone = 0,
    kImageLiveSignature = 1,
    kImageBitmapBytes = 2,
    kImageSignatureImage = 3,
};

class CSignSettings {
public:
    CSignSettings() { Reset(); }
    virtual ~CSignSettings() = default;
    CSignSettings(const CSignSettings&) = default;
    CSignSettings& operator=(const CSignSettings&) = default;

    void Reset();
    // Frees the image bytes and the signature data.
    void ClearImage();
    // Kind 1: a copy of a stroke record; kind 2: image bytes.
    void SetImage(const StrokeRecord& strokes);
    void SetImage(const BYTE* bytes, DWORD length);
    // Provider name, hash algorithm and certificate all present.
    bool IsComplete() const;
    // What the signing keys offered must match.
    engine::KeyCriteria SigningKeyCriteria() const;

    BYTE prepared = 0;
    std::string keyName;
    std::string provName;
    DWORD provType = kUnsetDword;
    std::string container;
    DWORD keySpec = kUnsetDword;
    std::vector<BYTE> certificate;
    std::string hashAlg;
    DWORD timeStamp = 1;
    std::string bitmapFileName;
    bool bitmapTemporary = false;  // the bitmap file is a temporary one: gone after signing
    BYTE pageFlag = 0;
    std::string signingTimeText;
    std::string reason;
    std::string location;
    std::string comments;
    std::string fullDistinguishedName;
    CBstrArray reasons;
    com::Bstr preText;                      // null until set
    com::Bstr postText;                     // null until set
    std::array<DWORD, 6> timeComponents{};  // day, month, year, hour, minute, second
    DWORD fixedFlags = 0;
    DWORD presetFlags = 0;
    DWORD imageKind = kImageNone;
    std::optional<StrokeRecord> signatureData;
    std::vector<BYTE> imageBytes;
    // The results of the signatures a sign-over covers, in walk order: found by the prepare
    // step of a sign-over (or a delete of the last signature with data) for its sign step.
    std::vector<HRESULT> earlierResults;
    // The prepared time, kept to be shown as local time when the user asked for that; all
    // zero otherwise.
    SYSTEMTIME localDisplayTime{};
    std::list<AppAttribute> signatureAttributes;
    DWORD secFrk = 0;
    std::string credServerURL;
    std::string credentialFileName;
    BYTE credentialImported = 0;
    SYSTEMTIME signingTime{};
};

}  // namespace qvt::zulbnr
