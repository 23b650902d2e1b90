/*
 * Carries out the Word signing and verification operations by driving the calling thread's signing
 * control over temporary container files. Signing takes two calls on the same thread:
 * PrepareWordSignOver decodes or creates the container and returns the bitmap block, then
 * CompleteWordSignOver signs and returns the container as text. Between them the thread's record
 * holds the container file and the prepared control. Verification decodes the container text,
 * hands the control the data files and maps its answer to an outcome; BatchVerifyWordDocument
 * gathers those inputs from the document itself. Failures are mostly reported to the user here,
 * before the record that supplies the message is released.
 */
#include "WordFlows.h"

#include <optional>
#include <vector>

#include "ContainerText.h"
#include "kqoffice/DocumentVariables.h"
#include "KqOfficeApp.h"
#include "Messages.h"
#include "kqoffice/SigningRule.h"
#include "ThreadData.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "kqoffice/KqOffice.h"
#include "log/QvtLog.h"
#include "office/Containers.h"
#include "resource.h"
#include "vqdocvwr/TBSExport.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/scope_exit.h"
#include "workbench/IVqWBUtil.h"
#include "zulbnr/Dnrapi.h"
#include "zulbpsui/Common.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::kqoffice {
namespace {

namespace dispid = zulbnr::dispid;
using com::ComPtr;
using com::Variant;

// Ends an operation without a message, since the user already knows.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
// The message for this code is the string number noted in the thread's record, not the utility's
// text for the code. Code that returns it should set messageNumber first if the user is to see
// anything.
constexpr HRESULT kGeneralFailure = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kNoBitmapByPolicy = static_cast<HRESULT>(0x80046812);
constexpr HRESULT kBitmapRefused = static_cast<HRESULT>(0x8004985A);
// Verification outcomes of the signing control that updated the container.
constexpr HRESULT kUpdatedFirst = 0x46801;
// These codes are positive and therefore count as success for FAILED. The three are consecutive,
// and the verification tests them as a range from first to last.
constexpr HRESULT kUpdatedFailed = 0x46802;
constexpr HRESULT kUpdatedLast = 0x46803;

VARIANT Empty() {
    VARIANT empty{};
    VariantInit(&empty);
    return empty;
}

// A policy selection server method's outcome: the call's own failure, else its result.
HRESULT ServerResult(HRESULT called, LONG result) {
    // Only a negative result counts as a failure, so a call that succeeds with result 5 gives
    // S_OK. Callers set the result to 0 before each call, so that an earlier call's value is not
    // taken for this one's.
    if (FAILED(called)) return called;
    return result < 0 ? static_cast<HRESULT>(result) : S_OK;
}

// The utility's text for a code; a utility is made for the message when the thread has no
// record, with COM initialised around it.
std::string UtilityText(HRESULT code) {
    std::string text;
    // The message belongs to the utility's allocator: it is copied first and then given back
    // through the utility that made it.
    auto format = [&](IVqWBUtil* utility) {
        LPSTR message = nullptr;
        if (SUCCEEDED(utility->FormatErrorMessage(static_cast<DWORD>(code), &message)) &&
            message != nullptr) {
            text = message;
            utility->VqWBUtilFree(eByteArr, message);
        }
    };
    if (ThreadRecord* record = ThreadData().GetTlsData(); record != nullptr && record->utility) {
        format(record->utility.get());
        return text;
    }
    const HRESULT init = CoInitialize(nullptr);
    // S_FALSE means the thread was already in an apartment, so this extra reference can go at
    // once. With S_OK the apartment exists only because of this call and must outlast the utility,
    // hence the inner scope and the later CoUninitialize. A failed CoInitialize needs no
    // counterpart.
    if (init == S_FALSE) CoUninitialize();
    {
        ComPtr<IVqWBUtil> utility;
        if (SUCCEEDED(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                       utility.OutVoid()))) {
            format(utility.get());
        }
    }
    if (init == S_OK) CoUninitialize();
    return text;
}

void ShowErrorText(HRESULT code) {
    if (code == kNoBitmapByPolicy) {
        ShowString(IDS_NO_BITMAP_BY_POLICY);
        return;
    }
    ShowText(UtilityText(code));
}

