// The signature capture call: the capture object KqESig draws a signature, over a watermark
// bitmap (into a bitmap file it writes) or on a clean canvas (as stroke data).
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"

namespace qvt::stampor {

// The capture object's codes the callers tell apart.
inline constexpr int kCaptureCancelled = static_cast<int>(0x800704C7);
inline constexpr int kCaptureBack = static_cast<int>(0x83FF0C0F);
inline constexpr int kWatermarkUnopened = static_cast<int>(0x83FF0C07);
inline constexpr int kWatermarkUnread = static_cast<int>(0x83FF0C09);
inline constexpr int kEncryptedEsg = static_cast<int>(0x83FF0C16);

// With a watermark the watermark file must be given and the bitmap file written is named in
// *imageFile; without one the stroke data goes to *data. 0 on success, the capture object's
// code, or -1 for missing arguments or an object that cannot be made. The capture dialog's
// caption is the capture wizard's title or the new-credential wizard's.
int GetElectronicSignature(BOOL useWatermark, const CString& watermarkFile, BOOL forCaptureWizard,
                           std::string* imageFile, std::vector<BYTE>* data);

}  // namespace qvt::stampor
