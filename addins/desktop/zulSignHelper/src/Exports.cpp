// The exports of zulSignHelper. Every export runs inside the boundary guard; the list flows
// are in ListFlows.cpp.
#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "DecVerResultDlg.h"
#include "DecryptVerify.h"
#include "ListFlows.h"
#include "ZulSignHelperApp.h"
#include "ZulSignHelperPropertyPage.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "mapi/mapi.h"
#include "ui/user.h"
#include "win/find.h"
#include "win/guard.h"
#include "win/module.h"
#include "win/paths.h"
#include "zulsignhelper/ZulSignHelper.h"

using namespace qvt::zulsignhelper;

namespace {

// Exports that answer an HRESULT can report a guarded failure through their result. The guards
// below serve the exports whose answers have no room for an error code.
constexpr qvt::win::GuardCodes<HRESULT> kHResultGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>);
// A failure caught here is answered as FALSE, so a caller of ZulSignHelperIsDocumentSigned can't
// tell it from an unsigned document; only the log shows the difference.
constexpr qvt::win::GuardCodes<BOOL> kBoolGuard{FALSE, FALSE, LogGuardFailure<kLogTag>};
constexpr qvt::win::GuardCodes<int> kIntGuard{0, 0, LogGuardFailure<kLogTag>};
// Zero stands for failure here, because CreatePages and DestroyPages answer 1 whenever they run to
// their end.
constexpr qvt::win::GuardCodes<BYTE> kByteGuard{0, 0, LogGuardFailure<kLogTag>};
constexpr DWORD_PTR kSettingsHelpTopic = 2101;