// Has to run before UnInitialize, which releases the record and the number with it. Without a
// record or a number it shows nothing.
void ShowRecordMessage() {
    ThreadRecord* record = ThreadData().GetTlsData();
    if (record != nullptr && record->messageNumber != 0) ShowString(record->messageNumber);
}

// A new empty temporary "Zul" file; "" when none could be made.
std::string NewTemporaryFile() {
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    // With 0 as its number, GetTempFileName picks a free name and creates the file, so the caller
    // has a file to delete and not merely a name.
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return {};
    }
    return name;
}

HRESULT CreateSelectionServer(ICommon3_1** server) {
    return CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                            reinterpret_cast<void**>(server));
}

// The user's profile applied to the signing control; for a new container (newContainer not
// empty) a policy when no profile was chosen, and the container made under it.
// `documentPolicy`: the policy (DER) the document carries, which a new container takes
// without asking the user for one ("" none).
HRESULT SelectProfileAndPolicy(ThreadRecord& record, const std::string& newContainer,
                               const std::string& documentPolicy = {}) {
    ComPtr<ICommon3_1> server;
    if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not create the policy selection server");
        // Noted for the case that the creation fails with the general failure code; any other code
        // is explained by the utility's text.
        record.messageNumber = IDS_CONTROLS_FAILED;
        return hr;
    }
    Variant profile;
    Variant text;
    LONG result = 0;
    HRESULT hr = ServerResult(server->SelectPolicy(1, 0, &profile, &text, &result), result);
    if (FAILED(hr)) {
        if (hr != kCancelled) QVT_LOG_ERROR(kLogTag, "Select profile failed");
        return hr;
    }
    // An empty profile means that the user picked none. DecodeProfile then gets null in its place
    // but is still called, so the control is set up in both cases.
    const bool chosen = profile.vt != VT_EMPTY;
    result = 0;
    hr = ServerResult(server->DecodeProfile(chosen ? &profile : nullptr,
                                            record.signingControl.get(), 0, &text, &result),
                      result);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "DecodeProfile failed");
        return hr;
    }
    // An existing container was made earlier, so neither a policy nor a new file is needed; the
    // profile alone is applied.
    if (newContainer.empty()) return S_OK;
    Variant policy;
    LONG policyGiven = 0;
    // The policy comes from one of three places. The document's own policy wins, even over a
    // chosen profile. Without it, a chosen profile means that no separate policy is passed and
    // policyGiven stays 0. With neither, the user is asked, and may still return none, which also
    // leaves policyGiven at 0.
    if (!documentPolicy.empty()) {
        policy =
            Variant::OwnBstr(com::AllocBstrFromBytes(documentPolicy.data(), documentPolicy.size()));
        policyGiven = 1;
    } else if (!chosen) {
        result = 0;
        hr = ServerResult(server->SelectPolicy(0, 0, &policy, &text, &result), result);
        if (FAILED(hr)) {
            if (hr != kCancelled) QVT_LOG_ERROR(kLogTag, "Select policy failed");
            return hr;
        }
        policyGiven = policy.vt != VT_EMPTY ? 1 : 0;
    }
    com::Bstr container = com::Bstr::FromUtf8(newContainer);
    result = 0;
    hr = ServerResult(server->CreateQVTFile(container.get(), nullptr, nullptr, 0, &policy,
                                            policyGiven, &text, &result),
                      result);
    if (FAILED(hr)) QVT_LOG_ERROR(kLogTag, "CreateQVTFile failed");
    return hr;
}

