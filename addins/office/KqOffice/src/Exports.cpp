// The exports of KqOffice. Every export runs inside the boundary guard; those that show
// texts make KqOffice's own resources current for the call. The rows that pass to ZulOffice
// call its export of the same role with the arguments unchanged (ZulOffice is linked and
// sets itself up per call).
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KqOfficeApp.h"
#include "Messages.h"
#include "OffConfigPage.h"
#include "ThreadData.h"
#include "WordData.h"
#include "WordFlows.h"
#include "com/com_ptr.h"
#include "com/uuid.h"
#include "com/bstr.h"
#include "kqoffice/KqOffice.h"
#include "log/QvtLog.h"
#include "office/ExportFrame.h"
#include "resource.h"
#include "storage/storage.h"
#include "ui/afxdlgs.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/guard.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/scope_exit.h"
#include "win/strings.h"
#include "win/sync.h"
#include "zulbnr/Dnrapi.h"
#include "zuloffice/ZulOffice.h"

using namespace qvt::kqoffice;
using qvt::com::ComPtr;

namespace {

namespace dispid = qvt::zulbnr::dispid;

using Frame = qvt::office::ExportGuards<kLogTag>;
using Traced = qvt::office::TracedExport<kLogTag>;

// The answers of the int exports when their body throws. As ints both codes are negative, so a
// caller that expects 0 or 1 has to compare with 1 and not merely test for nonzero.
constexpr qvt::win::GuardCodes<int> kIntGuard{static_cast<int>(E_OUTOFMEMORY),
                                              static_cast<int>(E_FAIL), LogGuardFailure<kLogTag>};

VARIANT Empty() { return qvt::office::EmptyVariant(); }

// The data version selects the older form: string 4001 ("6.0"), compared without regard to
// case. A missing version is not the older form.
bool OlderForm(LPCSTR dataVersion) {
    // A null version stops at the first test and is never compared. An empty one is compared and,
    // like "7.0", is not the older form.
    return dataVersion != nullptr &&
           qvt::win::EqualsNoCase(dataVersion, LoadText(IDS_OLDER_DATA_VERSION));
}

// A text argument; a missing one is empty.
std::string Text(LPCSTR text) { return text != nullptr ? text : ""; }

// The calling document's Word reader, made and kept in the map on first use.
wvWare::TBSExport& DocumentReader(const std::string& document) {
    // The key is the document's name exactly as the caller wrote it, so two spellings of one path
    // get two readers. What one export sets on a reader, such as the document type, is still there
    // when the next export asks with the same name. KqOfficeDoneGetDocumentData drops the entry,
    // and references taken from here end with it.
    auto& readers = KqOfficeApp().DocumentReaders();
    auto& reader = readers[document];
    if (!reader) reader = std::make_unique<wvWare::TBSExport>(document.c_str());
    return *reader;
}

// The string belongs to the variant, so whoever receives the variant frees it with VariantClear.
VARIANT BstrVariant(const std::string& text) {
    VARIANT value{};
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = qvt::com::AllocBstrFromUtf8(text);
    return value;
}

// The warning about objects the data leaves out (kind 0 floating pictures, 1 other drawing
// objects). Outside a verification the user may decline; during one the user is told once.
bool ObjectWarningAccepted(uint32_t kind) {
    const UINT type = MB_YESNO | MB_ICONQUESTION;
    // Whether a verification is running is read from the same lock object that KqOfficeGetLock and
    // KqOfficeReleaseLock work on, so the lock held decides between a question and a mere notice.
    if (!KqOfficeApp().Locks().Verifying()) {
        const UINT text = kind == 0 ? IDS_FLOATING_IMAGES_SIGNED : IDS_OBJECTS_EXCLUDED_SIGNED;
        return MessageBox(nullptr, LoadText(text).c_str(), LoadText(IDS_CAPTION).c_str(), type) !=
               IDNO;
    }
    // One flag serves both kinds: after the notice about floating pictures, the one about other
    // objects is not shown either until the flag is cleared. KqOfficeVerifyCompoundDocument clears
    // it.
    if (!KqOfficeApp().WarningShown()) {
        ShowString(kind == 0 ? IDS_FLOATING_IMAGES_VERIFIED : IDS_OBJECTS_EXCLUDED_VERIFIED);
        KqOfficeApp().SetWarningShown(true);
    }
    return true;
}

// A user-defined document property named "Quenda-70" (in any case) marks a newer Word
// signature.
bool HasNewerSignatureProperty(const std::string& document) {
    // Walks the named properties of the document's user-defined set. A file that cannot be opened
    // as a compound document, or that has no such set, answers false just like one whose set lacks
    // the name.
    const std::u16string path = qvt::win::Utf8ToUtf16(document);
    ComPtr<IStorage> root;
    if (FAILED(
            StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0, &root))) {
        return false;
    }
    // Declared from parent to child, so that they are released in the opposite order, the
    // enumerator first and the root storage last.
    ComPtr<IPropertySetStorage> sets;
    ComPtr<IPropertyStorage> user;
    ComPtr<IEnumSTATPROPSTG> properties;
    // Each step needs the interface the step before it obtained; the first failure ends the chain.
    // Property sets inside a storage have to be opened with exclusive sharing, even for reading.
    if (FAILED(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid())) ||
        FAILED(sets->Open(FMTID_UserDefinedProperties, STGM_READ | STGM_SHARE_EXCLUSIVE, &user)) ||
        FAILED(user->Enum(&properties))) {
        return false;
    }
    STATPROPSTG property{};
    while (properties->Next(1, &property, nullptr) == S_OK) {
        // Properties may have no name, only a number; they compare as empty text and so do not
        // match.
        const std::string name = property.lpwstrName != nullptr
                                     ? qvt::win::Utf16ToUtf8(property.lpwstrName)
                                     : std::string();
        // The enumerator allocates each name and leaves it to the caller to free. By now the name
        // has been converted into a string of our own, so it can be freed before the comparison
        // that may leave the function.
        CoTaskMemFree(property.lpwstrName);
        if (qvt::win::EqualsNoCase(name.c_str(), "Quenda-70")) return true;
    }
    return false;
}

