// zulSignHelper: the desktop add-in. The shell extension hands it the files the user picked
// in the file manager, and it signs, encrypts, mails, shreds and describes them. Every export
// does its whole job inside the call: it starts COM, creates the components it needs, runs
// the operation, releases everything and stops COM before it returns. The exports are not
// reentrant: call them one at a time per process.
//
// The shell extension and the add-in are built with one toolchain and one runtime, so the
// dialog layer's strings and the standard library's vectors cross as they are: a name list
// that an export fills is appended to at its end; a result list is indexed and must already
// hold one element (0) per file.
//
// Exports 1 to 3 are the settings-page provider's (settings/PageProvider.h): the
// "Desktop Applications" page for the configuration manager. Callers bind exports 4 to 16 by
// ordinal (the module's ordinal table, below).
#pragma once

#include <cstdint>
#include <vector>

#include "settings/PageProvider.h"
#include "ui/cstring.h"
#include "win/types.h"

#define ZULSIGNHELPER_API extern "C" __attribute__((visibility("default")))

using ZulSignHelperNames = std::vector<CString>;
using ZulSignHelperResults = std::vector<int32_t>;

// 1: appends the settings page (with a Help button) to the host's list; 1.
ZULSIGNHELPER_API BYTE CreatePages(qvt::settings::PageList* pages);
// 2: deletes every page of the list; 1.
ZULSIGNHELPER_API BYTE DestroyPages(qvt::settings::PageList* pages);
// 3: opens the page's help topic in the product's help file (nothing without an install
// directory).
ZULSIGNHELPER_API void HelpDisplay();

// 4: nonzero when the Office add-in reports a signature in the document; 0 for a missing
// file, a folder, or when the add-in cannot be loaded. `reserved` is not used.
ZULSIGNHELPER_API BOOL ZulSignHelperIsDocumentSigned(const CString& file, int32_t reserved);
// 5: overwrites and deletes the file through the certificate and key utility.
ZULSIGNHELPER_API HRESULT ZulSignHelperShredFile(const CString& file);
// 6: the product's text for a code.
ZULSIGNHELPER_API HRESULT ZulSignHelperFormatErrorMessage(HRESULT code, CString& text);
// 7: a container file's description and data file name, where it holds them.
ZULSIGNHELPER_API HRESULT ZulSignHelperGetQVTFileDescription(const CString& file,
                                                             CString& description,
                                                             CString& dataFile);
// 8 to 10: one operation over parallel lists of inputs and outputs. Output i is the container
// made for input i; an output that is its input is a container signed or encrypted in place,
// and an Office document is signed in place (its output is its own name). The result list's
// entry of a file that fails receives its code; the first file's failure ends the call with
// that code instead. `skipPolicy`: no policy is asked for (every file is signed or a
// container). `text` is what the signing control shows as the description of what is signed.
ZULSIGNHELPER_API HRESULT ZulSignHelperSignFiles(BOOL skipPolicy, ZulSignHelperNames* inputs,
                                                 ZulSignHelperNames* outputs,
                                                 ZulSignHelperResults* results, LPCSTR text);
ZULSIGNHELPER_API HRESULT ZulSignHelperEncryptFiles(BOOL skipPolicy, ZulSignHelperNames* inputs,
                                                    ZulSignHelperNames* outputs,
                                                    ZulSignHelperResults* results, void* reserved);
ZULSIGNHELPER_API HRESULT ZulSignHelperSignAndEncryptFiles(BOOL skipPolicy,
                                                           ZulSignHelperNames* inputs,
                                                           ZulSignHelperNames* outputs,
                                                           ZulSignHelperResults* results,
                                                           LPCSTR text);
// 11 and 12: decryption and verification of a list of files, and its result dialog.
ZULSIGNHELPER_API HRESULT ZulSignHelperDecryptVerifyFiles(ZulSignHelperNames* files,
                                                          ZulSignHelperNames* originals,
                                                          ZulSignHelperNames* temporaries,
                                                          ZulSignHelperResults* results,
                                                          BOOL silent);
ZULSIGNHELPER_API HRESULT ZulSignHelperDecVerResultDialog(ZulSignHelperNames* files,
                                                          ZulSignHelperNames* originals,
                                                          ZulSignHelperNames* temporaries,
                                                          ZulSignHelperResults* results,
                                                          CString caption);
// 13: replaces the last signature of each container file with a new one.
ZULSIGNHELPER_API HRESULT ZulSignHelperOverwriteLastSignature(ZulSignHelperNames* files,
                                                              ZulSignHelperResults* results,
                                                              LPCSTR text);
// 14: shows the policy a container file or a signed Office document was signed under.
ZULSIGNHELPER_API HRESULT ZulSignHelperViewPolicy(const CString& file);
// 15: hands the files to the user's mail program as the attachments of a new message.
ZULSIGNHELPER_API HRESULT ZulSignHelperMailFiles(ZulSignHelperNames* files);
// 16: nonzero when the Word document holds a signature of the newer Word form.
ZULSIGNHELPER_API int ZulSignHelperIsNewVerSigPresent(const CString& file);

// Result codes of the add-in (texts in the product's message table).
inline constexpr HRESULT ZULSH_E_VQWBUTIL = static_cast<HRESULT>(0x80044801);
inline constexpr HRESULT ZULSH_E_ZULBPSUI = static_cast<HRESULT>(0x80044802);
inline constexpr HRESULT ZULSH_E_ZULBNR = static_cast<HRESULT>(0x80044803);
inline constexpr HRESULT ZULSH_E_ZULBCONF = static_cast<HRESULT>(0x80044804);
inline constexpr HRESULT ZULSH_E_LOAD_OFFICE = static_cast<HRESULT>(0x80044805);
inline constexpr HRESULT ZULSH_E_OFFICE_FUNCTION = static_cast<HRESULT>(0x80044806);
inline constexpr HRESULT ZULSH_E_NO_MAPI = static_cast<HRESULT>(0x80044807);
inline constexpr HRESULT ZULSH_E_NEW_WORD_SIGNATURE = static_cast<HRESULT>(0x80044815);
inline constexpr HRESULT ZULSH_E_NEW_WORD_SIGNATURE_VERIFY = static_cast<HRESULT>(0x80044816);
inline constexpr HRESULT ZULSH_E_NEW_WORD_SIGNATURE_POLICY = static_cast<HRESULT>(0x80044817);
// ZulSignHelperViewPolicy of an Office document that carries no signature.
inline constexpr HRESULT ZULSH_S_NOT_SIGNED = 0x00046010;