// Whether a name is an existing file, not a folder.
bool IsExistingFile(const CString& file) {
    // Only the attributes of the match are wanted, so the search handle is closed before they are
    // looked at. A name that cannot be found counts as no file.
    WIN32_FIND_DATA found{};
    HANDLE search = FindFirstFile(file, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The simple-MAPI results and the add-in's codes for them; any other result is answered
// as it is.
struct MapiResult {
    ULONG mapi;
    HRESULT code;
};
// Simple MAPI reports its errors as small positive numbers, which FAILED() would take for success,
// so each listed error gets a code with the failure bit set. The casts are needed because these
// literals exceed the largest positive HRESULT and brace initialization rejects the narrowing.
constexpr MapiResult kMapiResults[] = {
    {SUCCESS_SUCCESS, S_OK},
    {MAPI_USER_ABORT, static_cast<HRESULT>(0x80044814)},
    {MAPI_E_FAILURE, static_cast<HRESULT>(0x8004480C)},
    {MAPI_E_LOGON_FAILURE, static_cast<HRESULT>(0x8004480F)},
    {MAPI_E_INSUFFICIENT_MEMORY, static_cast<HRESULT>(0x8004480D)},
    {MAPI_E_TOO_MANY_FILES, static_cast<HRESULT>(0x80044811)},
    {MAPI_E_TOO_MANY_RECIPIENTS, static_cast<HRESULT>(0x80044812)},
    {MAPI_E_ATTACHMENT_NOT_FOUND, static_cast<HRESULT>(0x80044809)},
    {MAPI_E_ATTACHMENT_OPEN_FAILURE, static_cast<HRESULT>(0x8004480A)},
    {MAPI_E_UNKNOWN_RECIPIENT, static_cast<HRESULT>(0x80044813)},
    {MAPI_E_BAD_RECIPTYPE, static_cast<HRESULT>(0x8004480B)},
    {MAPI_E_TEXT_TOO_LARGE, static_cast<HRESULT>(0x80044810)},
    {MAPI_E_AMBIGUOUS_RECIPIENT, static_cast<HRESULT>(0x80044808)},
    {MAPI_E_INVALID_RECIPS, static_cast<HRESULT>(0x8004480E)},
};

// The first matching row decides. A user who cancels gives MAPI_USER_ABORT, which is 1, and the
// answer becomes 0x80044814.
HRESULT FromMapi(ULONG result) {
    for (const MapiResult& known : kMapiResults) {
        if (known.mapi == result) return known.code;
    }
    return static_cast<HRESULT>(result);
}

// A library handle of the call's own, freed when the call ends.
struct LibraryDeleter {
    // unique_ptr does not call its deleter for a null handle, so a failed LoadLibrary() needs no
    // special case.
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// The common body of the three signing and encrypting exports. The HRESULT speaks for the run as a
// whole: RunListFlow() can answer S_OK while single files have failed, so callers must also read
// each entry of results.
HRESULT SignList(const char* name, Operation operation, BOOL skipPolicy, ZulSignHelperNames* inputs,
                 ZulSignHelperNames* outputs, ZulSignHelperResults* results, LPCSTR text) {
    return qvt::win::Guard(kHResultGuard, [&] {
        // Only a flow that signs can reach SignOfficeDocument(), which loads the Office add-in, so
        // a plain encryption asks for the cleanup of the objects alone.
        ExportCall call(
            name, operation == Operation::Encrypt ? Cleanup::Objects : Cleanup::ObjectsAndOffice);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        return call.Leave(RunListFlow(operation, skipPolicy, inputs, outputs, results, text));
    });
}

// The instance handle must be stored before InitInstance() runs, and a FALSE answer from there
// makes the loading of the DLL fail. Thread notifications change nothing and answer TRUE.
BOOL ZulSignHelperMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ZulSignHelperApp().m_hInstance = instance;
        return ZulSignHelperApp().InitInstance();
    }
    // The application object is touched only while it is still alive, and the add-in is released
    // before ExitInstance() ends the application.
    if (reason == DLL_PROCESS_DETACH && ZulSignHelperAppAlive()) {
        FreeOfficeAddin();
        ZulSignHelperApp().ExitInstance();
    }
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(ZulSignHelperMain)

QVT_ORDINAL_TABLE({1, "CreatePages"}, {2, "DestroyPages"}, {3, "HelpDisplay"},
                  {4, "ZulSignHelperIsDocumentSigned"}, {5, "ZulSignHelperShredFile"},
                  {6, "ZulSignHelperFormatErrorMessage"}, {7, "ZulSignHelperGetQVTFileDescription"},
                  {8, "ZulSignHelperSignFiles"}, {9, "ZulSignHelperEncryptFiles"},
                  {10, "ZulSignHelperSignAndEncryptFiles"}, {11, "ZulSignHelperDecryptVerifyFiles"},
                  {12, "ZulSignHelperDecVerResultDialog"},
                  {13, "ZulSignHelperOverwriteLastSignature"}, {14, "ZulSignHelperViewPolicy"},
                  {15, "ZulSignHelperMailFiles"}, {16, "ZulSignHelperIsNewVerSigPresent"});

BYTE CreatePages(qvt::settings::PageList* pages) {
    return qvt::win::Guard(kByteGuard, [&]() -> BYTE {
        // Switches MFC to this module's state, so that the page's dialog resources are looked up
        // in this DLL and not in the host program.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        ExportCall call("CreatePages", Cleanup::None);
        if (pages != nullptr) {
            auto page = std::make_unique<CZulSignHelperPropertyPage>();
            // Enables the Help button of the property sheet while this page is active.
            page->m_psp.dwFlags |= PSP_HASHELP;
            // The list holds raw pointers, so ownership leaves the unique_ptr here. The page then
            // lives until DestroyPages() is called with the same list.
            pages->push_back(page.release());
        }
        return 1;
    });
}

BYTE DestroyPages(qvt::settings::PageList* pages) {
    return qvt::win::Guard(kByteGuard, [&]() -> BYTE {
        ExportCall call("DestroyPages", Cleanup::None);
        // The pages are ours; the host keeps the list's entries.
        if (pages != nullptr) {
            // Each pass takes one page into a unique_ptr that deletes it at once. The entries keep
            // their old pointers, so the host must not use them afterwards or pass the same list
            // in again.
            for (CPropertyPage* page : *pages) std::unique_ptr<CPropertyPage> destroyed(page);
        }
        return 1;
    });
}

// There is no result to carry a failure: without an install folder nothing opens, and a guarded
// failure is only logged.
void HelpDisplay() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        ExportCall call("HelpDisplay", Cleanup::None);
        const std::string folder = InstallDirectory();
        if (folder.empty()) return;
        // The part after ">" names the help window to use, in HTML Help's own syntax. A folder
        // C:\App gives C:\App\qvt.chm>$global_show.
        const std::string help = folder + "\\qvt.chm>$global_show";
        HtmlHelp(nullptr, help.c_str(), HH_HELP_CONTEXT, kSettingsHelpTopic);
    });
}