// The first element of a data-file array as text, or nullopt when there is none.
std::optional<std::string> FirstDataFile(SAFEARRAY** files) {
    if (files == nullptr || *files == nullptr) return std::nullopt;
    LONG first = 0;
    LONG last = -1;
    // The lower bound is asked for because arrays from Basic need not begin at 0: in one declared
    // 1 To 3 the first element has index 1. An upper bound below the lower one means an array
    // without elements.
    if (FAILED(SafeArrayGetLBound(*files, 1, &first)) ||
        FAILED(SafeArrayGetUBound(*files, 1, &last)) || last < first) {
        return std::nullopt;
    }
    // The element type must be known before an element is fetched, since SafeArrayGetElement
    // writes a bare string pointer for one type and a whole VARIANT for the other. Arrays of other
    // types give nullopt.
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(*files, &type))) return std::nullopt;
    if (type == VT_BSTR) {
        BSTR name = nullptr;
        if (FAILED(SafeArrayGetElement(*files, &first, &name))) return std::nullopt;
        std::string text = qvt::com::BstrToUtf8(name);
        // SafeArrayGetElement hands out a copy of the string, which has to be freed here; the
        // array keeps its own.
        SysFreeString(name);
        return text;
    }
    if (type == VT_VARIANT) {
        qvt::com::Variant element;
        // The element is converted in place, so one that is not a string but can be turned into
        // one is accepted as well.
        if (FAILED(SafeArrayGetElement(*files, &first, &element)) ||
            FAILED(VariantChangeType(&element, &element, 0, VT_BSTR))) {
            return std::nullopt;
        }
        return qvt::com::BstrToUtf8(element.bstrVal);
    }
    return std::nullopt;
}

// The worse of two verifications' codes: a failure, then invalid, then unknown, then valid
// (the signing control's codes with and without updated validation data alike); the first
// of two equally bad codes.
HRESULT WorseVerification(HRESULT first, HRESULT second) {
    // Ranks a code from 0 (valid) to 3 (failure). With 0x46803 first (rank 1) and 0x46802 second
    // (rank 2) the second is answered; with 0x46804 first and 0x46801 second both rank 0 and the
    // first stays. A code not listed, 0 included, ranks as a failure.
    const auto badness = [](HRESULT code) {
        switch (static_cast<uint32_t>(code)) {
            case 0x46801:
            case 0x46804:
                return 0;
            case 0x46803:
            case 0x46806:
                return 1;
            case 0x46802:
            case 0x46805:
                return 2;
            default:
                return 3;
        }
    };
    return badness(second) > badness(first) ? second : first;
}

BOOL KqOfficeMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return qvt::office::ModuleEntry(KqOfficeApp, KqOfficeAppAlive, instance, reason);
}

}  // namespace

// In the table that follows each export is tied to a fixed ordinal, and a caller that imports by
// number depends on it. The numbers 28 and 34 are not assigned; the other exports must not be
// moved up to fill them.
QVT_DLLMAIN(KqOfficeMain)

