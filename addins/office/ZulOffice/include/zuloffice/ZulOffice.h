// ZulOffice: the Office add-in library. The Word and Excel macros (through the Office macro
// host) and KqOffice call it to sign, verify, counter-sign, encrypt and decrypt compound
// documents in place. Callers bind its exports by name or by the ordinals of exports.txt,
// which the library's ordinal table publishes.
//
// Every export is a plain C function; the x86-64 ABI has one calling convention, so the
// "stdcall" and "cdecl" exports of the Windows library are called alike. VARIANT results are
// returned by value and are the caller's to clear. Strings are narrow (UTF-8), NUL-ended.
// "BYTE" results are the one-byte BOOLs of the Windows library.
//
// What is signed: the flattened image of the document's storage tree (FlattenStorage in
// src/FlattenStorage.h), little-endian, one record set per element in enumeration order,
// depth first. Its bytes depend on what the storage layer reports (storage/storage.h):
// elements in the directory's red-black tree order ([MS-CFB] §2.6.4), streams with zero
// times, storages with the times, CLSID and state bits of their directory entries, access
// time 0 and grfLocksSupported 0 for every element. These values are part of what a
// signature covers; a change in them changes every image.
#pragma once

#include "com/variant.h"
#include "settings/PageProvider.h"
#include "win/types.h"

struct IDispatch;
struct ICommon3_1;

// The configuration manager's list of settings pages (CreatePages, DestroyPages).
using ZulOfficePageList = qvt::settings::PageList;

#define ZULOFFICE_API extern "C" __attribute__((visibility("default")))

// The name of the signature stream in a document's root storage, and the older form (a
// detached PKCS #7 signature) that only verification reads.
inline constexpr char16_t kZulOfficeSignatureStream[] = u"Quenda-30";
inline constexpr char16_t kZulOfficeOlderSignatureStream[] = u"Quenda-";

// Results of the document exports (ordinals 1 and 5; 2 adds kZulOfficeResponseWaits).
inline constexpr int kZulOfficeDone = 0;
inline constexpr int kZulOfficeFailed = 1;  // a message was shown
// The last error of the settings exports when the configuration manager ran and failed: this
// bit (bit 29, an application's own error code) with the manager's exit status.
inline constexpr DWORD kZulOfficeSettingsEnded = 0x20000000;
// The last error of the decryption export when the container's signature did not verify:
// nothing was decrypted, and the add-in's box said why (TRUST_E_BAD_DIGEST).
inline constexpr HRESULT kZulOfficeSignatureNotValid = static_cast<HRESULT>(0x80096010);
inline constexpr int kZulOfficeCancelled = 2;
inline constexpr int kZulOfficeResponseWaits = 3;

// The operation locks of ZulOfficeGetLock: types 1 to 4, chosen by the macros.
inline constexpr int kZulOfficeLockTypes = 4;

// 1: signs the document; 0 signed, 1 failed (message shown), 2 cancelled.
ZULOFFICE_API int ZulOfficeSignCompoundDocument(LPCSTR document, LPCSTR author, LPCSTR title,
                                                LPCSTR company, LPCSTR subject);
// 2: verifies the document; 0 verified, 1 failed (message shown), 2 cancelled or failed
// silently, 3 verified with a validation response waiting to be saved. The signing control
// stays alive for ordinals 45 and 46 until ordinal 47.
ZULOFFICE_API int ZulOfficeVerifyCompoundDocument(LPCSTR document, BOOL showMessages);
// 3: the about box; 1.
ZULOFFICE_API int ZulOfficeAboutBox();
// 4: puts a toolbar icon on the clipboard (kinds 1, 2, 4 to 11); 0 copied, 1 not.
ZULOFFICE_API int ZulOfficeCopyIconToClipboard(int kind);
// 5: deletes the last signature for the next signing to replace; results as ordinal 1.
ZULOFFICE_API int ZulOfficeDeleteLastSignature(LPCSTR document);
// 6: encrypts the document; 0 encrypted, 1 failed or cancelled.
ZULOFFICE_API int ZulOfficeEncryptCompoundDocument(LPCSTR document);
// 7: frees memory an export allocated with the C run-time allocator.
ZULOFFICE_API void ZulOfficeFree(void* memory);
// 8: 1 when the document holds "Quenda-30" or "Quenda-".
ZULOFFICE_API BOOL ZulOfficeIsDocumentSigned(LPCSTR document);
// 9: nothing.
ZULOFFICE_API void ZulOfficeProfileManager();
// 10: decrypts a document the user chooses; VT_BSTR its path, VT_EMPTY otherwise (the
// thread's last error then holds the failure's code, E_FAIL when it has none of its own).
ZULOFFICE_API VARIANT ZulOfficeDecryptCompoundDocument();
// 11: the add-in's help (topic 1806).
ZULOFFICE_API void ZulOfficeHelp();
// 12: first step of a sign-over; VT_BSTR the signature block bitmap, VT_EMPTY otherwise.
ZULOFFICE_API VARIANT ZulOfficePrepareForSigningOver(LPCSTR document, LPCSTR author, LPCSTR title,
                                                     LPCSTR company, LPCSTR subject);