// FALSE has several meanings here: the document is unsigned, the file does not exist, or the
// add-in or its function could not be reached. A caller that must tell them apart has to load the
// add-in itself, as ZulSignHelperViewPolicy does.
BOOL ZulSignHelperIsDocumentSigned(const CString& file, int32_t /*reserved*/) {
    return qvt::win::Guard(kBoolGuard, [&]() -> BOOL {
        // The add-in it loads stays for the list flow that follows.
        ExportCall call("ZulSignHelperIsDocumentSigned", Cleanup::None);
        if (!IsExistingFile(file)) return FALSE;
        if (HRESULT hr = initZulOfficeInstance(); FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "The Office add-in could not be loaded: 0x%x",
                          static_cast<unsigned>(hr));
            // A failed initialization can still leave the module loaded. This call needs just one
            // function, which it looks up itself, so it gives up only when there is no module at
            // all.
            if (Slots().office.module == nullptr) return FALSE;
        }
        // Taking the pointer type from the declaration keeps the call in step with the add-in's
        // header; a hand-written type could drift from it unnoticed.
        auto* isSigned = reinterpret_cast<decltype(&KqOfficeIsDocumentSigned)>(
            GetProcAddress(Slots().office.module, "KqOfficeIsDocumentSigned"));
        if (isSigned == nullptr) {
            QVT_LOG_ERROR(kLogTag, "KqOfficeIsDocumentSigned is missing: 0x%x",
                          static_cast<unsigned>(ZULSH_E_OFFICE_FUNCTION));
            return FALSE;
        }
        const BOOL answer = isSigned(file);
        call.Leave(answer);
        return answer;
    });
}

HRESULT ZulSignHelperShredFile(const CString& file) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperShredFile", Cleanup::Objects);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        // Slots().wbUtil may be used only after this call has succeeded.
        if (HRESULT hr = initVqWBUtilInstance(); FAILED(hr)) return call.Leave(hr);
        QVT_LOG_TRACE(kLogTag, "Calling ShredFile() of VQWBUTIL for %s.", file.GetString());
        return call.Leave(Slots().wbUtil->ShredFile(file));
    });
}

// Answers S_OK even when VQWBUTIL has no message for the code; text then keeps what the caller had
// in it, apart from any words added below. The call fails when the export cannot start or the
// control cannot be created.
HRESULT ZulSignHelperFormatErrorMessage(HRESULT code, CString& text) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperFormatErrorMessage", Cleanup::Objects);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        const HRESULT created = initVqWBUtilInstance();
        if (FAILED(created)) {
            // Gives the caller something to show even though the object that formats messages is
            // missing.
            text = "Failed in CoCreateInstance() of VQWBUTIL";
            return call.Leave(created);
        }
        LPSTR message = nullptr;
        if (SUCCEEDED(Slots().wbUtil->FormatErrorMessage(static_cast<DWORD>(code), &message)) &&
            message != nullptr) {
            text = message;
            // The control allocated the message, so it must also free it, and only after text has
            // taken its copy.
            Slots().wbUtil->VqWBUtilFree(eByteArr, message);
        }
        // The control's own words for this failure follow on a line of their own.
        if (const FailureWords& last = LastFailureWords();
            last.code == code && !last.words.empty()) {
            // A failed EncryptContainer() leaves its code and words behind, and RunListFlow()
            // clears them when it starts. Comparing the codes keeps the words of one failure from
            // being added to the message of another.
            text += "\n";
            text += last.words.c_str();
        }
        return call.Leave(S_OK);
    });
}

