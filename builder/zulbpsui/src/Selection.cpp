// The Common object's members that show dialogs: SelectPolicy with the selection page, and
// ViewPolicy with the policy viewer.

#include <string>
#include <vector>

#include "Common.h"
#include "Dialogs.h"
#include "ServerTexts.h"
#include "asnkit/asnkit.h"
#include "capi/errors.h"
#include "com/bstr.h"
#include "com/runtime.h"
#include "qvtff/QVTFF.h"
#include "resource.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

// Runs the policy or profile selection and the policy viewer. Selection first looks for a stored
// choice, then, unless the call is silent, loops over a modal page until a readable file passes
// CheckForSignature, the user picks none or cancels, or an error ends it. The accepted file's raw
// bytes, not its path, go back to the caller in the VARIANT. The viewer extracts a policy from a
// container file, decodes it and builds its text; unlike selection, it still shows a policy whose
// signature fails. In both, a Policy object owns the decoded handle.
constexpr const char* kLogTag = kLogTagPsui;
// 16 * 1024 * 1024 is 16,777,216 bytes, the limit passed to ReadRegularFile for stored and freshly
// chosen files alike.
constexpr size_t kMaxPolicyFile = size_t{16} * 1024 * 1024;

// A decoded policy, released when it goes.
class Policy {
public:
    Policy() = default;
    ~Policy() {
        if (handle_ != 0) POLICY_Release(handle_);
    }
    // Copying is deleted because two objects holding one handle would both release it.
    Policy(const Policy&) = delete;
    Policy& operator=(const Policy&) = delete;
    // Call it once per object: the destructor releases only the handle stored last. Callers take 0
    // as success.
    POLICY_RESULT Read(const std::vector<uint8_t>& bytes) {
        return POLICY_ReadPolicy(static_cast<int>(bytes.size()), bytes.data(), &handle_);
    }
    POLICY_HANDLE get() const { return handle_; }

private:
    // 0 means that nothing was decoded, so the destructor has nothing to release.
    POLICY_HANDLE handle_ = 0;
};

// Replaces whatever the VARIANT holds, so it must be initialised beforehand. The type becomes
// VT_BSTR even if the allocation yields null, which is why callers test bstrVal afterwards and
// report PSUI_E_OUTOFMEMORY.
void SetBytes(VARIANT* target, const std::vector<uint8_t>& bytes) {
    VariantClear(target);
    target->vt = VT_BSTR;
    target->bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
}

// The text of the error box for a chosen file whose signature failed.
std::string BadSignatureText(bool profiles, HRESULT check, facades::CUnionWbUtil* wbUtil) {
    const std::string word = texts::Server(profiles ? texts::kProfile : texts::kPolicy);
    std::string text = texts::Server(texts::kSelectedBadSignature);
    // The template names the object twice, hence two passes. With profiles false it becomes
    // "Signature verification of selected Policy failed. Please select some other Policy". Each
    // search restarts at the beginning and finds the next placeholder, since the inserted word
    // contains none.
    for (int i = 0; i < 2; ++i) {
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, word);
    }
    text += texts::Server(texts::kReason);
    // CheckForSignature returns S_OK with its flag at 0 when it finds no signature, so a zero
    // check here means unsigned, not valid.
    if (check == 0) {
        text += texts::Server(texts::kSignatureNotFound);
    } else if (wbUtil != nullptr) {
        LPSTR reason = nullptr;
        if (SUCCEEDED(wbUtil->FormatErrorMessage(static_cast<DWORD>(check), &reason)) &&
            reason != nullptr) {
            text += reason;
        }
        // The message is freed through the facade that produced it, and also when the call failed
        // but still set the pointer.
        if (reason != nullptr) wbUtil->VqWBUtilFree(eByteArr, reason);
    }
    return text;
}

// The multi-line text of the first certificate that the policy's signature carries; empty
// when there is no signature or no certificate in it.
std::string SignerText(POLICY_HANDLE policy) {
    std::vector<uint8_t> certificate = PolicySignerCertificate(policy);
    if (certificate.empty()) return {};
    // The blob only points into the vector, so certificate must stay alive and unchanged until the
    // display call returns.
    AU_BLOB blob{static_cast<uint32_t>(certificate.size()), certificate.data()};
    char* display = nullptr;
    std::string text;
    if (AU_CertDisplayString(&blob, &display) == 0 && display != nullptr) text = display;
    if (display != nullptr) AU_Free(display);
    return text;
}

}  // namespace

