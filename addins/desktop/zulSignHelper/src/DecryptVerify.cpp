#include "DecryptVerify.h"

#include "ZulSignHelperApp.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "zulbpsui/Common.h"

namespace qvt::zulsignhelper {

namespace {

// The file's name after its folder, or "" for a name without one.
std::string BareName(const std::string& file) {
    const size_t separator = file.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : file.substr(separator + 1);
}

std::string TextOf(const VARIANT& value) {
    return value.vt == VT_BSTR ? com::BstrToUtf8(value.bstrVal) : std::string();
}

FileOutcome VerifyOfficeDocument(const std::string& document, OfficeKind kind, bool silent,
                                 Runner runner) {
    FileOutcome outcome;
    outcome.original = BareName(document);
    if (runner == Runner::Export) outcome.temporary = document;
    const BOOL isSigned = ZulSignHelperIsDocumentSigned(CString(document), 0);
    if (runner == Runner::Export) {
        if (HRESULT hr = initZulOfficeInstance(); FAILED(hr)) {
            outcome.code = hr;
            return outcome;
        }
    }
    const OfficeAddin& office = Slots().office;
    if (!isSigned) {
        outcome.code = ZULSH_S_NOT_SIGNED;
        return outcome;
    }
    if (office.batchVerifyDocument == nullptr) {
        outcome.code = office.module == nullptr ? ZULSH_E_LOAD_OFFICE : ZULSH_E_OFFICE_FUNCTION;
        return outcome;
    }
    QVT_LOG_TRACE(kLogTag, "Calling KqOfficeBatchVerifyDocument() for %s.", document.c_str());
    const HRESULT status = office.batchVerifyDocument(document.c_str(), silent ? 1 : 0,
                                                      kind == OfficeKind::Excel ? 1 : 0);
    QVT_LOG_TRACE(kLogTag, "After KqOfficeBatchVerifyDocument(), returned 0x%x.",
                  static_cast<unsigned>(status));
    if (runner == Runner::Export && office.clearState != nullptr) office.clearState();
    bool writeBack = false;
    outcome.code = TranslateOfficeStatus(status, &writeBack);
    // The stored responses of the compound form (data version "6.0") are written back; a
    // document with the newer Word signature keeps its responses in its variables, which the
    // add-in's verification updates itself.
    const bool newer =
        office.isNewVerSigPresent != nullptr && office.isNewVerSigPresent(document.c_str()) != 0;
    if (writeBack && !newer && office.saveStoredResponse != nullptr) {
        QVT_LOG_TRACE(kLogTag, "Calling KqOfficeSaveStoredResponse() for %s.", document.c_str());
        office.saveStoredResponse(document.c_str(), "6.0");
    }
    return outcome;
}

FileOutcome VerifyContainer(const std::string& file) {
    FileOutcome outcome;
    com::Bstr name = com::Bstr::FromUtf8(file);
    com::Variant original, temporary, description;
    LONG result = 0;
    QVT_LOG_TRACE(kLogTag, "Calling VerifyDecryptQVTFile() of ZULBPSUI for %s.", file.c_str());
    const HRESULT called = Slots().common->VerifyDecryptQVTFile(name.get(), nullptr, 1, &original,
                                                                &temporary, &description, &result);
    QVT_LOG_TRACE(kLogTag, "After VerifyDecryptQVTFile() of ZULBPSUI, returned 0x%x (0x%x).",
                  static_cast<unsigned>(result), static_cast<unsigned>(called));
    // A call that failed before it wrote its result reports the failure, never a success.
    outcome.code = FAILED(called) && result == 0 ? called : static_cast<HRESULT>(result);
    outcome.original = TextOf(original);
    outcome.temporary = TextOf(temporary);
    // A verdict (not a failure of the call) comes with the verification's reason, if any.
    if (SUCCEEDED(outcome.code)) outcome.reason = TextOf(description);
    return outcome;
}

}  // namespace

HRESULT TranslateOfficeStatus(HRESULT status, bool* writeBack) {
    struct Row {
        HRESULT status;
        HRESULT code;
        bool writeBack;
    };
    static constexpr Row kRows[] = {
        // The signing control's verification results: valid, invalid, unknown, each with the
        // stored validation responses updated (to be written back) and without.
        {0x46801, psui::PSUI_S_VALID_UPDATED, true},
        {0x46802, psui::PSUI_S_INVALID_UPDATED, true},
        {0x46803, psui::PSUI_S_UNKNOWN_UPDATED, true},
        {0x46804, psui::PSUI_S_VALID, false},
        {0x46805, psui::PSUI_S_INVALID, false},
        {0x46806, psui::PSUI_S_UNKNOWN, false},
        {3, ZULSH_S_NOT_SIGNED, false},
        {5, ZULSH_S_NOT_SIGNED, false},
        // A signature stream whose container holds no signature (an encrypted container in
        // its place): the document is not signed.
        {static_cast<HRESULT>(0x80046805), ZULSH_S_NOT_SIGNED, false},
    };
    *writeBack = false;
    for (const Row& row : kRows) {
        if (row.status == status) {
            *writeBack = row.writeBack;
            return row.code;
        }
    }
    return status;
}

FileOutcome DecryptVerifyFile(const std::string& file, bool silent, Runner runner) {
    const OfficeKind kind = ZulSignHelperApp().KindOf(file);
    FileOutcome outcome = kind != OfficeKind::None
                              ? VerifyOfficeDocument(file, kind, silent, runner)
                              : VerifyContainer(file);
    if (runner == Runner::Dialog) {
        QVT_LOG_TRACE(kLogTag, "Returning from DecryptVerifyFile: hr : 0x%x",
                      static_cast<unsigned>(outcome.code));
    }
    return outcome;
}

HRESULT DecryptVerifyFiles(ZulSignHelperNames* files, ZulSignHelperNames* originals,
                           ZulSignHelperNames* temporaries, ZulSignHelperResults* results,
                           bool silent) {
    if (files == nullptr || originals == nullptr || temporaries == nullptr || results == nullptr ||
        results->size() < files->size()) {
        return E_INVALIDARG;
    }
    if (HRESULT hr = initZulbpsuiInstance(); FAILED(hr)) return hr;
    if (silent) Slots().common->SetSilentMode(1);
    for (size_t index = 0; index < files->size(); ++index) {
        const FileOutcome outcome =
            DecryptVerifyFile((*files)[index].str(), silent, Runner::Export);
        (*results)[index] = outcome.code;
        originals->emplace_back(outcome.original);
        temporaries->emplace_back(outcome.temporary);
    }
    return S_OK;
}

}  // namespace qvt::zulsignhelper
