#include "ListFlows.h"

#include <sys/stat.h>

#include <string>

#include "OutputBackup.h"
#include "ZulSignHelperApp.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "log/QvtLog.h"
#include "office/Containers.h"
#include "win/files.h"
#include "win/paths.h"
#include "zedivaz/Zedivaz.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulsignhelper {

namespace {

using com::Variant;

// signQVTFile's type-attach word that puts the signed data into the container.
constexpr int kAttachData = static_cast<int>(0x80000000);
// Policy enforcement's refusal: the file's policy does not allow the operation. It is the
// file's own outcome, never the run's, whichever file it is.
constexpr HRESULT kPolicyRefused = static_cast<HRESULT>(0x8004985d);

const char* OperationName(Operation operation) {
    switch (operation) {
        case Operation::Sign:
            return "Sign";
        case Operation::Encrypt:
            return "Encrypt";
        case Operation::SignAndEncrypt:
            return "SignAndEncrypt";
    }
    return "";
}

bool IsString(const VARIANT& value) { return value.vt == VT_BSTR; }

HRESULT SelectPolicy(bool profiles, Operation operation, VARIANT* selection) {
    const char* kind = profiles ? "Profile" : "Policy";
    QVT_LOG_TRACE(kLogTag, "Calling SelectPolicy() of ZULBPSUI for %s Selection.", kind);
    Variant description;
    LONG result = 0;
    const HRESULT called = Slots().common->SelectPolicy(
        profiles ? 1 : 0, static_cast<ULONG>(operation), selection, &description, &result);
    const HRESULT hr = ServerResult(called, result);
    QVT_LOG_TRACE(kLogTag, "After SelectPolicy() of ZULBPSUI for %s, returned 0x%x.", kind,
                  static_cast<unsigned>(hr));
    return hr;
}

HRESULT DecodeProfile(VARIANT* profile, IDispatch* control, ULONG operation) {
    QVT_LOG_TRACE(kLogTag, "Calling DecodeProfile() of ZULBPSUI with operation %lu.",
                  static_cast<unsigned long>(operation));
    Variant description;
    LONG result = 0;
    const HRESULT hr = ServerResult(
        Slots().common->DecodeProfile(profile, control, operation, &description, &result), result);
    QVT_LOG_TRACE(kLogTag, "After DecodeProfile() of ZULBPSUI, returned 0x%x.",
                  static_cast<unsigned>(hr));
    return hr;
}

HRESULT CreateContainer(const std::string& container, const std::string& dataFile,
                        VARIANT* selection, bool policyChosen) {
    QVT_LOG_TRACE(kLogTag, "Calling CreateQVTFile() of ZULBPSUI for %s.", container.c_str());
    com::Bstr name = com::Bstr::FromUtf8(container);
    com::Bstr data = com::Bstr::FromUtf8(dataFile);
    Variant description;
    LONG result = 0;
    const HRESULT hr =
        ServerResult(Slots().common->CreateQVTFile(name.get(), nullptr, data.get(), 0, selection,
                                                   policyChosen ? 1 : 0, &description, &result),
                     result);
    QVT_LOG_TRACE(kLogTag, "After CreateQVTFile() of ZULBPSUI, returned 0x%x.",
                  static_cast<unsigned>(hr));
    return hr;
}

HRESULT SignContainer(const std::string& container, const std::string& valueFile, LPCSTR text) {
    QVT_LOG_TRACE(kLogTag, "Calling signQVTFile() of ZULBNR for %s.", container.c_str());
    Variant code;
    Variant description;
    const HRESULT hr = com::MethodAnswer(
        Slots().signing->InvokeMethod(zulbnr::dispid::signQVTFile, &code, container, valueFile,
                                      text == nullptr ? "" : text,
                                      static_cast<VARIANT*>(&description), kAttachData),
        code);
    QVT_LOG_TRACE(kLogTag, "After signQVTFile() of ZULBNR, returned 0x%x.",
                  static_cast<unsigned>(hr));
    return hr;
}

HRESULT EncryptContainer(const std::string& container, const char* dataFile) {
    QVT_LOG_TRACE(kLogTag, "Calling encryptQVTFile() of ZULBCONF for %s.", container.c_str());
    Variant code;
    Variant description;
    const HRESULT hr = com::MethodAnswer(
        Slots().encryption->InvokeMethod(zedivaz::dispid::encryptQVTFile, &code, container,
                                         dataFile, static_cast<VARIANT*>(&description)),
        code);
    QVT_LOG_TRACE(kLogTag, "After encryptQVTFile() of ZULBCONF, returned 0x%x.",
                  static_cast<unsigned>(hr));
    if (FAILED(hr) && description.vt == VT_BSTR) {
        LastFailureWords() = {hr, com::BstrToUtf8(description.bstrVal)};
    }
    return hr;
}

void SetSigningSilent() {
    QVT_LOG_TRACE(kLogTag, "Calling setSilentMode() of ZULBNR.");
    Slots().signing->InvokeMethod(zulbnr::dispid::setSilentMode, nullptr, 1);
}

void SetEncryptionSilent() {
    QVT_LOG_TRACE(kLogTag, "Calling SetSilentMode() of ZULBCONF.");
    Slots().encryption->InvokeMethod(zedivaz::dispid::setSilentMode, nullptr);
}

// The state one list flow shares among its files.
struct ListFlow {
    ListFlow(Operation operation, LPCSTR text) : operation(operation), text(text) {}