// Both output strings stay untouched when the call fails, and each one also stays untouched when
// the server returns no string for it.
HRESULT ZulSignHelperGetQVTFileDescription(const CString& file, CString& description,
                                           CString& dataFile) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperGetQVTFileDescription", Cleanup::Objects);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        if (HRESULT hr = initZulbpsuiInstance(); FAILED(hr)) return call.Leave(hr);
        qvt::com::Bstr name = qvt::com::Bstr::FromUtf8(file.str());
        qvt::com::Variant describedAs, dataName, resultText;
        LONG result = 0;
        const HRESULT called = Slots().common->GetQVTFileDesc(name.get(), &describedAs, &dataName,
                                                              &resultText, &result);
        // The server reports in two places, the COM call's own HRESULT and the result argument.
        // Both must be considered before the output values are used.
        const HRESULT hr = ServerResult(called, result);
        if (SUCCEEDED(hr)) {
            // bstrVal is one member of a union, so reading it under another type would treat
            // unrelated bits as a string pointer.
            if (describedAs.vt == VT_BSTR) {
                description = qvt::com::BstrToUtf8(describedAs.bstrVal);
            }
            if (dataName.vt == VT_BSTR) dataFile = qvt::com::BstrToUtf8(dataName.bstrVal);
        }
        return call.Leave(hr);
    });
}

// A true skipPolicy leaves out only the policy selection. The profile selection still comes first,
// and a chosen profile makes the policy question unnecessary anyway.
HRESULT ZulSignHelperSignFiles(BOOL skipPolicy, ZulSignHelperNames* inputs,
                               ZulSignHelperNames* outputs, ZulSignHelperResults* results,
                               LPCSTR text) {
    return SignList("ZulSignHelperSignFiles", Operation::Sign, skipPolicy, inputs, outputs, results,
                    text);
}

HRESULT ZulSignHelperEncryptFiles(BOOL skipPolicy, ZulSignHelperNames* inputs,
                                  ZulSignHelperNames* outputs, ZulSignHelperResults* results,
                                  void* /*reserved*/) {
    // No text is passed because the flow reads it only where it signs.
    return SignList("ZulSignHelperEncryptFiles", Operation::Encrypt, skipPolicy, inputs, outputs,
                    results, nullptr);
}

HRESULT ZulSignHelperSignAndEncryptFiles(BOOL skipPolicy, ZulSignHelperNames* inputs,
                                         ZulSignHelperNames* outputs, ZulSignHelperResults* results,
                                         LPCSTR text) {
    return SignList("ZulSignHelperSignAndEncryptFiles", Operation::SignAndEncrypt, skipPolicy,
                    inputs, outputs, results, text);
}

HRESULT ZulSignHelperDecryptVerifyFiles(ZulSignHelperNames* files, ZulSignHelperNames* originals,
                                        ZulSignHelperNames* temporaries,
                                        ZulSignHelperResults* results, BOOL silent) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperDecryptVerifyFiles", Cleanup::ObjectsAndOffice);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        // Any non-zero BOOL counts as silent, not just TRUE.
        return call.Leave(
            DecryptVerifyFiles(files, originals, temporaries, results, silent != FALSE));
    });
}