// The preparation of a further signature on the record's control; the bitmap file the
// control made in *bitmapFile.
HRESULT Prepare(ThreadRecord& record, const WordSignRequest& request,
                const std::string& decodedContainer, std::string* bitmapFile) {
    QVT_LOG_TRACE(kLogTag, "Entered KqOfficePrepareForSigning");
    const com::DispatchDriver& control = record.signingControl;
    if (!request.sectionId.empty()) {
        // The identifier travels as a byte string of its text.
        BSTR id = SysAllocStringByteLen(request.sectionId.data(),
                                        static_cast<UINT>(request.sectionId.size()));
        Variant code;
        const HRESULT set = control.InvokeMethod(dispid::setSectionIdentifier, &code, &id,
                                                 request.sectionDescription);
        SysFreeString(id);
        // A refused identifier is only logged, and the preparation continues.
        if (FAILED(set)) QVT_LOG_ERROR(kLogTag, "setSectionIdentifier failed");
    }
    const std::string description = WordDescription(request);
    std::string container = decodedContainer;
    HRESULT hr = S_OK;
    if (!container.empty()) {
        // The record takes the decoded container before anything can fail. From here on its
        // release deletes the file, and PrepareWordSignOver recognises this by comparing the two
        // names.
        record.containerFile = container;
        hr = SelectProfileAndPolicy(record, std::string());
    } else {
        // The document's first Word signature starts a container of its own: under the policy
        // the document carries, which holds its signing as it holds every other.
        std::string documentPolicy;
        if (hr = office::DocumentPolicy(request.document, &documentPolicy); FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "The document's policy cannot be read: 0x%x",
                          static_cast<unsigned>(hr));
            return hr;
        }
        // The file is made only after the document's policy was read, so a policy that cannot be
        // read leaves no temporary file behind.
        container = NewTemporaryFile();
        if (container.empty()) {
            record.messageNumber = IDS_OUT_OF_MEMORY;
            return kGeneralFailure;
        }
        hr = SelectProfileAndPolicy(record, container, documentPolicy);
    }
    if (SUCCEEDED(hr)) {
        Variant code;
        Variant resultText;
        hr = com::MethodAnswer(control.InvokeMethod(dispid::prepareForSigningOverQVTFile, &code,
                                                    container, request.valueFile, description,
                                                    static_cast<VARIANT*>(&resultText)),
                               code);
    }
    // A new container is handed to the record only once the preparation has succeeded. Until then
    // nobody else knows its name, so a failure has to delete it here.
    if (decodedContainer.empty()) {
        if (SUCCEEDED(hr)) {
            record.containerFile = container;
        } else {
            DeleteFile(container.c_str());
        }
    }
    if (FAILED(hr)) return hr;
    com::Bstr name;
    Variant code;
    hr = com::MethodAnswer(
        control.InvokeMethod(dispid::getSignatureBitmapFileName, &code, name.out()), code);
    // If the name cannot be had, the container already belongs to the record, and the UnInitialize
    // in PrepareWordSignOver removes it.
    if (SUCCEEDED(hr)) *bitmapFile = com::BstrToUtf8(name.get());
    return hr;
}

// A BSTR array of byte strings (the texts' bytes as they are).
SAFEARRAY* ByteStringArray(const std::vector<std::string>& texts) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    if (array == nullptr) return nullptr;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        const std::string& text = texts[static_cast<size_t>(i)];
        BSTR element = SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
        // SafeArrayPutElement stores a copy of the string, so the element is freed on each turn,
        // whether or not the put succeeded. The finished array belongs to the caller.
        const HRESULT put = SafeArrayPutElement(array, &i, element);
        SysFreeString(element);
        if (FAILED(put)) {
            SafeArrayDestroy(array);
            return nullptr;
        }
    }
    return array;
}

// The data file of a document's sections (or of the whole document, with no sections), or
// "" when none was made.
std::string DataFile(const std::string& document, const std::vector<uint32_t>* sections,
                     const std::string& version) {
    SAFEARRAY* array = nullptr;
    if (sections != nullptr) {
        // The numbers travel as VARIANTs whose type is empty and whose value field holds them.
        array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(sections->size()));
        // An empty list of sections still makes an array, with no elements; only a null `sections`
        // leaves the request's array null, which stands for the whole document.
        if (array == nullptr) return {};
        for (LONG i = 0; i < static_cast<LONG>(sections->size()); ++i) {
            VARIANT element{};
            VariantInit(&element);
            // VariantInit has set the type to VT_EMPTY and it stays so: section 3 travels as an
            // empty VARIANT with 3 in lVal, the form NumberOf accepts.
            element.lVal = static_cast<LONG>((*sections)[static_cast<size_t>(i)]);
            if (FAILED(SafeArrayPutElement(array, &i, &element))) {
                SafeArrayDestroy(array);
                return {};
            }
        }
    }
    const KqOfficeDocumentRequest request{array, document.c_str(), version.c_str()};
    // Starts as a value other than 0, so that only a call that reports 0 itself counts as success.
    DWORD status = 3;
    VARIANT result = KqOfficeGetDocumentData(&request, &status);
    std::string file;
    if (status == 0 && result.vt == VT_BSTR) file = com::BstrToUtf8(result.bstrVal);
    VariantClear(&result);
    if (array != nullptr) SafeArrayDestroy(array);
    return file;
}

}  // namespace

