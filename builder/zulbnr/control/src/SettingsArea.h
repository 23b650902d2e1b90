// The property methods of the signing control: the presets of the signer, the verification
// and the signature image, batch mode and the subject name. They store and return values in
// the control's state; the callbacks and the engine act on them. Every signer value stored
// sets its preset bit, which tells the callbacks that the host decided it.
//
// Results are 0 unless a method says otherwise; only null arguments are refused
// (E_INVALIDARG). Texts arrive as UTF-8 (a null BSTR as a null pointer); byte strings arrive
// as the caller's BSTR and keep their exact byte length.
#pragma once

#include "ControlState.h"
#include "com/variant.h"

namespace qvt::zulbnr {

// getBitmapFileContent's result when there is no image.
inline constexpr LONG kNoImage = 18;

class CSettingsArea {
public:
    explicit CSettingsArea(ControlState& state) : state_(state) {}

    // ---- Signer ------------------------------------------------------------------------
    LONG setProvType(LONG dwProvType);
    LONG getProvType();
    LONG setProvName(LPCSTR szProvName);
    BSTR getProvName();
    LONG setKeySpec(LONG dwKeySpec);
    LONG getKeySpec();
    LONG setHashAlg(LPCSTR szHashAlg);
    BSTR getHashAlg();
    LONG setContName(LPCSTR szContName);
    BSTR getContName();
    LONG setBitmapName(LPCSTR szBitmapName);
    LONG setTimePref(BOOL fTime);
    BOOL getTimePref();
    LONG setKeyCert(BSTR* pstrCertEncoded);
    BSTR getKeyCert();
    LONG setSigningReasons(VARIANT* varReasons, LONG lCntReasons);
    LONG setSigningPreText(LPCSTR bstrPreText);
    LONG setSigningPostText(LPCSTR bstrPostText);
    // These three write nothing and answer 1.
    LONG getSigningReasons(VARIANT* lpSafeArrReasons);
    LONG getSigningPreText(BSTR* bstrPreText);
    LONG getSigningPostText(BSTR* bstrPostText);
    LONG setSecFrk(LONG nFrk);
    LONG setStamporCredentialServerURL(LPCSTR szServerURL);

    // ---- Verification ------------------------------------------------------------------
    LONG setVerfProvName(LPCSTR szVerfProvName);
    BSTR getVerfProvName();
    LONG setVerfProvType(LONG dwProvType);
    LONG getVerfProvType();
    LONG setRevServer(LPCSTR szRevServer);
    BSTR getRevServer();
    LONG setCheckRoot(BOOL fCheckRoot);
    BOOL getCheckRoot();
    LONG setRevCheck(BOOL fRevCheck);
    BOOL getRevCheck();

    // ---- Modes and the signer ----------------------------------------------------------
    LONG setBatchSigningMode(BOOL bBatchSigning);
    // The signer of the current container set from a file, else the chosen key's name.
    BSTR getSubjectName();

    // ---- Signature image ---------------------------------------------------------------
    LONG setBitmapFileType(LONG dwType);
    LONG setBitmapFileContent(VARIANT* varFileContent);
    // 18 and "" without an image; E_FAIL and "" when the image cannot be drawn or written.
    // With a current container set from a file, its signer's handwritten bitmap.
    LONG getBitmapFileContent(VARIANT* pvarOut);
    // The composed signature block as a temporary bitmap file; "" when nothing was composed.
    BSTR getBitmapName();
    // The same, whatever the no-image bit says; the composition's result.
    LONG getSignatureBitmapFileName(BSTR* bstrOutFile);

private:
    // Stores a text preset: E_INVALIDARG for null, else the text and the preset bit.
    LONG SetSignerText(const char* method, LPCSTR value, std::string& field, DWORD bit);
    // Stores a number preset and its preset bit.
    LONG SetSignerNumber(const char* method, LONG value, DWORD& field, DWORD bit);
    LONG GetNumber(const char* method, DWORD value);
    BSTR GetText(const char* method, const std::string& value);
    // getBitmapFileContent for the signer of the current container.
    LONG CurrentSignerBitmap(VARIANT* pvarOut);

    ControlState& state_;
};

}  // namespace qvt::zulbnr
