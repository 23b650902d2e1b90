// GDIUtil: the pictures of a signature. Draws a handwritten signature from its stroke record,
// composes the signature block (the signature image laid with a bitwise AND over a text
// block "Signed by: ...", "Signing time: ...", "Location: ...", "Reason to sign: ..."),
// converts device bitmaps to packed 8-bit DIBs and writes them as .bmp files, and turns an
// icon into a bitmap on the window colour.
//
// Free functions on the calling thread's device contexts (the user-interface thread); each
// creates and releases its own GDI objects. Results are HRESULTs, 0 on success; a failed
// drawing step gives HRESULT_FROM_WIN32 of the last error (E_FAIL when none is set) and
// leaves the out bitmap unset. Bitmaps handed out are the caller's (DeleteObject).
#pragma once

#include <string>
#include <vector>

#include "engine/StrokeRecord.h"
#include "gdiutil/DibFiles.h"
#include "ui/gdi.h"
#include "win/time.h"
#include "win/types.h"

namespace qvt::gdiutil {

// A stroke record that cannot be drawn: ERROR_INVALID_DATA.
inline constexpr HRESULT kBadStrokeRecord = static_cast<HRESULT>(0x8007000D);

// What a stroke record may ask for: the output's sides and the pen's width, in pixels.
inline constexpr int kMaxOutputSide = 4096;
inline constexpr int kMaxPenWidth = 64;

// The capture canvas the strokes were drawn on.
inline constexpr int kCanvasWidth = 366;
inline constexpr int kCanvasHeight = 212;

// The signature block the signing control hands out, and its text's margin on each side.
inline constexpr RECT kSignatureBlockBox{0, 0, 340, 110};
inline constexpr int kTextMargin = 20;

// S_OK when the record can be drawn: an output of 1 to kMaxOutputSide pixels a side, a pen
// of 0 (one pixel) to kMaxPenWidth, a bounding rectangle within the 16-bit range of the
// points. Otherwise kBadStrokeRecord.
HRESULT CheckStrokeRecord(const zulbnr::StrokeRecord& sigData);

// Draws the strokes on a white canvas with the record's pen, then stretches the record's
// bounding rectangle of the canvas onto a white bitmap of the record's output size. `box`
// is not used for drawing.
HRESULT GetHandwrittenBMPFromSigData(const zulbnr::StrokeRecord& sigData, const RECT& box,
                                     HBITMAP* bitmap);

// The plain handwriting bitmap's box.
inline constexpr RECT kPlainImageBox{0, 0, 250, 100};

// Draws the strokes in kPlainImageBox (GetHandwrittenBMPFromSigData) and writes them as an
// 8-bit .bmp to a new "Zul" file of the temporary folder; its name, or empty when they could
// not be drawn or written (no file is left; the failure is logged).
std::string WriteHandwritingFile(const zulbnr::StrokeRecord& sigData);

// The signature block's text: "Signed by: " and the subject, then "\nSigning time: " with
// the local-time text of `gmtTime` when that converts, else with `timeText` when given, then
// "\nLocation: " and "\nReason to sign: " with their values when given.
std::string SignatureBlockText(LPCSTR subject, LPCSTR timeText, LPCSTR location, LPCSTR reason,
                               const SYSTEMTIME* gmtTime);

// Composes the signature block in a bitmap of at most the box's size: the text (black,
// Arial 7 points, word-broken inside the box) centred on white with kTextMargin around it,
// and the signature image, when given, centred where smaller and clipped where larger,
// combined with SRCAND. The signing time is the local-time text of `gmtTime` when that
// converts, else `timeText`; empty texts leave their lines out. `signature` is taken over:
// it is deleted in every case. A font that cannot be made is logged and fails the result,
// though the text is drawn in the context's font.
HRESULT GetCompositeDDBFromSigDDB(HBITMAP signature, RECT box, LPCSTR subject, LPCSTR timeText,
                                  LPCSTR location, LPCSTR reason, HBITMAP* composite,
                                  const SYSTEMTIME* gmtTime);

// Composes the signature block with the image of a .bmp file (none, or a file that cannot
// be read, composes without an image) and writes it as an 8-bit .bmp file, a new "Zul" file
// of the temporary folder, whose name goes to *fileName. A failure leaves no file.
HRESULT GetCompositeBitmapInFile(LPCSTR bitmapPath, RECT box, LPCSTR subject, LPCSTR timeText,
                                 LPCSTR location, LPCSTR reason, std::string* fileName,
                                 const SYSTEMTIME* gmtTime);

// The signature block with the handwritten signature of the stroke record.
HRESULT GetCompositeDDBFromSigData(const zulbnr::StrokeRecord& sigData, RECT box, LPCSTR subject,
                                   LPCSTR timeText, LPCSTR location, LPCSTR reason,
                                   HBITMAP* composite, const SYSTEMTIME* gmtTime);
// The same in kSignatureBlockBox, written to a new "Zul" .bmp file as GetCompositeBitmapInFile
// writes it.
HRESULT GetCompositeDDBFromSigData(const zulbnr::StrokeRecord& sigData, LPCSTR subject,
                                   LPCSTR timeText, LPCSTR location, LPCSTR reason,
                                   std::string* fileName, const SYSTEMTIME* gmtTime);

}  // namespace qvt::gdiutil