// Empty fields leave out their label too. The name, author, company and title each end with a line
// break and a tab, so whatever follows starts on an indented line; the subject and the section
// description add no break of their own.
std::string WordDescription(const WordSignRequest& request) {
    // The document the user signs, never the working copy it is signed through.
    std::string text =
        LoadText(IDS_DESCRIPTION_NAME) + win::WorkingFile::UserFileOf(request.document) + "\r\n\t";
    const std::pair<UINT, const std::string*> fields[] = {
        {IDS_DESCRIPTION_AUTHOR, &request.author},
        {IDS_DESCRIPTION_COMPANY, &request.company},
        {IDS_DESCRIPTION_TITLE, &request.title},
    };
    for (const auto& [label, value] : fields) {
        if (!value->empty()) text += LoadText(label) + *value + "\r\n\t";
    }
    if (!request.subject.empty()) text += LoadText(IDS_DESCRIPTION_SUBJECT) + request.subject;
    if (!request.sectionDescription.empty()) {
        text += LoadText(IDS_DESCRIPTION_SECTIONS) + request.sectionDescription;
    }
    return text;
}

// The first of the two signing steps. On success the record stays with the thread, because
// CompleteWordSignOver needs its prepared control and its container. A failure after the set-up
// releases the record, and a batch signing mode held in it goes as well. An existing record is
// reused, since Initialize creates one only when the thread has none.
VARIANT PrepareWordSignOver(const WordSignRequest& request) {
    if (!Initialize() || ThreadData().GetTlsData() == nullptr) {
        ShowString(IDS_CONTROLS_FAILED);
        return Empty();
    }
    ThreadRecord& record = *ThreadData().GetTlsData();
    std::string decoded;
    if (!request.containerText.empty()) {
        decoded = ContainerTextToFile(request.containerText);
        if (decoded.empty()) {
            QVT_LOG_ERROR(kLogTag, "The container text does not decode");
            ShowString(IDS_CORRUPTED_SIGNATURE);
            UnInitialize();
            return Empty();
        }
    }
    std::string bitmapFile;
    const HRESULT hr = Prepare(record, request, decoded, &bitmapFile);
    if (FAILED(hr)) {
        if (hr == kCancelled) {
            // The user cancelled: nothing to say.
        } else if (hr == kGeneralFailure) {
            // Messages come before UnInitialize further down: this one reads the record's number,
            // and the other branch prefers the record's utility for its text.
            ShowRecordMessage();
        } else {
            ShowErrorText(hr);
            if (hr == kBitmapRefused && !bitmapFile.empty()) DeleteFile(bitmapFile.c_str());
        }
        // A decoded container not yet kept by the record is deleted here.
        if (!decoded.empty() && record.containerFile != decoded) DeleteFile(decoded.c_str());
        UnInitialize();
        return Empty();
    }
    if (bitmapFile.empty()) return Empty();
    // The control's own bitmap goes only once the composed block is made, and only when the
    // block is another file (under "overlap" it is the control's bitmap itself).
    VARIANT block = ZulOfficeGetCompositeBitmap(record.signingControl.get());
    // When the block is not a string, the name stays empty and differs from the control's bitmap,
    // which is then deleted.
    const std::string blockFile = block.vt == VT_BSTR ? com::BstrToUtf8(block.bstrVal) : "";
    if (blockFile != bitmapFile) DeleteFile(bitmapFile.c_str());
    return block;
}

