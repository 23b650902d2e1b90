// zulshellext: the file manager's shell extension, an in-process server with one class
// (KVRShSgn) that is the context-menu, property-sheet and icon handler of the desktop
// add-in. Hosts create it through the registry (HKCR "*\shellex\ContextMenuHandlers\KVRShSgn",
// the class's InprocServer32) and call it on their user-interface thread.
#pragma once

#include "com/guid.h"
#include "ui/windef.h"

inline constexpr CLSID CLSID_KVRShSgn =
    qvt::com::MakeGuid("{03C1C4D0-79E6-11D0-BBEE-0040052145FC}");

// What InvokeCommand answers for the "Verify" (Decrypt/Verify) command, so that a host that
// runs it for a script can tell the verdict (the file managers take every success code alike):
// S_OK when every selected file holds a signature and each one is valid, else one of these.
// A signature of a file is invalid, of unknown validity or not validated (or a file could not
// be verified at all).
inline constexpr HRESULT KVRSHSGN_S_NOT_VALID = 0x00040201;
// No signature is invalid, but a selected file holds none.
inline constexpr HRESULT KVRSHSGN_S_NOT_SIGNED = 0x00040202;
// A selected container could not be decrypted: the user is not among its recipients, it is
// damaged, or it was made with an algorithm that is not supported. These come before the
// verdicts on signatures (the first file that failed so names the reason).
inline constexpr HRESULT KVRSHSGN_S_NOT_A_RECIPIENT = 0x00040203;
inline constexpr HRESULT KVRSHSGN_S_DAMAGED = 0x00040204;
inline constexpr HRESULT KVRSHSGN_S_ALGORITHM_NOT_SUPPORTED = 0x00040205;
// ... or the password of the user's credential was not accepted, so its key could not be used.
inline constexpr HRESULT KVRSHSGN_S_WRONG_PASSWORD = 0x00040208;
// A selected file that is not an Office document is not a container either: its bytes do not
// decode as one (junk, a cut container, a plain file), so it cannot be read, whatever its name.
// It comes after the decryption failures and before the verdicts on signatures.
inline constexpr HRESULT KVRSHSGN_S_NOT_A_CONTAINER = 0x00040206;
// A selected container leaves its signed data out (as one taken out of a signed Office
// document does) and the file it names is not there: nothing could be verified, so it is a
// file that cannot be read, not a signature found invalid. It comes where the one above does.
inline constexpr HRESULT KVRSHSGN_S_DATA_MISSING = 0x00040207;

// What InvokeCommand answers for a command that did not do its work (after the message box
// that says why): the failure's own code (the first file's that failed, a mail composer's, a
// file operation's), HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user cancelled, or one of
// these. The folder of the selection cannot be written.
inline constexpr HRESULT KVRSHSGN_E_READ_ONLY_DIRECTORY = static_cast<HRESULT>(0x80040210);
// A read-only file of the selection was left out (the others may have been done).
inline constexpr HRESULT KVRSHSGN_E_READ_ONLY_FILE = static_cast<HRESULT>(0x80040211);

// Decrypts or verifies the one file the command line names (in double quotes or not) and
// shows the result dialog; started through the DLL runner ("qvt-rundll
// <lib>/zulshellext.so,OnClickDecryptVerify <file>"), with its signature.
extern "C" __attribute__((visibility("default"))) void OnClickDecryptVerify(HWND window,
                                                                            HINSTANCE instance,
                                                                            LPSTR commandLine,
                                                                            int show);