// Every silent call returns inside the stored-choice block. Only a call that is not silent reaches
// the page, either because selection is enabled or because the stored choice could not be used.
HRESULT CCommon::SelectPolicyBody(bool profiles, ULONG operation, VARIANT* selected,
                                  VARIANT* bstrResultDesc, LONG* lResult) {
    // This comes before the null test on selected, so the pointer has to be checked here as well.
    if (!CheckNPKI()) {
        if (selected != nullptr) VariantClear(selected);
        return Result(S_OK, bstrResultDesc, lResult);
    }
    if (selected == nullptr) return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
    // Clearing first means that each later return that does not pass through SetBytes leaves the
    // caller an empty VARIANT.
    VariantClear(selected);

    // A stored choice is used only when its file still reads and passes the same signature
    // check as a choice made on the page. A silent call never shows the page: it answers
    // without a selection, with the reason in lResult, when the stored choice cannot be used.
    BOOL disabled = FALSE;
    std::string stored;
    const HRESULT choice = CheckIfDisabled(profiles, disabled, stored);
    const bool silent = session_.silent;
    if (disabled || silent) {
        if (choice == kSelectionEnabled || choice == kDisabledNoChoice) {
            return Result(S_OK, bstrResultDesc, lResult);
        }
        if (choice == kDisabledStoredFile) {
            std::vector<uint8_t> bytes;
            const std::string mapped = win::MapPath(stored);
            if (!mapped.empty() && win::ReadRegularFile(mapped, kMaxPolicyFile, bytes) == 0) {
                Policy policy;
                LONG good = 0;
                // Stays in place when decoding fails, so that case reports a decoding error rather
                // than a missing signature.
                HRESULT check = PSUI_E_DECODING;
                if (policy.Read(bytes) == 0) {
                    check = CheckForSignature(
                        policy.get(), good,
                        profiles ? SignedObject::kProfile : SignedObject::kPolicy);
                }
                // The flag decides, not the HRESULT: an unsigned file also yields S_OK, but with
                // good still 0.
                if (good == 1) {
                    SetBytes(selected, bytes);
                    return selected->bstrVal == nullptr
                               ? Result(PSUI_E_OUTOFMEMORY, bstrResultDesc, lResult)
                               : S_OK;
                }
                QVT_LOG_WARNING(kLogTag, "The stored choice %s fails its signature check: 0x%x",
                                stored.c_str(), static_cast<unsigned>(check));
                if (silent) {
                    // An unsigned file has check 0, which would read as success, so it is reported
                    // as NTE_BAD_SIGNATURE.
                    return Result(check == 0 ? static_cast<HRESULT>(NTE_BAD_SIGNATURE) : check,
                                  bstrResultDesc, lResult);
                }
            } else if (silent) {
                QVT_LOG_WARNING(kLogTag, "The stored choice %s cannot be read", stored.c_str());
                return Result(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), bstrResultDesc, lResult);
            }
        } else if (silent) {
            return Result(choice, bstrResultDesc, lResult);
        }
    }

    Candidates candidates;
    HRESULT hr = EnumerateChoices(wbUtil_.get(), candidates, profiles, operation);
    if (FAILED(hr)) return Result(hr, bstrResultDesc, lResult);
    // With no policies there is nothing to choose and the call succeeds with an empty selection.
    // An empty profile list still opens the page, whose IDPROFILESCHANGED answer leads to a new
    // enumeration.
    if (candidates.Count() == 0 && !profiles) {
        VariantClear(selected);
        if (bstrResultDesc != nullptr) VariantClear(bstrResultDesc);
        if (lResult != nullptr) *lResult = 0;
        return S_OK;
    }
    // Each turn builds a new page from the current candidates. An unreadable file or a failed
    // signature leads back here, so the user can choose again.
    for (;;) {
        CNewPolicyDlg page(candidates.labels, candidates.descriptions,
                           static_cast<int>(candidates.Count()), profiles ? TRUE : FALSE);
        const INT_PTR answer = page.DoModal();
        if (answer == IDOK) {
            const auto index = static_cast<size_t>(page.ChosenIndex());
            // The cast to size_t turns a negative index such as -1 into a huge value, so this one
            // comparison rejects both ends of the range.
            if (index >= candidates.Count()) continue;
            const std::string& path = candidates.paths[index];
            std::vector<uint8_t> bytes;
            const std::string mapped = win::MapPath(path);
            if (mapped.empty() || win::ReadRegularFile(mapped, kMaxPolicyFile, bytes) != 0) {
                QVT_LOG_WARNING(kLogTag, "The chosen file %s cannot be read", path.c_str());
                continue;
            }
            Policy policy;
            LONG good = 0;
            HRESULT check = PSUI_E_DECODING;
            if (policy.Read(bytes) == 0) {
                check = CheckForSignature(
                    policy.get(), good, profiles ? SignedObject::kProfile : SignedObject::kPolicy);
            }
            if (good == 1) {
                SetBytes(selected, bytes);
                if (selected->bstrVal == nullptr)
                    return Result(PSUI_E_OUTOFMEMORY, bstrResultDesc, lResult);
                // Saved only after the signature has passed. The path is stored unmapped, because
                // a later call runs the stored value through MapPath itself.
                if (page.DoNotShowAgain()) SaveLastChoice(path, kChoiceFile, profiles);
                return S_OK;
            }
            MessageBox(nullptr, BadSignatureText(profiles, check, wbUtil_.get()).c_str(),
                       texts::Server(texts::kProductCaption).c_str(), MB_ICONERROR);
            continue;
        }
        if (answer == IDUSENONE) {
            // Remembers the decision to use nothing, with an empty path. The selection is already
            // empty from the clearing above.
            if (page.DoNotShowAgain()) SaveLastChoice({}, kChoiceNone, profiles);
            return S_OK;
        }
        // Cancelling is not a failed call: the HRESULT is S_OK and only lResult tells the caller
        // about it.
        if (answer == IDCANCEL) {
            if (lResult != nullptr) *lResult = PSUI_E_CANCELLED;
            VariantClear(selected);
            return S_OK;
        }
        if (answer == IDPROFILESCHANGED) {
            // Emptied before enumerating again, so that no entry from the earlier list remains
            // beside the new ones.
            candidates = Candidates{};
            hr = EnumerateChoices(wbUtil_.get(), candidates, profiles, operation);
            if (FAILED(hr)) return Result(hr, bstrResultDesc, lResult);
        }
        if (answer < 0) return Result(E_FAIL, bstrResultDesc, lResult);
    }
}