// The second step, which must run on the thread that prepared the signature because records are
// found by thread id. It never creates a record: without one there is nothing prepared to sign.
int CompleteWordSignOver(const std::string& valueFile, const std::string& signatureId,
                         VARIANT* containerText) {
    ThreadRecord* record = ThreadData().GetTlsData();
    if (record == nullptr) {
        ShowString(IDS_CONTROLS_FAILED);
        return 1;
    }
    Variant code;
    Variant resultText;
    HRESULT hr =
        com::MethodAnswer(record->signingControl.InvokeMethod(
                              dispid::signOverAfterPreparationQVTFile, &code, record->containerFile,
                              valueFile, static_cast<VARIANT*>(&resultText), 0, signatureId),
                          code);
    std::optional<std::string> text;
    if (SUCCEEDED(hr)) {
        // The text has to be read before the deletion below, as the signed container exists only
        // in this file.
        text = FileToContainerText(record->containerFile);
        if (!text) {
            QVT_LOG_ERROR(kLogTag, "The signed container could not be read");
            hr = kGeneralFailure;
        }
    }
    if (!record->containerFile.empty()) {
        // A container that cannot be deleted turns even a finished signature into a failure, and
        // no text is returned.
        if (!DeleteFile(record->containerFile.c_str())) {
            record->messageNumber = IDS_DELETE_TEMPORARY_FAILED;
            hr = kGeneralFailure;
        }
        // Forgetting the name keeps the record's release from deleting the file again and leaves a
        // batch record ready for its next document.
        record->containerFile.clear();
    }
    if (FAILED(hr)) {
        if (hr == kGeneralFailure) {
            ShowRecordMessage();
        } else {
            ShowErrorText(hr);
        }
        UnInitialize();
        return 1;
    }
    if (containerText != nullptr) {
        // Whatever the VARIANT held is overwritten without being released, so callers pass one
        // that owns nothing. The new string becomes theirs to free. The text is present here,
        // since a missing one was made a failure above.
        VariantInit(containerText);
        containerText->vt = VT_BSTR;
        containerText->bstrVal = com::AllocBstrFromUtf8(*text);
    }
    // In batch mode the record stays, so that the next signature of the thread finds its controls
    // already created.
    if (!record->batchSigning) UnInitialize();
    return 0;
}

