// KqOffice: the Word extension of the Office add-in. The Word and Excel macros (through the
// Office macro host) and zulSignHelper call its exports by name; the ordinals of exports.txt
// are published in the library's ordinal table.
//
// KqOffice offers the whole add-in surface under its own prefix. Many exports pass their
// arguments unchanged to the ZulOffice export of the same role (zuloffice/ZulOffice.h gives
// their meaning) and return its result unchanged; the Word operations take a data version:
// "6.0" (compared without regard to case) selects the older form, handed to ZulOffice; any
// other version, a missing one included, stays in KqOffice.
//
// As with ZulOffice: plain C functions, the one calling convention of x86-64, VARIANT
// results returned by value and the caller's to clear, narrow (UTF-8) NUL-ended texts,
// "BYTE" results for the one-byte BOOLs of the Windows library. The two exports that the
// Windows library exported under decorated names ("_KqOfficeGetQVTFromCompoundFile@8",
// "_KqOfficeProfileManager@0") carry their plain names here, as "@" marks a symbol version
// in ELF.
#pragma once

#include "com/variant.h"
#include "settings/PageProvider.h"
#include "win/types.h"

struct IDispatch;
struct ICommon3_1;

#define KQOFFICE_API extern "C" __attribute__((visibility("default")))

// Codes of KqOffice's own Word operations.
inline constexpr HRESULT kKqOfficeInvalidInput = static_cast<HRESULT>(0x83ff1106);
inline constexpr HRESULT kKqOfficeNoDataFileArray = static_cast<HRESULT>(0x83ff110c);
// KqOfficeGetSignerIdAndVerfResult could not answer.
inline constexpr int kKqOfficeNoResult = static_cast<int>(0xC0000000);

// The request of KqOfficeGetDocumentData, the caller's.
struct KqOfficeDocumentRequest {
    SAFEARRAY* sections;  // section numbers, or null for the whole document
    LPCSTR document;
    LPCSTR dataVersion;
};

// The configuration manager's list of settings pages (CreatePages, DestroyPages).
using KqOfficePageList = qvt::settings::PageList;

// 1: ZulOffice 1.
KQOFFICE_API int KqOfficeSignCompoundDocument(LPCSTR document, LPCSTR author, LPCSTR title,
                                              LPCSTR company, LPCSTR subject);
// 2: verifies a Word signature. A missing data version, container text or signature id:
// "Invalid input" and kKqOfficeInvalidInput. "6.0": ZulOffice 2 for the first data file
// (kKqOfficeNoDataFileArray when there is none) with olderFormValue as its second argument.
KQOFFICE_API HRESULT KqOfficeVerifyCompoundDocument(int olderFormValue, LPCSTR dataVersion,
                                                    LPCSTR containerText, LPCSTR signatureId,
                                                    SAFEARRAY** sectionIds, SAFEARRAY** dataFiles,
                                                    BOOL silent, BOOL integrityOnly,
                                                    VARIANT* updatedContainerText);
// 3 to 7: ZulOffice 3 to 7.
KQOFFICE_API int KqOfficeAboutBox();
KQOFFICE_API int KqOfficeCopyIconToClipboard(int kind);
KQOFFICE_API int KqOfficeDeleteLastSignature(LPCSTR document);
KQOFFICE_API int KqOfficeEncryptCompoundDocument(LPCSTR document);
KQOFFICE_API void KqOfficeFree(void* memory);
// 8: 1 for a newer Word signature (KqOfficeIsNewVerSigPresent), else ZulOffice 8.
KQOFFICE_API BOOL KqOfficeIsDocumentSigned(LPCSTR document);
// 9: ZulOffice 33.
KQOFFICE_API HRESULT KqOfficeGetQVTFromCompoundFile(LPCSTR document, LPCSTR unused);
// 10: ZulOffice 10 (the thread's last error as ZulOffice left it).
KQOFFICE_API VARIANT KqOfficeDecryptCompoundDocument();
// 11: the add-in's help (topic 1806 of "inkwright.CHM" in the add-in's install directory).
KQOFFICE_API void KqOfficeHelp();
// 12: ZulOffice 12 with the first five arguments; the last four are not read.
KQOFFICE_API VARIANT KqOfficePrepareForSigningOver(LPCSTR document, LPCSTR author, LPCSTR title,
                                                   LPCSTR company, LPCSTR subject, LPCSTR, LPCSTR,
                                                   LPCSTR, LPCSTR);
// 13: completes a Word signature; "6.0": ZulOffice 13 with the value file and the signature
// id as the bitmap id.
KQOFFICE_API int KqOfficeSignOverAfterPreparation(LPCSTR valueFile, LPCSTR signatureId,
                                                  LPCSTR dataVersion, VARIANT* containerText);
