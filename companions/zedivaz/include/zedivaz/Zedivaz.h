// ZEDIVAZ: the encryption control "ZEDIVAZ.ZedivazCtrl.1", an ActiveX control module of the
// product family beside the signing suite. Hosts create it by ProgID and drive it late-bound
// through its dispatch interface _DZedivaz: they preset the provider, the bulk cipher, the
// key length, the provider family and the recipients, and policy enforcement asks it for
// those details (EncrCallback) when no policy statement fixes them. When nothing names a
// recipient, the control asks the user (dialog 300 "Choose Recipients") unless it is silent.
#pragma once

#include "com/guid.h"
#include "win/types.h"

namespace qvt::zedivaz {

inline constexpr char kZedivazProgId[] = "ZEDIVAZ.ZedivazCtrl.1";

inline constexpr GUID LIBID_ZEDIVAZLib = com::MakeGuid("{6336053C-557E-413B-9B2E-50FD34237504}");
inline constexpr IID DIID__DZedivaz = com::MakeGuid("{7B288107-AD7F-4568-9867-CA5FFB391CF9}");
inline constexpr IID DIID__DZedivazEvents = com::MakeGuid("{2CA99264-21F4-416F-81FD-757853C95E4F}");
inline constexpr CLSID CLSID_Zedivaz = com::MakeGuid("{06587410-89A4-4220-9FB9-31CD3AF92553}");

// The members of _DZedivaz.
namespace dispid {
inline constexpr DISPID encryptQVTFile = 1;
inline constexpr DISPID decryptQVTFile = 2;
inline constexpr DISPID setEncrProvider = 4;
inline constexpr DISPID setEncrAlgorithm = 5;
inline constexpr DISPID setSilentMode = 6;
inline constexpr DISPID addRecipient = 7;
inline constexpr DISPID setBatchMode = 16;
inline constexpr DISPID setKeyLength = 17;
inline constexpr DISPID EncrCallback = 18;
inline constexpr DISPID setSecFrk = 19;
inline constexpr DISPID setValCertDoOnline = 69;
inline constexpr DISPID setValCertStoreResponse = 70;
inline constexpr DISPID setValCertValProvider = 71;
inline constexpr DISPID setValCertMechanism = 72;
inline constexpr DISPID setValCertTrustedCerts = 73;
inline constexpr DISPID setValidationWarning = 92;
}  // namespace dispid

// Results of the members (besides the providers' and the container object's codes).
inline constexpr LONG ZEDIVAZ_E_NO_RECIPIENT_FILE =
    static_cast<LONG>(0x80070002);  // file not found
inline constexpr LONG ZEDIVAZ_E_NOT_A_CERTIFICATE = static_cast<LONG>(0x8007000D);  // invalid data
inline constexpr LONG ZEDIVAZ_E_INVALID_ARGUMENT = static_cast<LONG>(0x80070057);
inline constexpr LONG ZEDIVAZ_E_FRAMEWORK = static_cast<LONG>(0x80070057);
// The user cancelled "Choose Recipients".
inline constexpr LONG ZEDIVAZ_E_CANCELLED = static_cast<LONG>(0x800704C7);
// decryptQVTFile: "Invalid QVT file : contains no encrypted data."
inline constexpr LONG ZEDIVAZ_E_NOT_ENCRYPTED = static_cast<LONG>(0x8004780D);
// decryptQVTFile: "Error encoding / decoding QVT file : please ensure that it is a valid QVT
// file."
inline constexpr LONG ZEDIVAZ_E_NOT_A_CONTAINER = static_cast<LONG>(0x80047816);
// encryptQVTFile: the value is larger than a container holds (its lengths are of 32 bits:
// at most 4 GiB less 64 KiB), "The file was not encrypted: a container holds at most 4 GiB
// less 64 KiB." (ERROR_FILE_TOO_LARGE).
inline constexpr LONG ZEDIVAZ_E_TOO_LARGE = static_cast<LONG>(0x800700DF);

}  // namespace qvt::zedivaz