QVT_ORDINAL_TABLE({1, "KqOfficeSignCompoundDocument"}, {2, "KqOfficeVerifyCompoundDocument"},
                  {3, "KqOfficeAboutBox"}, {4, "KqOfficeCopyIconToClipboard"},
                  {5, "KqOfficeDeleteLastSignature"}, {6, "KqOfficeEncryptCompoundDocument"},
                  {7, "KqOfficeFree"}, {8, "KqOfficeIsDocumentSigned"},
                  {9, "KqOfficeGetQVTFromCompoundFile"}, {10, "KqOfficeDecryptCompoundDocument"},
                  {11, "KqOfficeHelp"}, {12, "KqOfficePrepareForSigningOver"},
                  {13, "KqOfficeSignOverAfterPreparation"}, {14, "KqOfficeGetModuleHandle"},
                  {15, "CreatePages"}, {16, "DestroyPages"}, {17, "KqOfficePolicyView"},
                  {18, "KqOfficeGetTempFileName"}, {19, "KqOfficeClearState"},
                  {20, "KqOfficeSettings"}, {21, "KqOfficeShredFile"}, {22, "KqOfficeCopyFile"},
                  {23, "KqOfficeGetLastSignerId"}, {24, "KqOfficeSaveStoredResponse"},
                  {25, "KqOfficeBatchVerifyDocument"}, {26, "KqOfficeGetBMPWidthHt"},
                  {27, "HelpDisplay"}, {29, "KqOfficeAttachStream"}, {30, "KqOfficeReturnStream"},
                  {31, "KqOfficeWordPrepareForSigningOver"}, {32, "KqOfficeGetDocumentData"},
                  {33, "KqOfficeProfileManager"}, {35, "KqOfficeGetSectionID"},
                  {36, "KqOfficeIsNewVerSigPresent"}, {37, "KqOfficeGetPixelsPerInch"},
                  {38, "KqOfficeGetTempFilePath"}, {39, "KqOfficeGetSignatureCount"},
                  {40, "KqOfficeGetSignerIdAndVerfResult"}, {41, "KqOfficeSignDocWithPolicyBlob"},
                  {42, "KqOfficeGetLock"}, {43, "KqOfficeReleaseLock"},
                  {44, "KqOfficeGetTBSDataVersion"}, {45, "KqOfficeDoneGetDocumentData"},
                  {46, "KqOfficeVerifyComplete"}, {47, "KqOfficeGetNrDispatch"},
                  {48, "KqOfficeSetDocumentType"}, {49, "KqOfficeSetBatchSigningMode"},
                  {50, "KqOfficeSetSilentMode"});

// ---- Rows that pass to ZulOffice ---------------------------------------------------------------

int KqOfficeSignCompoundDocument(LPCSTR document, LPCSTR author, LPCSTR title, LPCSTR company,
                                 LPCSTR subject) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("KqOfficeSignCompoundDocument");
        return ZulOfficeSignCompoundDocument(document, author, title, company, subject);
    });
}

int KqOfficeAboutBox() {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("KqOfficeAboutBox");
        return ZulOfficeAboutBox();
    });
}

int KqOfficeCopyIconToClipboard(int kind) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("KqOfficeCopyIconToClipboard");
        return ZulOfficeCopyIconToClipboard(kind);
    });
}

int KqOfficeDeleteLastSignature(LPCSTR document) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("KqOfficeDeleteLastSignature");
        return ZulOfficeDeleteLastSignature(document);
    });
}

int KqOfficeEncryptCompoundDocument(LPCSTR document) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("KqOfficeEncryptCompoundDocument");
        return ZulOfficeEncryptCompoundDocument(document);
    });
}

void KqOfficeFree(void* memory) {
    // A block has to go back to the module that handed it out, so it is passed on to ZulOffice and
    // not freed here.
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] { ZulOfficeFree(memory); });
}

HRESULT KqOfficeGetQVTFromCompoundFile(LPCSTR document, LPCSTR unused) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("KqOfficeGetQVTFromCompoundFile");
        return ZulOfficeGetQVTFromCompoundFile(document, unused);
    });
}

VARIANT KqOfficeDecryptCompoundDocument() {
    return qvt::win::Guard(Frame::kVariant, [&] {
        VARIANT decrypted{};
        // The inner block ends the trace before the last error is restored. The reason is read
        // straight after the call, while nothing else has had a chance to overwrite it, and is set
        // again once the trace object is gone.
        DWORD reason = 0;
        {
            Traced traced("KqOfficeDecryptCompoundDocument", Traced::Callers);
            decrypted = ZulOfficeDecryptCompoundDocument();
            reason = GetLastError();
        }
        // Why nothing was decrypted stays the thread's last error for the caller.
        SetLastError(reason);
        return decrypted;
    });
}

VARIANT KqOfficePrepareForSigningOver(LPCSTR document, LPCSTR author, LPCSTR title, LPCSTR company,
                                      LPCSTR subject, LPCSTR, LPCSTR, LPCSTR, LPCSTR) {
    // The four unnamed arguments at the end are accepted to keep the export's signature and are
    // dropped; ZulOffice gets the first five.
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficePrepareForSigningOver");
        return ZulOfficePrepareForSigningOver(document, author, title, company, subject);
    });
}

VARIANT KqOfficeGetTempFileName() {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficeGetTempFileName");
        return ZulOfficeGetTempFileName();
    });
}

BYTE KqOfficeShredFile(LPCSTR file) {
    return qvt::win::Guard(Frame::kByte, [&] {
        Traced traced("KqOfficeShredFile");
        return ZulOfficeShredFile(file);
    });
}

BYTE KqOfficeCopyFile(LPCSTR source, LPCSTR target) {
    return qvt::win::Guard(Frame::kByte, [&] {
        Traced traced("KqOfficeCopyFile");
        return ZulOfficeCopyFile(source, target);
    });
}

