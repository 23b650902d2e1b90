/*
 * Keeps the settings of a signature and hands those that select the key on as engine::KeyCriteria.
 * Reset puts the fields back to their starting values. The image lives in two independent fields,
 * strokes in signatureData and raw bytes in imageBytes: each SetImage changes one of them,
 * ClearImage empties both.
 */
#include "engine/SignSettings.h"

namespace qvt::zulbnr {

// The signature-level attributes are not touched here: the control empties them in its own
// reset.
void CSignSettings::Reset() {
    keyName.clear();
    provName.clear();
    container.clear();
    provType = kUnsetDword;
    keySpec = kUnsetDword;
    certificate.clear();
    hashAlg.clear();
    timeStamp = 1;
    signingTimeText.clear();
    reason.clear();
    location.clear();
    comments.clear();
    fullDistinguishedName.clear();
    timeComponents.fill(0);
    fixedFlags = 0;
    presetFlags = 0;
    imageKind = kImageNone;
    prepared = 0;
    pageFlag = 0;
    bitmapFileName.clear();
    bitmapTemporary = false;
    earlierResults.clear();
    localDisplayTime = {};
    preText = com::Bstr();
    postText = com::Bstr();
    signatureData.reset();
    reasons.Clear();
    imageBytes.clear();
    secFrk = 0;
    credServerURL.clear();
    credentialFileName.clear();
    credentialImported = 0;
    signingTime = SYSTEMTIME{};
}

void CSignSettings::ClearImage() {
    imageBytes.clear();
    signatureData.reset();
}

void CSignSettings::SetImage(const StrokeRecord& strokes) { signatureData = strokes; }

void CSignSettings::SetImage(const BYTE* bytes, DWORD length) {
    // A null pointer empties the bytes whatever the length says; strokes set earlier stay.
    if (bytes == nullptr) {
        imageBytes.clear();
        return;
    }
    imageBytes.assign(bytes, bytes + length);
}

// The key name and container are not required, so true does not mean that a key has been chosen.
bool CSignSettings::IsComplete() const {
    return !provName.empty() && !hashAlg.empty() && !certificate.empty();
}

engine::KeyCriteria CSignSettings::SigningKeyCriteria() const {
    engine::KeyCriteria criteria;
    criteria.framework = static_cast<LONG>(secFrk);
    criteria.provName = provName;
    criteria.provType = provType;
    criteria.container = container;
    criteria.keySpec = keySpec;
    criteria.fixedFlags = fixedFlags;
    criteria.presetFlags = presetFlags;
    return criteria;
}

}  // namespace qvt::zulbnr