// 14: "6.0": ZulOffice's module handle; otherwise KqOffice's.
KQOFFICE_API HMODULE KqOfficeGetModuleHandle(LPCSTR dataVersion);
// 15, 16: the settings-page contract (the "MS Office Settings" page); 1.
KQOFFICE_API BYTE CreatePages(KqOfficePageList* pages);
KQOFFICE_API BYTE DestroyPages(KqOfficePageList* pages);
// 17: shows the policy of a Word signature; "6.0": ZulOffice 17 for the document.
KQOFFICE_API HRESULT KqOfficePolicyView(LPCSTR document, LPCSTR dataVersion, LPCSTR containerText);
// 18: ZulOffice 18.
KQOFFICE_API VARIANT KqOfficeGetTempFileName();
// 19: releases the calling thread's record, then ZulOffice 19.
KQOFFICE_API int KqOfficeClearState();
// 20: starts the configuration manager on the Office page and waits for it; one that could
// not be started leaves its reason as the thread's last error, one that ended with a status
// other than 0 kZulOfficeSettingsEnded with that status (else the last error is left as it
// was).
KQOFFICE_API void KqOfficeSettings();
// 21 to 23: ZulOffice 21 to 23.
KQOFFICE_API BYTE KqOfficeShredFile(LPCSTR file);
KQOFFICE_API BYTE KqOfficeCopyFile(LPCSTR source, LPCSTR target);
KQOFFICE_API VARIANT KqOfficeGetLastSignerId(LPCSTR document);
// 24: "6.0": ZulOffice 24 for the document; otherwise 0 and nothing done.
KQOFFICE_API int KqOfficeSaveStoredResponse(LPCSTR document, LPCSTR dataVersion);
// 25: 0 for a missing or empty name; a document without a newer Word signature: ZulOffice 25.
KQOFFICE_API HRESULT KqOfficeBatchVerifyDocument(LPCSTR document, BOOL silent, BOOL isExcel);
// 26: ZulOffice 26.
KQOFFICE_API BYTE KqOfficeGetBMPWidthHt(LPCSTR bitmapFile, int* width, int* height);
// 27: the product's help (topic 2100).
KQOFFICE_API void HelpDisplay();
// 29, 30: ZulOffice 29, 30.
KQOFFICE_API HRESULT KqOfficeAttachStream(LPCSTR containerFile, LPCSTR document);
KQOFFICE_API HRESULT KqOfficeReturnStream(LPCSTR document, LPCSTR targetFile);
// 31: first step of a Word signature; "6.0": ZulOffice 31 with the value file and the
// document's description (arguments 1, 3 to 6) and no container file.
KQOFFICE_API VARIANT KqOfficeWordPrepareForSigningOver(LPCSTR valueFile, LPCSTR document,
                                                       LPCSTR author, LPCSTR title, LPCSTR company,
                                                       LPCSTR subject, LPCSTR dataVersion,
                                                       LPCSTR sectionId, LPCSTR sectionDescription,
                                                       LPCSTR containerText);
// 32: the to-be-signed data of a document or of sections of it; VT_BSTR a new temporary file.
KQOFFICE_API VARIANT KqOfficeGetDocumentData(const KqOfficeDocumentRequest* request, DWORD* status);
// 33: nothing.
KQOFFICE_API void KqOfficeProfileManager();
// 35: a new section identifier; VT_BSTR.
KQOFFICE_API VARIANT KqOfficeGetSectionID();
// 36: 1 when the document carries a newer Word signature.
KQOFFICE_API int KqOfficeIsNewVerSigPresent(LPCSTR document);
// 37: the screen's logical pixels per inch, horizontally.
KQOFFICE_API int KqOfficeGetPixelsPerInch();
// 38: ZulOffice 32.
KQOFFICE_API VARIANT KqOfficeGetTempFilePath(LPCSTR url);
// 39: the number of signatures of the thread's last verification; kind 2: ZulOffice 45.
KQOFFICE_API int KqOfficeGetSignatureCount(int kind);
// 40: a signature's id and result of the thread's last verification; kind 2: ZulOffice 46.
KQOFFICE_API int KqOfficeGetSignerIdAndVerfResult(int kind, int index, VARIANT* signerId);
// 41: ZulOffice 34; the last two arguments are one-byte flags.
KQOFFICE_API HRESULT KqOfficeSignDocWithPolicyBlob(LPCSTR document, IDispatch* signingControl,
                                                   ICommon3_1* selectionServer, VARIANT* policy,
                                                   LPCSTR text, BYTE isExcel, BYTE policyGiven);
// 42: takes an operation lock (types 1 to 4): 0 acquired, 1 to 4 a type this process holds
// (or the requested type, busy, when not blocking), -1 a bad type or a failed wait.
KQOFFICE_API int KqOfficeGetLock(int type, int blocking);
// 43: releases the held lock; 1 released, 0 none held.
KQOFFICE_API int KqOfficeReleaseLock();
// 44: the Word reader's data version for the document; VT_BSTR.
KQOFFICE_API VARIANT KqOfficeGetTBSDataVersion(LPCSTR document);
// 45: forgets the document's Word reader.
KQOFFICE_API void KqOfficeDoneGetDocumentData(LPCSTR document);
// 46: ZulOffice 47.
KQOFFICE_API void KqOfficeVerifyComplete();
// 47: the thread's signing control with a reference for the caller, or null.
KQOFFICE_API IDispatch* KqOfficeGetNrDispatch();
// 48: the document type of the document's Word reader.
KQOFFICE_API void KqOfficeSetDocumentType(LPCSTR document, int documentType);
// 49, 50: the thread's signing control's batch signing and silent modes.
KQOFFICE_API void KqOfficeSetBatchSigningMode(int mode);
KQOFFICE_API void KqOfficeSetSilentMode(int mode);