// Failures during the set-up release the thread's record, but once the control has been asked to
// verify, the record stays whatever the outcome. In integrity-only mode it also keeps the
// container, with the control pointing at it, until the thread's UnInitialize.
HRESULT VerifyWordSignatures(const WordVerifyRequest& request, VARIANT* updatedContainerText) {
    std::string container;
    if (!request.containerText.empty()) {
        container = ContainerTextToFile(request.containerText);
        if (container.empty()) {
            ShowString(IDS_VERIFICATION_FAILED);
            return kWordBadContainerText;
        }
    }
    // The decoded container goes on every failure, and after a verification in normal mode.
    win::ScopeExit removeContainer([&] {
        if (!container.empty()) DeleteFile(container.c_str());
    });

    if (!Initialize()) {
        ShowString(IDS_CONTROLS_FAILED);
        return kWordNoRecord;
    }
    ThreadRecord* record = ThreadData().GetTlsData();
    if (record == nullptr) {
        ShowString(IDS_CONTROLS_FAILED);
        UnInitialize();
        return kWordThreadWithoutRecord;
    }
    const com::DispatchDriver& control = record->signingControl;
    {
        ComPtr<ICommon3_1> server;
        if (FAILED(CreateSelectionServer(&server))) {
            ShowString(IDS_CONTROLS_FAILED);
            UnInitialize();
            return kWordNoRecord;
        }
        Variant text;
        LONG result = 0;
        if (FAILED(ServerResult(server->DecodeProfile(nullptr, control.get(), 3, &text, &result),
                                result))) {
            ShowString(IDS_PROFILE_DECODING_FAILED);
            UnInitialize();
            return kWordProfileNotDecoded;
        }
    }
    Variant code;
    // The control may have served earlier calls on this thread, so the identifier and the silent
    // mode are set on every verification and not only when they differ from a default.
    control.InvokeMethod(dispid::setSignatureId, &code, request.signatureId);
    control.InvokeMethod(dispid::setSilentMode, &code, request.silent ? 1 : 0);
    if (request.integrityOnly) {
        // The record deletes the container when it is released.
        record->containerFile = container;
        // Without this the guard would delete the file on return, while the control set up on the
        // next line still refers to it.
        removeContainer.Release();
        control.InvokeMethod(dispid::setQVTFile, &code, container);
    }
    VARIANT ids{};
    VariantInit(&ids);
    // The two VARIANTs only borrow the request's arrays. They must not be cleared, because that
    // would destroy arrays the caller still owns.
    ids.vt = VT_ARRAY;
    ids.parray = request.sectionIds;
    VARIANT files{};
    VariantInit(&files);
    files.vt = VT_ARRAY;
    files.parray = request.dataFiles;
    Variant verified;
    Variant perSection;
    const HRESULT r =
        com::MethodAnswer(control.InvokeMethod(dispid::verifyGivenSectionsQVTFile, &verified, &ids,
                                               &files, request.silent ? 1 : 0, "", container,
                                               static_cast<VARIANT*>(&perSection)),
                          verified);
    HRESULT outcome = r;
    // In normal mode an updated container keeps the control's code as the outcome, so the caller
    // can tell that there is new text to store; only a container that cannot be read back replaces
    // it. In integrity-only mode the code is reduced to failed or S_OK, and no text is returned.
    if (r >= kUpdatedFirst && r <= kUpdatedLast) {
        if (request.integrityOnly) {
            outcome = r == kUpdatedFailed ? kWordVerificationFailed : S_OK;
        } else if (updatedContainerText != nullptr) {
            // Read while the file still exists: the guard deletes the container when the function
            // returns.
            const std::optional<std::string> text = FileToContainerText(container);
            if (!text) {
                outcome = kWordNotEncoded;
            } else {
                updatedContainerText->vt = VT_BSTR;
                updatedContainerText->bstrVal = com::AllocBstrFromUtf8(*text);
            }
        }
    } else if (request.integrityOnly) {
        // Only the data's integrity counts: a signature whose data failed or could not be
        // checked decides; without per-signature results the control's own code stands.
        Variant count;
        // Stays 0 when the count cannot be had. The loop then does nothing and the control's own
        // code remains the outcome.
        LONG signatures = 0;
        if (SUCCEEDED(control.InvokeMethod(dispid::getSignatureCount, &count)) &&
            SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4))) {
            signatures = count.lVal;
        }
        HRESULT integrity = S_OK;
        for (LONG i = 0; i < signatures && integrity == S_OK; ++i) {
            Variant result;
            if (FAILED(control.InvokeMethod(dispid::getSignerVerificationResult, &result,
                                            static_cast<int>(i))) ||
                FAILED(VariantChangeType(&result, &result, 0, VT_I4))) {
                integrity = kWordIntegrityUnknown;
                break;
            }
            // Only the two lowest bits matter here: a result of 6 gives 2 and fails, while 5 gives
            // 1 and passes. The first signature that does not pass ends the loop and decides the
            // outcome.
            switch (result.lVal & 3) {
                case 3:
                    integrity = kWordIntegrityUnknown;
                    break;
                case 2:
                    integrity = kWordVerificationFailed;
                    break;
                default:
                    break;
            }
        }
        if (integrity != S_OK) {
            outcome = integrity;
        } else if (signatures > 0) {
            // With at least one signature and none objecting, this replaces even a failure code of
            // the control, because in this mode such a code may concern something other than the
            // data.
            outcome = S_OK;
        }
    } else if (FAILED(r)) {
        // The specific reason is only shown to the user; the caller gets one common failure code
        // for all of them.
        ShowErrorText(r);
        outcome = kWordVerificationFailed;
    }
    return outcome;
}