// 13: second step of a sign-over, the bitmap id handed to the signing control with the
// signature; 0 signed, 1 failed (message shown).
ZULOFFICE_API int ZulOfficeSignOverAfterPreparation(LPCSTR document, LPCSTR bitmapId);
// 14: the library's module handle.
ZULOFFICE_API HMODULE ZulOfficeGetModuleHandle();
// 15: appends the "MS Office Settings" page to the configuration manager's list; 1.
ZULOFFICE_API BYTE CreatePages(ZulOfficePageList* pages);
// 16: deletes every page of the list (the entries stay the host's); 1.
ZULOFFICE_API BYTE DestroyPages(ZulOfficePageList* pages);
// 17: shows the policy of the document's signature; 0 shown, 1 failed (message shown).
ZULOFFICE_API int ZulOfficePolicyView(LPCSTR document);
// 18: a new empty "Zul*.tmp" file in the private temporary folder; VT_BSTR its path.
ZULOFFICE_API VARIANT ZulOfficeGetTempFileName();
// 19: clears the signing control's state when it exists; 0.
ZULOFFICE_API int ZulOfficeClearState();
// 20: starts the configuration manager on the add-in's page and waits for it; one that could
// not be started leaves its reason as the thread's last error, one that ended with a status
// other than 0 kZulOfficeSettingsEnded with that status (else the last error is left as it
// was).
ZULOFFICE_API void ZulOfficeSettings();
// 21: shreds a file (overwritten first when secure deletion is configured); 1 shredded.
ZULOFFICE_API BYTE ZulOfficeShredFile(LPCSTR file);
// 22: copies source over target; 1 copied.
ZULOFFICE_API BYTE ZulOfficeCopyFile(LPCSTR source, LPCSTR target);
// 23: the signer id of the last signature; VT_BSTR, VT_EMPTY otherwise.
ZULOFFICE_API VARIANT ZulOfficeGetLastSignerId(LPCSTR document);
// 24: writes back the validation response a verification stored; 1 read-only document or
// failed (message shown), 0 otherwise.
ZULOFFICE_API BYTE ZulOfficeSaveStoredResponse(LPCSTR document);
// 25: verifies without the dialogs' flow; the verification code, E_FAIL after a message,
// 1 when COM could not be initialised.
ZULOFFICE_API HRESULT ZulOfficeBatchVerifyDocument(LPCSTR document, BOOL silent, BOOL isExcel);
// 26: a BMP file's width and height in pixels; 1 read.
ZULOFFICE_API BYTE ZulOfficeGetBMPWidthHt(LPCSTR bitmapFile, int* width, int* height);
// 27: the product's help (topic 2100).
ZULOFFICE_API void HelpDisplay();
// 29: writes a container file into the document's signature stream; 0 or E_FAIL.
ZULOFFICE_API HRESULT ZulOfficeAttachStream(LPCSTR containerFile, LPCSTR document);
// 30: copies the document's signature stream into a file; 0 or E_FAIL.
ZULOFFICE_API HRESULT ZulOfficeReturnStream(LPCSTR document, LPCSTR targetFile);
// 31: first step of a Word sign-over: containerFile holds the document's signatures, "" for
// a first signature, null for the document's own signature stream; as ordinal 12.
ZULOFFICE_API VARIANT ZulOfficeWordPrepareForSigningOver(LPCSTR document, LPCSTR author,
                                                         LPCSTR title, LPCSTR company,
                                                         LPCSTR subject, LPCSTR containerFile);
// 32: downloads a URL to a temporary file; VT_BSTR its path, an empty text on failure.
ZULOFFICE_API VARIANT ZulOfficeGetTempFilePath(LPCSTR url);
// 33: writes the signature stream to a ".qvt" temporary file; 0 or E_FAIL. The second
// argument is not read.
ZULOFFICE_API HRESULT ZulOfficeGetQVTFromCompoundFile(LPCSTR document, LPCSTR unused);
// 34: signs under a policy the caller gives, with the caller's control and server.
ZULOFFICE_API HRESULT ZulOfficeSignDocWithPolicyBlob(LPCSTR document, IDispatch* signingControl,
                                                     ICommon3_1* selectionServer, VARIANT* policy,
                                                     LPCSTR text, BOOL isExcel, BOOL policyGiven);
// 35: the signature block bitmap; VT_BSTR its file, VT_EMPTY otherwise.
ZULOFFICE_API VARIANT ZulOfficeGetCompositeBitmap(IDispatch* signingControl);
// 42: the signing control's IDispatch with a reference for the caller, or null.
ZULOFFICE_API IDispatch* ZulOfficeGetNrDispatch();
// 43: takes the operation lock of a type (1 to 4): 0 held; non-blocking and busy: the
// highest held type, or -1; -1 for a bad type or a failed wait.
ZULOFFICE_API int ZulOfficeGetLock(int type, BOOL blocking);
// 44: releases the held operation lock; 1 released, 0 none held.
ZULOFFICE_API BOOL ZulOfficeReleaseLock();
// 45: the number of signatures of the last verification.
ZULOFFICE_API int ZulOfficeGetSignatureCount();
// 46: a signature's id (VT_BSTR in *signerId) and verification result; 0xC0000000 for a
// negative index.
ZULOFFICE_API int ZulOfficeGetSignerIdAndVerfResult(int index, VARIANT* signerId);
// 47: ends a verification: the controls are released.
ZULOFFICE_API void ZulOfficeVerifyComplete();