HRESULT ZulSignHelperDecVerResultDialog(ZulSignHelperNames* files, ZulSignHelperNames* originals,
                                        ZulSignHelperNames* temporaries,
                                        ZulSignHelperResults* results, CString caption) {
    return qvt::win::Guard(kHResultGuard, [&] {
        // The dialog's template is in this DLL, so MFC must look for resources here while the
        // dialog is created and shown.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        ExportCall call("ZulSignHelperDecVerResultDialog", Cleanup::ObjectsAndOffice);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        // results needs an entry for every file, because the failure branch below writes
        // files->size() of them. A longer list is accepted.
        if (files == nullptr || originals == nullptr || temporaries == nullptr ||
            results == nullptr || results->size() < files->size()) {
            return call.Leave(E_INVALIDARG);
        }
        // One file runs with the dialogs of the server, the controls and the add-in; several
        // run silently.
        const bool multiple = files->size() != 1;
        // Only a list of exactly one file gives multiple as false; an empty list is handled like
        // several files.
        CDecVerResultDlg dialog(files, originals, temporaries, results, caption, multiple);
        HRESULT hr = initZulbpsuiInstance();
        // This must follow the creation of the server object and come before the dialog opens, so
        // that the setting is in force when files are processed.
        if (SUCCEEDED(hr) && multiple) Slots().common->SetSilentMode(1);
        // The add-in is tried only when the server is ready, so hr holds the first failure and the
        // message below describes that one.
        if (SUCCEEDED(hr)) hr = initZulOfficeInstance();
        if (SUCCEEDED(hr)) {
            dialog.DoModal();
            // A save asked for that could not be written is the command's failure.
            return call.Leave(dialog.SaveFailure());
        } else {
            CString text;
            // The result can be ignored here: if VQWBUTIL cannot be created, text still receives a
            // fixed sentence.
            ZulSignHelperFormatErrorMessage(hr, text);
            MessageBox(nullptr, text, caption, MB_ICONERROR);
            // No file was verified: each one's result is the failure, never a success.
            std::fill_n(results->begin(), files->size(), hr);
        }
        // The export answers S_OK because the user has seen the failure and the entries carry it.
        // With three files and a failed add-in, the first three entries hold that code and further
        // ones are left alone.
        return call.Leave(S_OK);
    });
}

HRESULT ZulSignHelperOverwriteLastSignature(ZulSignHelperNames* files,
                                            ZulSignHelperResults* results, LPCSTR text) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperOverwriteLastSignature", Cleanup::Objects);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        // The code returned covers a failed setup, a failed profile selection, or a failure to
        // sign or store the first file. Other failures, including a first file that is locked, are
        // found only in results.
        return call.Leave(OverwriteLastSignatures(files, results, text));
    });
}

HRESULT ZulSignHelperViewPolicy(const CString& file) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperViewPolicy", Cleanup::ObjectsAndOffice);
        if (HRESULT hr = call.Start(); FAILED(hr)) return hr;
        if (!IsContainerFile(file.str())) {
            // An Office document: its policy is shown by the Office add-in.
            const BOOL isSigned = ZulSignHelperIsDocumentSigned(file, 0);
            // Asked before isSigned is looked at, so a document with a newer signature gets its
            // own code even if the add-in calls it unsigned.
            if (ZulSignHelperIsNewVerSigPresent(file) != 0) {
                return call.Leave(ZULSH_E_NEW_WORD_SIGNATURE_POLICY);
            }
            // ZulSignHelperIsDocumentSigned() turns a load failure into FALSE. Without this second
            // check, a missing add-in would be reported as an unsigned document.
            if (HRESULT hr = initZulOfficeInstance(); FAILED(hr)) return call.Leave(hr);
            if (!isSigned) return call.Leave(ZULSH_S_NOT_SIGNED);
            QVT_LOG_TRACE(kLogTag, "Calling KqOfficePolicyView() for %s.", file.GetString());
            // The add-in shows its own message when it cannot show the policy.
            const HRESULT shown = Slots().office.policyView(file, "6.0", nullptr);
            QVT_LOG_TRACE(kLogTag, "After KqOfficePolicyView(), returned 0x%x.",
                          static_cast<unsigned>(shown));
            return call.Leave(S_OK);
        }
        if (HRESULT hr = initZulbpsuiInstance(); FAILED(hr)) return call.Leave(hr);
        qvt::com::Bstr name = qvt::com::Bstr::FromUtf8(file.str());
        qvt::com::Variant resultText;
        LONG result = 0;
        const HRESULT called = Slots().common->ViewPolicy(name.get(), &resultText, &result);
        return call.Leave(ServerResult(called, result));
    });
}