// Needs no thread record: the selection server is made for this call, and UtilityText makes its
// own utility when the thread has none. The inner scope releases the server before the container
// file is deleted.
HRESULT ViewWordPolicy(const std::string& containerText) {
    if (containerText.empty()) {
        ShowString(IDS_NO_POLICY);
        return kKqOfficeInvalidInput;
    }
    const std::string container = ContainerTextToFile(containerText);
    if (container.empty()) {
        ShowString(IDS_CORRUPTED_SIGNATURE);
        return kWordBadContainerText;
    }
    HRESULT hr = S_OK;
    {
        ComPtr<ICommon3_1> server;
        if (FAILED(CreateSelectionServer(&server))) {
            hr = kWordNoRecord;
        } else {
            com::Bstr path = com::Bstr::FromUtf8(container);
            Variant text;
            LONG result = 0;
            hr = ServerResult(server->ViewPolicy(path.get(), &text, &result), result);
            if (FAILED(hr)) ShowErrorText(hr);
        }
    }
    DeleteFile(container.c_str());
    return hr;
}

HRESULT BatchVerifyWordDocument(const std::string& document, bool silent) {
    wvWare::TBSExport reader(document.c_str());
    uint32_t count = 0;
    wvWare::wordMacroVarData* variables = nullptr;
    if (!reader.GetMacroVariableData(&count, &variables) || variables == nullptr) {
        return kWordNoVariables;
    }
    // Declared after the reader, so it runs before the reader is destroyed and can still hand the
    // variables back on every return below.
    win::ScopeExit giveBack([&] { reader.FreeMacroVariableData(count, variables); });
    const SignatureRecord record = ReadDocumentVariables(variables, count);

    size_t signedRules = 0;
    for (const std::string& value : record.ruleValues) {
        const size_t bar = value.find('|');
        // A rule counts as signed when something other than another bar follows its first bar:
        // "A|7" counts, while "A", "A|" and "A||7" do not.
        if (bar != std::string::npos && bar + 1 < value.size() && value[bar + 1] != '|') {
            ++signedRules;
        }
    }
    if (signedRules == 0 && !record.wholeDocSigned) return kWordNothingSigned;

    // One entry more than there are signed rules, since the whole document has a place of its own
    // at the front. Two signed rules give three entries, and an entry's identifier and data file
    // share the same index.
    std::vector<std::string> ids(signedRules + 1);
    std::vector<std::string> files(signedRules + 1);
    size_t fill = 0;
    if (record.wholeDocSigned) {
        const std::string file = DataFile(document, nullptr, record.wholeDocVersion);
        if (!file.empty()) files[fill++] = file;
    } else {
        // Without a whole-document signature the first entry stays empty in both arrays, and the
        // rules start at index 1.
        ++fill;
    }
    for (const std::string& value : record.ruleValues) {
        const std::optional<SigningRule> rule = ParseSigningRule(value);
        // The count above and ParseSigningRule judge a value by different tests, so the index is
        // checked as well to keep the writes inside the arrays.
        if (!rule || fill >= ids.size()) continue;
        const std::string file = DataFile(document, &rule->sections, rule->dataVersion);
        if (file.empty()) continue;
        ids[fill] = rule->sectionId;
        files[fill] = file;
        ++fill;
    }
    // Comes after the last DataFile call, as each of those still asks for data of this document.
    KqOfficeDoneGetDocumentData(document.c_str());

    SAFEARRAY* idArray = ByteStringArray(ids);
    SAFEARRAY* fileArray = ByteStringArray(files);
    // Stands only when one of the arrays could not be made; otherwise the verification's own
    // result replaces it.
    HRESULT hr = E_OUTOFMEMORY;
    if (idArray != nullptr && fileArray != nullptr) {
        VARIANT updated{};
        VariantInit(&updated);
        const std::string version = LoadText(IDS_DATA_VERSION);
        hr = KqOfficeVerifyCompoundDocument(0, version.c_str(), record.containerText.c_str(), "",
                                            &idArray, &fileArray, silent ? TRUE : FALSE, FALSE,
                                            &updated);
        // An updated container text is dropped: this check reports a result and does not write to
        // the document.
        VariantClear(&updated);
    }
    // The data files are handed over by name, so they can be shredded only after the verification
    // has returned. This also happens when the arrays could not be made.
    for (const std::string& file : files) {
        if (!file.empty()) KqOfficeShredFile(file.c_str());
    }
    KqOfficeClearState();
    if (idArray != nullptr) SafeArrayDestroy(idArray);
    if (fileArray != nullptr) SafeArrayDestroy(fileArray);
    return hr;
}

}  // namespace qvt::kqoffice