VARIANT KqOfficeGetLastSignerId(LPCSTR document) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficeGetLastSignerId");
        return ZulOfficeGetLastSignerId(document);
    });
}

BYTE KqOfficeGetBMPWidthHt(LPCSTR bitmapFile, int* width, int* height) {
    return qvt::win::Guard(Frame::kByte, [&] {
        Traced traced("KqOfficeGetBMPWidthHt");
        return ZulOfficeGetBMPWidthHt(bitmapFile, width, height);
    });
}

HRESULT KqOfficeAttachStream(LPCSTR containerFile, LPCSTR document) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("KqOfficeAttachStream");
        return ZulOfficeAttachStream(containerFile, document);
    });
}

HRESULT KqOfficeReturnStream(LPCSTR document, LPCSTR targetFile) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("KqOfficeReturnStream");
        return ZulOfficeReturnStream(document, targetFile);
    });
}

VARIANT KqOfficeGetTempFilePath(LPCSTR url) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficeGetTempFilePath", Traced::Callers);
        return ZulOfficeGetTempFilePath(url);
    });
}

HRESULT KqOfficeSignDocWithPolicyBlob(LPCSTR document, IDispatch* signingControl,
                                      ICommon3_1* selectionServer, VARIANT* policy, LPCSTR text,
                                      BYTE isExcel, BYTE policyGiven) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("KqOfficeSignDocWithPolicyBlob");
        return ZulOfficeSignDocWithPolicyBlob(document, signingControl, selectionServer, policy,
                                              text, isExcel, policyGiven);
    });
}

void KqOfficeVerifyComplete() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeVerifyComplete");
        ZulOfficeVerifyComplete();
    });
}

// ---- The data version's routing ----------------------------------------------------------------

HRESULT KqOfficeVerifyCompoundDocument(int olderFormValue, LPCSTR dataVersion, LPCSTR containerText,
                                       LPCSTR signatureId, SAFEARRAY** sectionIds,
                                       SAFEARRAY** dataFiles, BOOL silent, BOOL integrityOnly,
                                       VARIANT* updatedContainerText) {
    return qvt::win::Guard(Frame::kHResult, [&]() -> HRESULT {
        Traced traced("KqOfficeVerifyCompoundDocument");
        // The notice about left-out objects is shown during a verification only while this flag is
        // clear. Were it left set, a notice given once would silence the later ones.
        KqOfficeApp().SetWarningShown(false);
        // Done before the first return, so that the caller finds an empty variant on the error
        // paths too. VariantInit does not free earlier contents; the variant passed in must not
        // own anything.
        if (updatedContainerText != nullptr) VariantInit(updatedContainerText);
        // A null version is an error here, whereas the other exports that route by version take it
        // as the newer form. The two arrays are not checked at this point, because the older form
        // needs no section identifiers and the newer one gets null for a missing array.
        if (dataVersion == nullptr || containerText == nullptr || signatureId == nullptr) {
            ShowString(IDS_INVALID_INPUT);
            return kKqOfficeInvalidInput;
        }
        if (OlderForm(dataVersion)) {
            // For the older form the first data file is the document itself. Of the remaining
            // arguments only olderFormValue is passed on; container text, signature identifier and
            // the two switches play no part on this route.
            const std::optional<std::string> document = FirstDataFile(dataFiles);
            if (!document) {
                ShowString(IDS_VERIFICATION_FAILED);
                return kKqOfficeNoDataFileArray;
            }
            return ZulOfficeVerifyCompoundDocument(document->c_str(), olderFormValue);
        }
        WordVerifyRequest request;
        request.containerText = containerText;
        request.signatureId = signatureId;
        request.sectionIds = sectionIds != nullptr ? *sectionIds : nullptr;
        request.dataFiles = dataFiles != nullptr ? *dataFiles : nullptr;
        // Compared with FALSE and not with TRUE, since any nonzero value means yes: True from
        // Basic arrives as -1.
        request.silent = silent != FALSE;
        request.integrityOnly = integrityOnly != FALSE;
        return VerifyWordSignatures(request, updatedContainerText);
    });
}

int KqOfficeSignOverAfterPreparation(LPCSTR valueFile, LPCSTR signatureId, LPCSTR dataVersion,
                                     VARIANT* containerText) {
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        Traced traced("KqOfficeSignOverAfterPreparation");
        // This completes what KqOfficeWordPrepareForSigningOver began, so both calls must be given
        // the same kind of data version. Otherwise one module would be asked to finish what the
        // other prepared.
        if (OlderForm(dataVersion)) {
            // The older form's second argument is the signature block's bitmap id.
            return ZulOfficeSignOverAfterPreparation(valueFile, signatureId);
        }
        // Reached on the newer route only; on the older one the caller's variant is left
        // untouched.
        if (containerText != nullptr) VariantInit(containerText);
        return CompleteWordSignOver(Text(valueFile), Text(signatureId), containerText);
    });
}