HRESULT CCommon::ViewPolicyBody(const std::string& file) {
    com::ComPtr<IQVTFileMgmt> files;
    HRESULT hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQVTFileMgmt, files.OutVoid());
    if (FAILED(hr)) return hr;
    QVT_HANDLE container = 0;
    hr = files->DecodeQVTObject(QVTOBJ_FILE, file.c_str(), nullptr, 0, &container);
    if (FAILED(hr)) {
        // A failed decode may still have set a container, which has to be released on this path
        // too.
        if (container != 0) files->ReleaseQVTObject(container);
        return PSUI_E_DECODING;
    }
    DWORD type = QVTFILE_POLICY;
    BYTE* data = nullptr;
    DWORD size = 0;
    hr = files->GetQVTObjectValues(container, &type, &data, &size);
    std::vector<uint8_t> bytes;
    // Copied out because the buffer is freed on the next line, while the bytes are needed for
    // decoding afterwards.
    if (SUCCEEDED(hr)) bytes.assign(data, data + size);
    if (data != nullptr) files->QVTFree(data);
    // Released before hr is tested, so success and failure share one cleanup.
    files->ReleaseQVTObject(container);
    if (FAILED(hr)) return PSUI_E_NO_POLICY_IN_FILE;

    Policy policy;
    if (policy.Read(bytes) != 0) return PSUI_E_DECODING;
    LONG good = 0;
    // The result does not stop the viewer; it only decides whether a warning precedes the signer's
    // text.
    const HRESULT check = CheckForSignature(policy.get(), good, SignedObject::kPolicy);
    QVT_LOG_TRACE(kLogTag, "The viewed policy's signature: %d (0x%x)", static_cast<int>(good),
                  static_cast<unsigned>(check));
    uint32_t infoSize = 0;
    // The size query answers that no buffer was big enough, with the size needed.
    if (POLICY_GetPolicyInfo(policy.get(), nullptr, &infoSize) != POLICY_E_BUFFER_TOO_SMALL ||
        infoSize == 0) {
        return PSUI_E_DECODING;
    }
    // Using uint64_t elements gives the structure 8-byte alignment, and the size is rounded up to
    // whole elements: 20 bytes become (20 + 7) / 8 = 3 elements, or 24 bytes.
    std::vector<uint64_t> area((infoSize + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    auto* info = reinterpret_cast<QVT_POLICY_INFO*>(area.data());
    if (POLICY_GetPolicyInfo(policy.get(), info, &infoSize) != 0) return PSUI_E_DECODING;

    const std::string none = texts::Server(texts::kViewerNone);
    std::string document = texts::Server(texts::kViewerDescription);
    document +=
        info->szPolicyDesc != nullptr && *info->szPolicyDesc != '\0' ? info->szPolicyDesc : none;
    document += texts::Server(texts::kViewerDocumentName);
    document += info->szDocName != nullptr && *info->szDocName != '\0' ? info->szDocName : none;
    document += texts::Server(texts::kViewerType);
    if (info->dwBodyKind == POLICY_BODY_TEXT) {
        document += texts::Server(texts::kViewerCertificatePolicy);
        document += texts::Server(texts::kViewerPolicyText);
        if (info->szPolicyText != nullptr) document += info->szPolicyText;
    } else {
        document += texts::Server(texts::kViewerDocumentPolicy);
    }
    // The signer is shown as the administrator only when the signature verifies and its
    // signer is trusted; otherwise the text says why it is not.
    std::string administrator = SignerText(policy.get());
    // An unsigned policy gives S_OK and gets no warning, and without a certificate there is no
    // text to warn about. PSUI_E_UNTRUSTED_SIGNER selects the trust warning; any other failure
    // selects the one saying the signature does not verify.
    if (good == 0 && check != S_OK && !administrator.empty()) {
        administrator.insert(
            0, texts::Server(check == PSUI_E_UNTRUSTED_SIGNER ? texts::kViewerUntrusted
                                                              : texts::kViewerForged));
    }
    // The viewer ends with Done however a person closes it (Done, the close box, Escape). An
    // end it did not choose (a run whose dialogs no answer covers, an application that ends)
    // is not a request to see the policy again: it is shown once.
    CPolicyViewerDlg viewer(document, administrator);
    viewer.DoModal();
    return S_OK;
}

}  // namespace qvt::psui