    Operation operation;
    LPCSTR text;
    Variant selection;  // the chosen profile or policy
    bool policyChosen = false;

    bool Signs() const { return operation != Operation::Encrypt; }
    bool Encrypts() const { return operation != Operation::Sign; }
};

// Signs an Office document in place through the Office add-in: the add-in's answer, or the
// refusal of a newer Word signature, or the add-in's load failure.
HRESULT SignOfficeDocument(ListFlow& flow, const std::string& document, OfficeKind kind) {
    if (ZulSignHelperIsNewVerSigPresent(CString(document)) != 0) {
        QVT_LOG_ERROR(kLogTag, "%s holds a newer Word signature", document.c_str());
        return ZULSH_E_NEW_WORD_SIGNATURE;
    }
    if (HRESULT hr = initZulOfficeInstance(); FAILED(hr)) return hr;
    const OfficeAddin& office = Slots().office;
    if (office.signDocWithPolicyBlob == nullptr) return ZULSH_E_OFFICE_FUNCTION;
    QVT_LOG_TRACE(kLogTag, "Calling KqOfficeSignDocWithPolicyBlob() for %s.", document.c_str());
    const HRESULT hr =
        office.signDocWithPolicyBlob(document.c_str(), Slots().signing->get(), Slots().common.get(),
                                     &flow.selection, flow.text == nullptr ? "" : flow.text,
                                     kind == OfficeKind::Excel ? 1 : 0, flow.policyChosen ? 1 : 0);
    QVT_LOG_TRACE(kLogTag, "After KqOfficeSignDocWithPolicyBlob(), returned 0x%x.",
                  static_cast<unsigned>(hr));
    return hr;
}

// The output's writer lock, taken before the output is read: S_OK, or the failure (another
// writer kept it for the whole wait: the file is left as it is).
HRESULT LockFile(win::WriterLock& lock, const std::string& file) {
    const std::string path = win::MapPath(file);
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
    const DWORD status = lock.Acquire(path);
    if (status == ERROR_SUCCESS) return S_OK;
    QVT_LOG_ERROR(kLogTag, "%s is in use by another writer (error %u)", file.c_str(), status);
    return HRESULT_FROM_WIN32(status);
}

// Whether two names lead to one file (a container signed or encrypted in place).
bool SameFile(const std::string& first, const std::string& second) {
    const std::string a = win::MapPath(first);
    const std::string b = win::MapPath(second);
    struct stat x {};
    struct stat y {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// One file of a list flow. Answers S_OK or the file's result; `endsFlow` is set when the
// failure ends the whole flow (the first file's signing or encryption failure, unless its
// policy refused it), in which case the file's entry keeps what was written before.
//
// The output is made (or, for a container signed in place, copied) under a hidden name beside
// it and renamed over it only once it is complete: until then the old output stays as it was,
// whatever becomes of this process. The output, and an Office document signed on the way, are
// locked for the whole time, so that runs over the same file take turns.
HRESULT RunOneFile(ListFlow& flow, size_t index, const std::string& input,
                   const std::string& output, int32_t& entry, bool& endsFlow) {
    const bool first = index == 0;
    const OfficeKind kind = flow.Signs() ? ZulSignHelperApp().KindOf(input) : OfficeKind::None;
    win::WriterLock outputLock;
    if (HRESULT hr = LockFile(outputLock, output); FAILED(hr)) return hr;
    // Only an Office document that is signed and then encrypted needs its own backup; the
    // sign flow keeps it as the add-in leaves it.
    win::WriterLock documentLock;
    OutputBackup document;
    if (kind != OfficeKind::None) {
        if (flow.Encrypts()) {
            if (HRESULT hr = LockFile(documentLock, input); FAILED(hr)) return hr;
            if (HRESULT hr = document.Copy(input); FAILED(hr)) return hr;
        }
        const HRESULT signedDocument = SignOfficeDocument(flow, input, kind);
        entry = signedDocument;
        if (FAILED(signedDocument)) {
            endsFlow = first && signedDocument != ZULSH_E_NEW_WORD_SIGNATURE &&
                       signedDocument != ZULSH_E_LOAD_OFFICE &&
                       signedDocument != ZULSH_E_OFFICE_FUNCTION;
            return signedDocument;
        }
        SetSigningSilent();
        if (!flow.Encrypts()) {
            document.Discard();
            return S_OK;
        }
    }

    const std::string outputPath = win::MapPath(output);
    if (outputPath.empty()) return HRESULT_FROM_WIN32(GetLastError());
    struct stat outputStat {};
    if (::stat(outputPath.c_str(), &outputStat) == 0 && !S_ISREG(outputStat.st_mode)) {
        // A folder or a device in the output's place: nothing of it is replaced.
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    const bool inPlace = SameFile(input, output);
    win::WorkingFile work;
    if (DWORD status = work.Begin(outputPath, win::WorkingFile::Kind::NewVersion, inPlace);
        status != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not start the new %s: %u", output.c_str(), status);
        return HRESULT_FROM_WIN32(status);
    }
    const std::string& container = work.Path();
    // A container signed in place is its own value file, under its working name.
    const std::string& data = inPlace ? container : input;
    if (!inPlace) {
        // An Office document signed under a policy is encrypted under it, whatever was chosen
        // for the run: its rules decide for whom.
        std::string documentPolicy;
        if (flow.Encrypts() && ZulSignHelperApp().KindOf(input) != OfficeKind::None) {
            if (HRESULT hr = office::DocumentPolicy(input, &documentPolicy); FAILED(hr)) {
                QVT_LOG_ERROR(kLogTag, "The policy of %s cannot be read: 0x%x", input.c_str(),
                              static_cast<unsigned>(hr));
                return hr;
            }
        }
        Variant ownPolicy;
        if (!documentPolicy.empty()) {
            ownPolicy = Variant::OwnBstr(
                com::AllocBstrFromBytes(documentPolicy.data(), documentPolicy.size()));
        }
        const bool own = !documentPolicy.empty();
        if (HRESULT hr = CreateContainer(container, data, own ? &ownPolicy : &flow.selection,
                                         own || flow.policyChosen);
            FAILED(hr)) {
            return hr;  // the working file and the backup go as they leave
        }
    }
    if (flow.Signs() && kind == OfficeKind::None) {
        if (HRESULT hr = SignContainer(container, data, flow.text); FAILED(hr)) {
            endsFlow = first && hr != kPolicyRefused;
            return hr;
        }
    }
    if (flow.Encrypts()) {
        // The data file becomes the datum's value, except for a file the signing put into the
        // container already (an Office document is signed in place, not into it).
        const bool signedInto = flow.Signs() && kind == OfficeKind::None;
        const HRESULT hr = EncryptContainer(container, signedInto ? nullptr : data.c_str());
        if (FAILED(hr)) {
            endsFlow = first && hr != kPolicyRefused;
            if (flow.Signs() && !endsFlow) SetSigningSilent();
            return hr;
        }
    }
    if (DWORD status = work.Commit(); status != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not put the new %s in place: %u", output.c_str(), status);
        return HRESULT_FROM_WIN32(status);
    }
    document.Discard();
    if (flow.Signs()) SetSigningSilent();
    if (flow.Encrypts()) SetEncryptionSilent();
    return S_OK;
}

bool ValidLists(const ZulSignHelperNames* first, const ZulSignHelperNames* second,
                const ZulSignHelperResults* results) {
    return first != nullptr && results != nullptr && results->size() >= first->size() &&
           (second == nullptr || second->size() >= first->size());
}

}  // namespace

HRESULT RunListFlow(Operation operation, BOOL skipPolicy, ZulSignHelperNames* inputs,
                    ZulSignHelperNames* outputs, ZulSignHelperResults* results, LPCSTR text) {
    if (!ValidLists(inputs, outputs, results) || outputs == nullptr) return E_INVALIDARG;
    ListFlow flow(operation, text);
    LastFailureWords() = {};
    QVT_LOG_TRACE(kLogTag, "%s flow over %zu files", OperationName(operation), inputs->size());
    if (HRESULT hr = initZulbpsuiInstance(); FAILED(hr)) return hr;
    if (HRESULT hr = SelectPolicy(true, operation, &flow.selection); FAILED(hr)) return hr;
    const bool profileChosen = IsString(flow.selection);
    if (flow.Signs()) {
        if (HRESULT hr = initZulbnrInstance(); FAILED(hr)) return hr;
    }
    if (flow.Encrypts()) {
        if (HRESULT hr = initZulbconfInstance(); FAILED(hr)) return hr;
    }
    VARIANT* profile = profileChosen ? &flow.selection : nullptr;
    if (flow.Signs()) {
        if (HRESULT hr = DecodeProfile(profile, Slots().signing->get(), 0); FAILED(hr)) return hr;
    }
    if (flow.Encrypts()) {
        if (HRESULT hr = DecodeProfile(profile, Slots().encryption->get(), 1); FAILED(hr)) {
            return hr;
        }
    }
    if (!skipPolicy && !profileChosen) {
        if (HRESULT hr = SelectPolicy(false, operation, &flow.selection); FAILED(hr)) return hr;
        flow.policyChosen = IsString(flow.selection);
    }
    if (flow.Signs()) {
        QVT_LOG_TRACE(kLogTag, "Calling setBatchSigningMode() of ZULBNR.");
        Slots().signing->InvokeMethod(zulbnr::dispid::setBatchSigningMode, nullptr, 1);
    }
    if (flow.Encrypts()) {
        QVT_LOG_TRACE(kLogTag, "Calling SetBatchEncryptionMode() of ZULBCONF.");
        Slots().encryption->InvokeMethod(zedivaz::dispid::setBatchMode, nullptr, 1);
    }
    for (size_t index = 0; index < inputs->size(); ++index) {
        const std::string input = (*inputs)[index].str();
        const std::string output = (*outputs)[index].str();
        int32_t& entry = (*results)[index];
        bool endsFlow = false;
        const HRESULT hr = RunOneFile(flow, index, input, output, entry, endsFlow);
        if (SUCCEEDED(hr)) continue;
        QVT_LOG_ERROR(kLogTag, "%s of %s failed: 0x%x", OperationName(operation), input.c_str(),
                      static_cast<unsigned>(hr));
        if (endsFlow) return hr;
        entry = hr;
    }
    return S_OK;
}

HRESULT OverwriteLastSignatures(ZulSignHelperNames* files, ZulSignHelperResults* results,
                                LPCSTR text) {
    if (!ValidLists(files, nullptr, results)) return E_INVALIDARG;
    if (HRESULT hr = initZulbpsuiInstance(); FAILED(hr)) return hr;
    if (HRESULT hr = initZulbnrInstance(); FAILED(hr)) return hr;
    QVT_LOG_TRACE(kLogTag, "Calling setBatchSigningMode() of ZULBNR.");
    Slots().signing->InvokeMethod(zulbnr::dispid::setBatchSigningMode, nullptr, 1);
    bool profileDecoded = false;
    for (size_t index = 0; index < files->size(); ++index) {
        // The container is changed as a copy beside it, which takes its place once the new
        // last signature is made: the deletion alone never reaches the container.
        const std::string file = (*files)[index].str();
        win::WriterLock lock;
        if (HRESULT hr = LockFile(lock, file); FAILED(hr)) {
            (*results)[index] = hr;
            continue;
        }
        const std::string path = win::MapPath(file);
        win::WorkingFile work;
        if (DWORD status = work.Begin(path, win::WorkingFile::Kind::NewVersion, true);
            status != ERROR_SUCCESS) {
            (*results)[index] = HRESULT_FROM_WIN32(status);
            continue;
        }
        const std::string& container = work.Path();
        QVT_LOG_TRACE(kLogTag, "Calling deleteLastSignatureQVTFile() of ZULBNR for %s.",
                      file.c_str());
        Variant code;
        HRESULT hr =
            com::MethodAnswer(Slots().signing->InvokeMethod(
                                  zulbnr::dispid::deleteLastSignatureQVTFile, &code, container),
                              code);
        QVT_LOG_TRACE(kLogTag, "After deleteLastSignatureQVTFile() of ZULBNR, returned 0x%x.",
                      static_cast<unsigned>(hr));
        if (FAILED(hr)) {
            // Nothing was removed: the file stays as it is.
            (*results)[index] = hr;
            continue;
        }
        if (!profileDecoded) {
            profileDecoded = true;
            Variant selection;
            hr = SelectPolicy(true, Operation::Sign, &selection);
            if (SUCCEEDED(hr)) {
                hr = DecodeProfile(IsString(selection) ? &selection : nullptr,
                                   Slots().signing->get(), 0);
            }
            if (FAILED(hr)) return hr;  // the working copy goes, the file stays
        }
        hr = SignContainer(container, container, text);
        if (SUCCEEDED(hr)) {
            if (DWORD status = work.Commit(); status != ERROR_SUCCESS) {
                hr = HRESULT_FROM_WIN32(status);
            }
        }
        if (FAILED(hr)) {
            if (index == 0) return hr;
            (*results)[index] = hr;
            continue;
        }
        SetSigningSilent();
    }
    return S_OK;
}

}  // namespace qvt::zulsignhelper