HMODULE KqOfficeGetModuleHandle(LPCSTR dataVersion) {
    return qvt::win::Guard(Frame::kModule, [&]() -> HMODULE {
        Traced traced("KqOfficeGetModuleHandle");
        // The handle is that of the module which does the work for the given form, so ZulOffice
        // answers for the older one.
        if (OlderForm(dataVersion)) return ZulOfficeGetModuleHandle();
        return KqOfficeApp().m_hInstance;
    });
}

HRESULT KqOfficePolicyView(LPCSTR document, LPCSTR dataVersion, LPCSTR containerText) {
    return qvt::win::Guard(Frame::kHResult, [&]() -> HRESULT {
        Traced traced("KqOfficePolicyView");
        // The two forms read from different places: the older from the document, the newer from
        // the container text alone, for which the document argument is ignored.
        if (OlderForm(dataVersion)) return ZulOfficePolicyView(document);
        return ViewWordPolicy(Text(containerText));
    });
}

int KqOfficeSaveStoredResponse(LPCSTR document, LPCSTR dataVersion) {
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        Traced traced("KqOfficeSaveStoredResponse");
        // The newer form has nothing to do here and answers 0 without touching the document.
        if (OlderForm(dataVersion)) return ZulOfficeSaveStoredResponse(document);
        return 0;
    });
}

VARIANT KqOfficeWordPrepareForSigningOver(LPCSTR valueFile, LPCSTR document, LPCSTR author,
                                          LPCSTR title, LPCSTR company, LPCSTR subject,
                                          LPCSTR dataVersion, LPCSTR sectionId,
                                          LPCSTR sectionDescription, LPCSTR containerText) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficeWordPrepareForSigningOver");
        // The older form has no use for the document path, the section fields or the container
        // text, and gets null as its last argument.
        if (OlderForm(dataVersion)) {
            return ZulOfficeWordPrepareForSigningOver(valueFile, author, title, company, subject,
                                                      nullptr);
        }
        // Text turns each missing argument into an empty string, so the request never holds a null
        // pointer, and its strings are copies that do not depend on the caller's buffers.
        WordSignRequest request;
        request.valueFile = Text(valueFile);
        request.document = Text(document);
        request.author = Text(author);
        request.title = Text(title);
        request.company = Text(company);
        request.subject = Text(subject);
        request.sectionId = Text(sectionId);
        request.sectionDescription = Text(sectionDescription);
        request.containerText = Text(containerText);
        return PrepareWordSignOver(request);
    });
}

// ---- Own exports -------------------------------------------------------------------------------

BOOL KqOfficeIsDocumentSigned(LPCSTR document) {
    return qvt::win::Guard(Frame::kBool, [&]() -> BOOL {
        Traced traced("KqOfficeIsDocumentSigned");
        // Compared with 1 because a guard failure in that export gives a negative code, which a
        // plain nonzero test would take for a signature. In that case ZulOffice is still asked.
        if (KqOfficeIsNewVerSigPresent(document) == 1) return TRUE;
        return ZulOfficeIsDocumentSigned(document);
    });
}

HRESULT KqOfficeBatchVerifyDocument(LPCSTR document, BOOL silent, BOOL isExcel) {
    return qvt::win::Guard(Frame::kHResult, [&]() -> HRESULT {
        Traced traced("KqOfficeBatchVerifyDocument");
        // No document means nothing to verify, which answers 0 without a message.
        if (document == nullptr || *document == '\0') return 0;
        // As in KqOfficeIsDocumentSigned, a failure code does not count as present, and the
        // document then goes to ZulOffice alone.
        if (KqOfficeIsNewVerSigPresent(document) != 1) {
            return ZulOfficeBatchVerifyDocument(document, silent, isExcel);
        }
        const HRESULT word = BatchVerifyWordDocument(document, silent != FALSE);
        // A document that carries the newer Word signature may carry the compound form's
        // signature stream as well: the code covers every signature, so an altered document
        // never passes for valid by a Word signature added after the change.
        if (!ZulOfficeIsDocumentSigned(document)) return word;
        // Both verifications run whatever the first one found. The compound form's code is passed
        // first, so it is the one answered when both are equally bad. A Word result of 0x46801
        // beside a compound result of 0x46802 gives 0x46802.
        return WorseVerification(ZulOfficeBatchVerifyDocument(document, silent, isExcel), word);
    });
}

int KqOfficeClearState() {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("KqOfficeClearState");
        // The counterpart of Initialize, which KqOfficeGetNrDispatch and
        // KqOfficeSetBatchSigningMode leave in effect when they succeed. Both modules keep state
        // of their own, so both are cleared.
        UnInitialize();
        return ZulOfficeClearState();
    });
}