HRESULT ZulSignHelperMailFiles(ZulSignHelperNames* files) {
    return qvt::win::Guard(kHResultGuard, [&] {
        ExportCall call("ZulSignHelperMailFiles", Cleanup::None);
        if (files == nullptr) return call.Leave(E_INVALIDARG);
        // The library must stay loaded until MAPISendMail() has returned. It is declared first, so
        // it is released after the names and the message are gone.
        const Library mapi(LoadLibrary("MAPI32.DLL"));
        auto* send =
            mapi != nullptr
                ? reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(mapi.get(), "MAPISendMail"))
                : nullptr;
        if (send == nullptr) {
            QVT_LOG_ERROR(kLogTag, "Simple MAPI is not available: %lu",
                          static_cast<unsigned long>(GetLastError()));
            return call.Leave(ZULSH_E_NO_MAPI);
        }
        // The message's copies of the names, alive until the call returns.
        std::vector<std::string> names;
        // All names are stored before the next loop takes pointers to them. Adding a name after
        // that could move the strings and leave the attachments with dangling pointers.
        names.reserve(files->size());
        for (const CString& file : *files) names.push_back(file.str());
        std::vector<MapiFileDesc> attachments(names.size());
        for (size_t index = 0; index < names.size(); ++index) {
            // In simple MAPI this value, -1 as unsigned, means that the attachment has no position
            // within the message text.
            attachments[index].nPosition = 0xFFFFFFFF;
            attachments[index].lpszPathName = names[index].data();
            attachments[index].lpszFileName = names[index].data();
        }
        // Subject, text and recipients stay empty for the user to fill in. An empty file list also
        // gets this far and opens a message without attachments.
        MapiMessage message{};
        message.nFileCount = static_cast<ULONG>(attachments.size());
        message.lpFiles = attachments.empty() ? nullptr : attachments.data();
        QVT_LOG_TRACE(kLogTag, "Calling MAPISendMail() with %zu files.", names.size());
        // MAPI_DIALOG lets the user complete the message before it goes out, and MAPI_LOGON_UI
        // allows a logon prompt, as no session is passed in.
        const ULONG sent = send(0, 0, &message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
        QVT_LOG_TRACE(kLogTag, "After MAPISendMail(), returned %lu.",
                      static_cast<unsigned long>(sent));
        return call.Leave(FromMapi(sent));
    });
}

// Zero means that no newer signature was found, but also that the file, the add-in or its function
// was missing. Callers test for a value other than 0.
int ZulSignHelperIsNewVerSigPresent(const CString& file) {
    return qvt::win::Guard(kIntGuard, [&]() -> int {
        ExportCall call("ZulSignHelperIsNewVerSigPresent", Cleanup::None);
        if (!IsExistingFile(file)) return 0;
        const std::string path = qvt::win::InstalledFile(InstallDirectory(), "KqOffice.dll");
        // This handle is separate from the one in Slots().office. Windows counts the loads of a
        // module, so freeing this one does not unload an add-in that is still held there.
        const Library office(LoadLibrary(path.c_str()));
        if (office == nullptr) {
            QVT_LOG_ERROR(kLogTag, "LoadLibrary(%s) failed: 0x%x", path.c_str(),
                          static_cast<unsigned>(ZULSH_E_LOAD_OFFICE));
            return 0;
        }
        auto* present = reinterpret_cast<decltype(&KqOfficeIsNewVerSigPresent)>(
            GetProcAddress(office.get(), "KqOfficeIsNewVerSigPresent"));
        if (present == nullptr) {
            QVT_LOG_ERROR(kLogTag, "KqOfficeIsNewVerSigPresent is missing: 0x%x",
                          static_cast<unsigned>(ZULSH_E_OFFICE_FUNCTION));
            return 0;
        }
        const int answer = present(file);
        call.Leave(answer);
        return answer;
    });
}