int KqOfficeGetSignatureCount(int kind) {
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        Traced traced("KqOfficeGetSignatureCount");
        // Kind 2 asks ZulOffice; all other values ask the signing control of the calling thread.
        if (kind == 2) return ZulOfficeGetSignatureCount();
        // The record belongs to the thread, so the count has to be asked for on the thread that
        // did the verification. Nothing is initialised here: a control made now would have no
        // signatures to report.
        ThreadRecord* record = ThreadData().GetTlsData();
        if (record == nullptr) {
            ShowString(IDS_CONTROLS_FAILED);
            return 0;
        }
        qvt::com::Variant count;
        // The control may answer with another numeric type, so the value is brought to a 32-bit
        // integer before lVal is read. If the call or the conversion fails the answer is 0.
        if (FAILED(record->signingControl.InvokeMethod(dispid::getSignatureCount, &count)) ||
            FAILED(VariantChangeType(&count, &count, 0, VT_I4))) {
            return 0;
        }
        return static_cast<int>(count.lVal);
    });
}

int KqOfficeGetSignerIdAndVerfResult(int kind, int index, VARIANT* signerId) {
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        Traced traced("KqOfficeGetSignerIdAndVerfResult");
        // The output is made empty before the index is checked, so the caller may clear it
        // whatever the result.
        if (signerId != nullptr) VariantInit(signerId);
        if (index < 0) return kKqOfficeNoResult;
        if (kind == 2) return ZulOfficeGetSignerIdAndVerfResult(index, signerId);
        ThreadRecord* record = ThreadData().GetTlsData();
        if (record == nullptr) {
            ShowString(IDS_CONTROLS_FAILED);
            return kKqOfficeNoResult;
        }
        const qvt::com::DispatchDriver& control = record->signingControl;
        qvt::com::Variant id;
        // A missing identifier is not an error: signerId then stays empty and the verification
        // result is still fetched.
        if (SUCCEEDED(control.InvokeMethod(dispid::getSignerSignatureId, &id, index)) &&
            id.vt == VT_BSTR && signerId != nullptr) {
            *signerId = id;
            // The assignment before this copied the string's pointer, not the string. Marking the
            // local variant empty hands the string to the caller; otherwise it would be freed when
            // the local one goes out of scope.
            id.vt = VT_EMPTY;
        }
        qvt::com::Variant result;
        // E_FAIL stands for a control that gave no usable result, as distinct from
        // kKqOfficeNoResult for a negative index or a thread without a record.
        if (FAILED(control.InvokeMethod(dispid::getSignerVerificationResult, &result, index)) ||
            FAILED(VariantChangeType(&result, &result, 0, VT_I4))) {
            return static_cast<int>(E_FAIL);
        }
        return static_cast<int>(result.lVal);
    });
}

IDispatch* KqOfficeGetNrDispatch() {
    return qvt::win::Guard(Frame::kDispatch, [&]() -> IDispatch* {
        Traced traced("KqOfficeGetNrDispatch");
        // Unlike the exports that only read results, this one sets the controls up if need be. On
        // success they stay in place, because the caller goes on working with the pointer.
        if (!Initialize()) {
            ShowString(IDS_CONTROLS_FAILED);
            return nullptr;
        }
        ThreadRecord* record = ThreadData().GetTlsData();
        IDispatch* control = record != nullptr ? record->signingControl.get() : nullptr;
        if (control == nullptr) {
            ShowString(IDS_CONTROLS_FAILED);
            // Undoes the Initialize above, since the caller gets nothing to work with.
            UnInitialize();
            return nullptr;
        }
        // The record keeps its own reference; this one is the caller's, who must release it.
        control->AddRef();
        return control;
    });
}

void KqOfficeSetBatchSigningMode(int mode) {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeSetBatchSigningMode");
        // The mode has to be in force before signing begins, so the controls are set up here and
        // kept afterwards; only the path without a record takes Initialize back.
        if (!Initialize()) {
            ShowString(IDS_CONTROLS_FAILED);
            return;
        }
        ThreadRecord* record = ThreadData().GetTlsData();
        if (record == nullptr) {
            ShowString(IDS_CONTROLS_FAILED);
            UnInitialize();
            return;
        }
        const HRESULT set =
            record->signingControl.InvokeMethod(dispid::setBatchSigningMode, nullptr, mode);
        if (FAILED(set)) {
            QVT_LOG_ERROR(kLogTag, "setBatchSigningMode failed: 0x%08X",
                          static_cast<unsigned>(set));
        }
        // The record keeps just on or off, any nonzero mode being on, while the control was given
        // the number itself.
        record->batchSigning = mode != 0;
    });
}

void KqOfficeSetSilentMode(int mode) {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeSetSilentMode");
        // Initialize is not called here, so the thread must already have its record, for example
        // from KqOfficeGetNrDispatch. Without one the user sees a message and the mode is not set.
        ThreadRecord* record = ThreadData().GetTlsData();
        if (record == nullptr) {
            ShowString(IDS_CONTROLS_FAILED);
            return;
        }
        const HRESULT set =
            record->signingControl.InvokeMethod(dispid::setSilentMode, nullptr, mode);
        if (FAILED(set)) {
            QVT_LOG_ERROR(kLogTag, "setSilentMode failed: 0x%08X", static_cast<unsigned>(set));
        }
    });
}

int KqOfficeGetLock(int type, int blocking) {
    // Both guard codes are -1, unlike the HRESULT values of the other int exports. Any nonzero
    // value of blocking asks for a blocking lock.
    return qvt::win::Guard(qvt::win::GuardCodes<int>{-1, -1, LogGuardFailure<kLogTag>},
                           [&] { return KqOfficeApp().Locks().Get(type, blocking != 0); });
}

int KqOfficeReleaseLock() {
    // 1 when a lock was released, 0 when not; an exception gives a negative code.
    return qvt::win::Guard(kIntGuard, [&] { return KqOfficeApp().Locks().Release() ? 1 : 0; });
}

// ---- The Word reader -----------------------------------------------------------------------

VARIANT KqOfficeGetDocumentData(const KqOfficeDocumentRequest* request, DWORD* status) {
    // Writes the to-be-signed data of a document or of some sections to a temporary file and
    // answers its path. The status tells why the answer is empty: 1 for a data version the reader
    // cannot make, 2 when the user declined because of left-out objects, 3 for an unusable
    // request, section list or reading, or a failed append. The order matters: the reader's
    // version is set before the data are made, and the properties follow the data.
    return qvt::win::Guard(Frame::kVariant, [&]() -> VARIANT {
        Traced traced("KqOfficeGetDocumentData");
        DWORD ignored = 0;
        // A caller may pass no status; the local variable then takes the values, and the code
        // below need not test for it.
        DWORD& state = status != nullptr ? *status : ignored;
        state = 0;
        if (request == nullptr || request->document == nullptr) {
            state = 3;
            return Empty();
        }
        char folder[MAX_PATH + 1] = {};
        char file[MAX_PATH + 1] = {};
        // GetTempFileName with 0 picks an unused name and creates the file at once, which is why
        // each later failure has to remove it.
        if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, file) == 0) {
            QVT_LOG_ERROR(kLogTag, "No temporary file for the to-be-signed data");
            return Empty();
        }
        // The data file is the caller's on success only.
        qvt::win::ScopeExit removeFile([&] { DeleteFile(file); });
        // The reader comes from the map and stays there after this call, with the type that
        // KqOfficeSetDocumentType may have given it, until KqOfficeDoneGetDocumentData is called.
        wvWare::TBSExport& reader = DocumentReader(request->document);
        if (!reader.SetTBSDataVersion(request->dataVersion)) {
            QVT_LOG_ERROR(kLogTag, "The Word reader cannot make data of version %s",
                          request->dataVersion != nullptr ? request->dataVersion : "(none)");
            state = 1;
            return Empty();
        }
        std::vector<uint32_t> sections;
        // Three outcomes are told apart: a list that cannot be read ends the call, a request for
        // the whole document, and a list of numbers that may be empty.
        const SectionRequest kind = ReadSectionNumbers(request->sections, &sections);
        if (kind == SectionRequest::Unreadable) {
            QVT_LOG_ERROR(kLogTag, "The section list could not be read");
            state = 3;
            return Empty();
        }
        const bool whole = kind == SectionRequest::WholeDocument;
        wvWare::_TBSData result;
        // An array of no elements asks for no section, not for the whole document.
        static const uint32_t kNone = 0;
        // A null pointer selects the whole document. The data() of an empty vector may be null as
        // well, so an empty list points to kNone with a count of 0. A list of sections 2 and 3
        // gives the vector's data and a count of 2.
        const wvWare::_SectionArr selection{whole              ? nullptr
                                            : sections.empty() ? &kNone
                                                               : sections.data(),
                                            static_cast<uint32_t>(sections.size())};
        if (!reader.GetTBSData(selection, &result, file)) {
            QVT_LOG_ERROR(kLogTag, "The Word reader could not make the to-be-signed data");
            state = 3;
            return Empty();
        }
        // The user is asked about the first kind left out, even if the reader lists more.
        // Declining deletes the data file, since it must not be signed.
        if (!result.leftOut.empty() && !ObjectWarningAccepted(result.leftOut.front())) {
            state = 2;
            return Empty();
        }
        // The summary properties belong to the document as a whole, so they are left out of the
        // data of single sections.
        if (whole) {
            const std::string properties = SummaryPropertyText(request->document);
            if (!properties.empty()) {
                // Append mode keeps what the reader has written. Binary mode keeps line ends as
                // they are, for any changed byte would give other data than were signed.
                std::ofstream out(qvt::win::MapPath(file), std::ios::binary | std::ios::app);
                out.write(properties.data(), static_cast<std::streamsize>(properties.size()));
                // Closing writes out what is still buffered, so a full disk may show only now; the
                // stream is therefore tested after it.
                out.close();
                if (!out) {
                    QVT_LOG_ERROR(kLogTag, "The document's properties could not be appended");
                    state = 3;
                    return Empty();
                }
            }
        }
        // Stands behind the last failure path: from here on the file is the caller's to delete.
        removeFile.Release();
        return BstrVariant(file);
    });
}

void KqOfficeDoneGetDocumentData(LPCSTR document) {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeDoneGetDocumentData");
        // Destroys the reader kept for this name. The name must be spelled as in the earlier
        // calls, or the entry stays; a name without an entry changes nothing.
        if (document != nullptr) KqOfficeApp().DocumentReaders().erase(document);
    });
}

VARIANT KqOfficeGetTBSDataVersion(LPCSTR document) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficeGetTBSDataVersion");
        const std::string name = document != nullptr ? document : "";
        auto& readers = KqOfficeApp().DocumentReaders();
        // Looks the reader up with find and not through DocumentReader, which would add an entry
        // that nobody may ever remove.
        const auto found = readers.find(name);
        // A reader made for this call only is not kept.
        std::optional<wvWare::TBSExport> own;
        wvWare::TBSExport& reader =
            found != readers.end() ? *found->second : own.emplace(name.c_str());
        // The string is the reader's. It is copied into the variant first and then given back to
        // the same reader, which must still exist at that point.
        char* version = reader.GetTBSDataVersion();
        VARIANT result = BstrVariant(version != nullptr ? version : "");
        reader.FreeTBSDataVersionString(version);
        return result;
    });
}

void KqOfficeSetDocumentType(LPCSTR document, int documentType) {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeSetDocumentType");
        if (document == nullptr) return;
        // Makes the reader if the document has none yet, so the type can be set before any data
        // are asked for.
        DocumentReader(document).SetDocumentType(documentType);
    });
}

VARIANT KqOfficeGetSectionID() {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("KqOfficeGetSectionID");
        UUID id{};
        RPC_CSTR text = nullptr;
        // Any status other than RPC_S_OK counts as a failure, including the one for an identifier
        // that is unique on this computer only. The answer is then an empty string, not an empty
        // variant.
        if (UuidCreate(&id) != RPC_S_OK || UuidToStringA(&id, &text) != RPC_S_OK) {
            return BstrVariant("");
        }
        VARIANT result = BstrVariant(reinterpret_cast<const char*>(text));
        // UuidToStringA allocates the text; the variant already has its own copy.
        RpcStringFreeA(&text);
        return result;
    });
}

int KqOfficeIsNewVerSigPresent(LPCSTR document) {
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        Traced traced("KqOfficeIsNewVerSigPresent");
        // Answers 1 or 0, but a negative code if the guard catches a failure, so callers compare
        // with 1.
        if (document == nullptr || *document == '\0') return 0;
        return HasNewerSignatureProperty(document) ? 1 : 0;
    });
}

// ---- Small exports -----------------------------------------------------------------------------

void KqOfficeHelp() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeHelp");
        qvt::office::ShowOfficeHelp(qvt::office::OfficeHelpFile());
    });
}

void HelpDisplay() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("HelpDisplay");
        qvt::office::ShowProductHelp();
    });
}

BYTE CreatePages(KqOfficePageList* pages) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("CreatePages");
        if (pages != nullptr) {
            // The list holds plain pointers, so release() passes the page's ownership to it;
            // DestroyPages is the export to call when the pages are done with.
            pages->push_back(std::make_unique<qvt::kqoffice::COffConfigPage>().release());
        }
        return 1;
    });
}

BYTE DestroyPages(KqOfficePageList* pages) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("DestroyPages");
        // The qualified name is needed: an unqualified call would find this export itself.
        qvt::office::DestroyPages(pages);
        return 1;
    });
}

void KqOfficeSettings() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("KqOfficeSettings");
        DWORD error = ERROR_SUCCESS;
        // On success the function ends here and leaves the thread's last error alone.
        if (qvt::office::RunSettingsManager(&error)) return;
        QVT_LOG_ERROR(kLogTag, "Could not start the configuration manager (%lu)",
                      static_cast<unsigned long>(error));
        // These three causes have a message of their own. The messages come before SetLastError
        // below, since showing them may change the last error.
        switch (error) {
            case ERROR_NOT_ENOUGH_MEMORY:
                ShowString(IDS_OUT_OF_MEMORY);
                break;
            case ERROR_FILE_NOT_FOUND:
                ShowString(IDS_FILE_NOT_FOUND);
                break;
            case ERROR_PATH_NOT_FOUND:
                ShowString(IDS_PATH_NOT_FOUND);
                break;
            // Other causes are logged without a message. If the start failed but left
            // ERROR_SUCCESS, the caller is given ERROR_FILE_NOT_FOUND, so that the failure is not
            // read as success.
            default:
                break;
        }
        // The caller learns the failure from the thread's last error.
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    });
}

int KqOfficeGetPixelsPerInch() {
    return qvt::win::Guard(kIntGuard, [&] {
        // The device context of the whole screen; it is shared and has to be given back. The value
        // is the horizontal resolution, 96 at normal scaling.
        HDC screen = GetDC(nullptr);
        const int pixels = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        return pixels;
    });
}

// Does nothing, but has to exist because ordinal 33 is bound to it.
void KqOfficeProfileManager() {}
