// The Common object's container-file members: creating a container for a data file with a
// policy attached, reading a container's description, and verifying and decrypting a
// container layer by layer through the signing and encryption controls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common.h"
#include "ServerTexts.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "qvtff/QVTFF.h"
#include "qvtff/QVTText.h"
#include "ui/afxwin.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "workbench/IVqWBUtil.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

constexpr const char* kLogTag = kLogTagPsui;
constexpr DWORD kVersion = 2;
// Policy enforcement's code for a policy that carries no signature, which no signing passes.
constexpr HRESULT kPolicyNotSigned = static_cast<HRESULT>(0x80049b5b);

// The signing control's members this server calls.
constexpr DISPID kVerifyQVTFile = 19;
constexpr DISPID kSetSilentMode = 24;
constexpr DISPID kClearState = 121;
// The encryption control's decryption member.
constexpr DISPID kDecryptQVTFile = 2;

// The signing control's verification results.
constexpr HRESULT kSignatureValid = 0x00046804;
constexpr HRESULT kSignatureValidUpdated = 0x00046801;
constexpr HRESULT kSignatureInvalid = 0x00046805;
constexpr HRESULT kSignatureInvalidUpdated = 0x00046802;
constexpr HRESULT kSignatureUnknownUpdated = 0x00046803;
constexpr HRESULT kSignatureUnknown = 0x00046806;
constexpr HRESULT kNoSignatures = static_cast<HRESULT>(0x80046805);
constexpr HRESULT kVerificationFailed = static_cast<HRESULT>(0x80046801);
// The encryption control's answers that end the peeling of layers.
constexpr HRESULT kNotEncrypted = static_cast<HRESULT>(0x8004780D);
constexpr HRESULT kNotAContainer = static_cast<HRESULT>(0x80047816);

// One container object and the handles taken from it, released the innermost first.
class ContainerObject {
public:
    ContainerObject() = default;
    ~ContainerObject() {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
            files_->ReleaseQVTObject(*it);
        }
    }
    ContainerObject(const ContainerObject&) = delete;
    ContainerObject& operator=(const ContainerObject&) = delete;

    HRESULT Create() {
        return CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                                files_.OutVoid());
    }
    IQVTFileMgmt* operator->() const { return files_.get(); }
    QVT_HANDLE Hold(QVT_HANDLE handle) {
        if (handle != 0) handles_.push_back(handle);
        return handle;
    }
    // A value's bytes: S_OK, or the container object's code.
    HRESULT Read(QVT_HANDLE object, DWORD type, std::string& bytes) {
        return ReadTyped(object, &type, bytes);
    }
    // The same, with the type of the value that came back in `type`.
    HRESULT ReadTyped(QVT_HANDLE object, DWORD* type, std::string& bytes) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const HRESULT hr = files_->GetQVTObjectValues(object, type, &data, &size);
        if (FAILED(hr)) return hr;
        bytes.assign(reinterpret_cast<const char*>(data), size);
        files_->QVTFree(data);
        return S_OK;
    }
    // A text in UTF-8, whatever form it was stored in (qvtff/QVTText.h).
    HRESULT ReadText(QVT_HANDLE object, DWORD type, std::string& text) {
        std::string bytes;
        const HRESULT hr = ReadTyped(object, &type, bytes);
        if (SUCCEEDED(hr)) text = qvtff::TextOfStored(type, bytes);
        return hr;
    }
    // Sets a UTF-8 text (`type` a text's ansi type) in the form that holds it.
    HRESULT SetText(QVT_HANDLE object, DWORD type, const std::string& text) {
        qvtff::StoredText stored = qvtff::StoredTextOf(text);
        return files_->SetQVTObjectValues(object, qvtff::StoredTextType(type, stored),
                                          reinterpret_cast<BYTE*>(stored.bytes.data()),
                                          static_cast<DWORD>(stored.bytes.size()));
    }

private:
    com::ComPtr<IQVTFileMgmt> files_;
    std::vector<QVT_HANDLE> handles_;
};

// A stored text up to its first zero: some writers keep the terminating zero, and a name
// read further would be a different name to every later step (a path is cut at the zero).
std::string TextOf(std::string bytes) {
    bytes.resize(std::min(bytes.find('\0'), bytes.size()));
    return bytes;
}

// The name part of a data file's path. Windows paths end their folders with a backslash,
// Linux paths with a slash; a bare name (a file of the current folder) is its own name part.
std::string NamePart(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::vector<uint8_t> BytesOf(const VARIANT* value) {
    if (value == nullptr || value->vt != VT_BSTR || value->bstrVal == nullptr) return {};
    const std::string bytes = com::BstrBytes(value->bstrVal);
    return {bytes.begin(), bytes.end()};
}

// The policy a profile attaches, empty when it has none or does not decode.
std::vector<uint8_t> AttachedPolicyOf(const std::vector<uint8_t>& profile) {
    POLICY_HANDLE handle = 0;
    std::vector<uint8_t> policy;
    if (POLICY_ReadPolicy(static_cast<int>(profile.size()), profile.data(), &handle) != 0) {
        return policy;
    }
    GetAttachedPolicy(handle, policy);
    POLICY_Release(handle);
    return policy;
}

// Whether a policy may go into a container: its signature must cover it (a policy changed
// after signing, or never signed, stops every signing under it). A signer the user does not
// trust is judged when the container is verified, as for any policy. S_OK, NTE_BAD_SIGNATURE,
// kPolicyNotSigned, or PSUI_E_NO_POLICY_IN_FILE for bytes that are no policy.
HRESULT CheckPolicyToAttach(const std::vector<uint8_t>& policy) {
    POLICY_HANDLE handle = 0;
    if (POLICY_ReadPolicy(static_cast<int>(policy.size()), policy.data(), &handle) != 0) {
        return PSUI_E_NO_POLICY_IN_FILE;
    }
    LONG signedAndTrusted = 0;
    const HRESULT check = CheckForSignature(handle, signedAndTrusted, SignedObject::kPolicy);
    POLICY_Release(handle);
    if (signedAndTrusted == 1 || check == PSUI_E_UNTRUSTED_SIGNER) return S_OK;
    return check == S_OK ? kPolicyNotSigned : check;
}

// A fresh "Zul" file of the temporary folder; empty when none can be made.
std::string NewTemporaryFile() {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (GetTempPath(sizeof folder, folder) == 0) return {};
    if (GetTempFileName(folder, "Zul", 0, name) == 0) return {};
    return name;
}

// The working files of the data handed to callers (HandOver), each holding its folder's lock
// while it is held here, so that the sweep of no other process takes the file while the
// caller has it. A handed file is the caller's to move into place or to shred: once it is gone
// from its name, the next handing lets its working file go; whatever is still there when the
// module goes is removed with it.
class HandedFiles {
public:
    void Keep(std::unique_ptr<win::WorkingFile> file) {
        const std::lock_guard lock(mutex_);
        std::erase_if(files_, [](const std::unique_ptr<win::WorkingFile>& held) {
            struct stat status {};
            return ::lstat(held->Path().c_str(), &status) != 0 && errno == ENOENT;
        });
        files_.push_back(std::move(file));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<win::WorkingFile>> files_;
};

HandedFiles& Handed() {
    static HandedFiles handed;
    return handed;
}

// Removes plaintext the caller is not given: through the certificate utility's shredder
// when it can be reached, else by deleting it.
void Shred(const std::string& file) {
    com::ComPtr<IVqWBUtil> util;
    if (SUCCEEDED(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   util.OutVoid())) ||
        SUCCEEDED(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   util.OutVoid()))) {
        if (SUCCEEDED(util->ShredFile(file.c_str()))) return;
    }
    DeleteFile(file.c_str());
}

// Copies the file over the target through a replacement, a buffer at a time; into a working
// file (a plaintext file beside the container) without flushing it, as ExtractDatumToFile.
DWORD CopyInto(const std::string& source, const std::string& target) {
    win::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return win::Win32ErrorFromErrno(errno);
    win::FileReplacement out;
    DWORD error =
        out.Begin(target, 0600,
                  win::WorkingFile::UserFileOf(target) != target ? win::Durability::Scratch
                                                                 : win::Durability::Durable);
    std::vector<char> buffer(1 << 16);
    while (error == ERROR_SUCCESS) {
        const ssize_t got = read(in.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return win::Win32ErrorFromErrno(errno);
        if (got == 0) return out.Commit();
        error = out.Write(buffer.data(), static_cast<size_t>(got));
    }
    return error;
}

LONG CallLong(const com::DispatchDriver& control, DISPID id, HRESULT* called, auto&&... args) {
    com::Variant result;
    *called = control.InvokeMethod(id, &result, std::forward<decltype(args)>(args)...);
    if (FAILED(*called)) return *called;
    return result.vt == VT_I4 ? result.lVal : 0;
}

// The outcome flags that the rounds of VerifyDecryptQVTFileWithNR gather.
struct Findings {
    bool verified = false, unknown = false, failed = false, updated = false;
    bool decrypted = false, decryptionFailed = false;
    HRESULT decryptionCode = S_OK;

    HRESULT Outcome() const {
        // Rows: failed, unknown, verified, none; columns: no decryption, decrypted, failed.
        static constexpr HRESULT kTable[3][3][2] = {
            {{PSUI_S_INVALID, PSUI_S_INVALID_UPDATED},
             {PSUI_S_DECRYPTED_INVALID, PSUI_E_DECRYPTED_INVALID_UPDATED},
             {PSUI_E_INVALID_NOT_DECRYPTED, PSUI_E_INVALID_NOT_DECRYPTED_UPDATED}},
            {{PSUI_S_UNKNOWN, PSUI_S_UNKNOWN_UPDATED},
             {PSUI_S_DECRYPTED_UNKNOWN, PSUI_S_DECRYPTED_UNKNOWN_UPDATED},
             {PSUI_E_UNKNOWN_NOT_DECRYPTED, PSUI_E_UNKNOWN_NOT_DECRYPTED_UPDATED}},
            {{PSUI_S_VALID, PSUI_S_VALID_UPDATED},
             {S_OK, PSUI_E_DECRYPTED_VALID_UPDATED},
             {PSUI_E_VALID_NOT_DECRYPTED, PSUI_E_VALID_NOT_DECRYPTED_UPDATED}},
        };
        const int column = decryptionFailed ? 2 : decrypted ? 1 : 0;
        const int row = failed ? 0 : unknown ? 1 : verified ? 2 : 3;
        if (row == 3) {
            constexpr HRESULT kNone[] = {PSUI_S_NOT_SIGNED_OR_ENCRYPTED, PSUI_S_DECRYPTED, 0};
            return column == 2 ? decryptionCode : kNone[column];
        }
        return kTable[row][column][updated ? 1 : 0];
    }
};

// How the signing control's verification answers change the findings of the rounds, and
// whether the user is asked to go on. An answer not listed is a failure that also updated
// the container.
enum class Verdict { kNone, kValid, kUnknown, kFailed };

struct VerdictRule {
    HRESULT answer;
    Verdict verdict;
    bool updated;
    bool ask;
};

constexpr VerdictRule kVerdicts[] = {
    {kSignatureValid, Verdict::kValid, false, false},
    {kSignatureValidUpdated, Verdict::kValid, true, false},
    {QVT_E_VALUE_NOT_SET, Verdict::kNone, false, false},
    {kNoSignatures, Verdict::kNone, false, false},
    {kVerificationFailed, Verdict::kFailed, false, false},
    {kSignatureUnknownUpdated, Verdict::kUnknown, true, false},
    {kSignatureUnknown, Verdict::kUnknown, false, false},
    {kSignatureInvalid, Verdict::kFailed, false, true},
};
constexpr VerdictRule kOtherVerdict{S_OK, Verdict::kFailed, true, true};

const VerdictRule& RuleFor(HRESULT answer) {
    for (const VerdictRule& rule : kVerdicts) {
        if (rule.answer == answer) return rule;
    }
    return kOtherVerdict;
}

void Take(const VerdictRule& rule, Findings& findings) {
    switch (rule.verdict) {
        case Verdict::kNone:
            break;
        case Verdict::kValid:
            findings.verified = true;
            break;
        case Verdict::kUnknown:
            findings.unknown = true;
            findings.verified = false;
            break;
        case Verdict::kFailed:
            findings.failed = true;
            findings.verified = findings.unknown = false;
            break;
    }
    if (rule.updated) findings.updated = true;
}

// The layers peeled off a container: the current file (the container, then each decrypted
// layer's plaintext), every plaintext file made on the way (the last one is the current file
// once a layer was opened), and what the rounds found.
//
// The plaintext files are working files beside the container: the plaintext is written
// nowhere else, and a run killed midway leaves them to the sweep of the next writer in that
// folder. Only where no file can be made beside the container (a folder the user may not write
// to) are they files of the private temporary folder.
struct Layers {
    explicit Layers(const std::string& file) : container(file), current(file) {}

    // A new plaintext file, among those made; empty when none can be made.
    std::string NewFile() {
        std::string file;
        auto work = std::make_unique<win::WorkingFile>();
        const std::string beside = win::MapPath(container);
        if (!beside.empty() &&
            work->Begin(beside, win::WorkingFile::Kind::NewVersion) == ERROR_SUCCESS) {
            file = work->Path();
            working.push_back(std::move(work));
        } else {
            file = NewTemporaryFile();
        }
        if (!file.empty()) made.push_back(file);
        return file;
    }
    // Removes one of the plaintext files made.
    void Discard(const std::string& file) {
        Shred(file);
        std::erase(made, file);
        std::erase_if(working, [&](const auto& work) { return work->Path() == file; });
    }
    // Removes the plaintext files made, all but `keep`, which is handed to the caller.
    void ShredAll(const std::string& keep) {
        for (const std::string& file : made) {
            if (file != keep) Shred(file);
        }
        made.clear();
        for (std::unique_ptr<win::WorkingFile>& work : working) {
            if (work->Path() == keep) Handed().Keep(std::move(work));
        }
        working.clear();  // the others' files are gone already
    }

    const std::string container;
    // The data file of a detached container (beside it, under the name it records): what its
    // signatures are verified against and what is handed out as its data.
    std::string valueFile;
    std::string current;
    std::vector<std::string> made;
    std::vector<std::unique_ptr<win::WorkingFile>> working;  // those of `made` that are
    Findings findings;
    bool aborted = false;
    // Why the first signature that is not valid is not: its verification's description.
    std::string reason;
    // A verification that could not run at all (a component missing): the call's answer.
    HRESULT error = S_OK;
};

// A verification's result description, or "" when it gave none.
std::string DescriptionOf(const com::Variant& description) {
    return description.vt == VT_BSTR && description.bstrVal != nullptr
               ? com::BstrToUtf8(description.bstrVal)
               : std::string();
}

// Whether the user goes on with a container whose verification answered `verified`: asked
// with the reason on a line of its own when there is one (the words of a failure code, or the
// verification's own description of an invalid signature: the first invalid signer's
// reason); silent, never.
bool UserGoesOn(HRESULT verified, const std::string& description, bool silent,
                facades::CUnionWbUtil* util) {
    if (silent) return false;
    std::string text = texts::Server(texts::kVerifyFailedAsk);
    if (verified != kSignatureInvalid && verified != kSignatureInvalidUpdated && util != nullptr) {
        LPSTR reason = nullptr;
        if (SUCCEEDED(util->FormatErrorMessage(static_cast<DWORD>(verified), &reason)) &&
            reason != nullptr) {
            text += "\r\n";
            text += reason;
        }
        if (reason != nullptr) util->VqWBUtilFree(eByteArr, reason);
    } else if (!description.empty()) {
        text += "\r\n" + description;
    }
    return MessageBox(nullptr, text.c_str(), texts::Server(texts::kVerifyFailedCaption).c_str(),
                      MB_YESNO | MB_ICONHAND) == IDYES;
}

// Verifies the current layer through the signing control and takes its answer into the
// findings. False when the rounds stop there (a failure the user did not go on with).
bool VerifyLayer(const com::DispatchDriver& signing, Layers& layers, bool silent,
                 facades::CUnionWbUtil* util) {
    HRESULT called = S_OK;
    com::Variant description;
    // No text, and no value file but a detached container's own: empty texts, which the
    // signing control takes as "none" (a null text it refuses).
    const std::string valueFile =
        layers.current == layers.container ? layers.valueFile : std::string();
    const HRESULT verified = CallLong(signing, kVerifyQVTFile, &called, layers.current.c_str(),
                                      valueFile.c_str(), "", &description);
    CallLong(signing, kClearState, &called);
    QVT_LOG_TRACE(kLogTag, "verifyQVTFile: 0x%x", static_cast<unsigned>(verified));
    if (IsComponentUnavailable(verified)) {
        // Nothing was judged: no verdict, no question, the failure is the answer.
        layers.error = verified;
        return false;
    }
    const VerdictRule& rule = RuleFor(verified);
    Take(rule, layers.findings);
    if ((rule.verdict == Verdict::kFailed || rule.verdict == Verdict::kUnknown) &&
        layers.reason.empty()) {
        layers.reason = DescriptionOf(description);
    }
    return !rule.ask || UserGoesOn(verified, DescriptionOf(description), silent, util);
}

// The data file a detached container names, in the container's folder: its path, or "" when
// no regular file of that name is there. Only the name's last part counts, so that a
// recorded path never leads out of the folder.
std::string DataFileBeside(const std::string& container, const std::string& recorded) {
    const std::string name = NamePart(recorded);
    if (name.empty() || name == "." || name == "..") return {};
    const size_t cut = container.find_last_of("\\/");
    std::string path =
        (cut == std::string::npos ? std::string() : container.substr(0, cut + 1)) + name;
    struct stat status {};
    const std::string mapped = win::MapPath(path);
    if (mapped.empty() || ::stat(mapped.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    return path;
}

enum class LayerStep {
    kOpened,  // a layer was decrypted: its plaintext is the current file
    kLast,    // the current file is no encrypted container, or its decryption failed
    kNoRoom,  // no file for the plaintext could be made
};

// Decrypts the current layer through the encryption control into a new plaintext file.
LayerStep DecryptLayer(const com::DispatchDriver& encryption, Layers& layers) {
    const std::string output = layers.NewFile();
    if (output.empty()) return LayerStep::kNoRoom;
    HRESULT called = S_OK;
    com::Variant description;
    const HRESULT opened = CallLong(encryption, kDecryptQVTFile, &called, layers.current.c_str(),
                                    output.c_str(), &description);
    if (SUCCEEDED(opened)) {
        layers.findings.decrypted = true;
        layers.current = output;
        return LayerStep::kOpened;
    }
    layers.Discard(output);
    if (opened != kNotEncrypted && opened != kNotAContainer) {
        layers.findings.decrypted = layers.findings.decryptionFailed = true;
        layers.findings.decryptionCode = opened;
        layers.aborted = true;
    }
    return LayerStep::kLast;
}

// Takes the data out of the innermost layer into a plaintext file of its own (a decrypted
// layer already is one): the container's data is written into that file at once; a file
// whose data cannot be taken out is copied there whole, as it is. The file handed to the
// caller (empty when none is), with `result` changed by a failure.
std::string HandOver(Layers& layers, bool save, HRESULT* result) {
    if (layers.findings.decryptionFailed) return {};
    bool extractedAlready = false;
    if (layers.current == layers.container) {
        const std::string copy = layers.NewFile();
        if (copy.empty()) {
            *result = PSUI_E_OUTOFMEMORY;
            return {};
        }
        // A detached container's data is its data file.
        extractedAlready =
            !layers.valueFile.empty() || SUCCEEDED(ExtractDatumToFile(layers.container, copy));
        const std::string source = layers.valueFile.empty() ? layers.container : layers.valueFile;
        const DWORD written = extractedAlready && layers.valueFile.empty()
                                  ? static_cast<DWORD>(ERROR_SUCCESS)
                                  : CopyInto(win::MapPath(source), copy);
        layers.current = copy;
        if (written != ERROR_SUCCESS) {
            *result = HRESULT_FROM_WIN32(written);
            return {};
        }
    }
    if (layers.aborted) return {};
    if (!extractedAlready) {
        const HRESULT extracted = ExtractDatumToFile(layers.current);
        if (FAILED(extracted) && *result != PSUI_S_NOT_SIGNED_OR_ENCRYPTED) {
            *result = extracted;
            return {};
        }
    }
    return save ? layers.current : std::string();
}

}  // namespace

STDMETHODIMP CCommon::GetQVTFileDesc(BSTR lpQVTFileName, VARIANT* pDescription,
                                     VARIANT* pDataFileName, VARIANT* bstrResultDesc,
                                     LONG* lResult) {
    return win::Guard(win::HResultGuard(LogGuardFailure<kLogTagPsui>), [&]() -> HRESULT {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        QVT_LOG_TRACE(kLogTag, "GetQVTFileDesc");
        if (pDescription == nullptr || pDataFileName == nullptr) {
            return Result(PSUI_E_INVALIDARG, bstrResultDesc, lResult);
        }
        ContainerObject files;
        if (FAILED(files.Create())) return Result(PSUI_E_NOT_REGISTERED, bstrResultDesc, lResult);
        const std::string name = lpQVTFileName == nullptr ? "" : com::BstrToUtf8(lpQVTFileName);
        QVT_HANDLE file = 0;
        const HRESULT decoded =
            files->DecodeQVTObject(QVTOBJ_FILE, name.c_str(), nullptr, 0, &file);
        files.Hold(file);
        if (FAILED(decoded)) return Result(PSUI_E_DECODING, bstrResultDesc, lResult);
        std::string value;
        VariantClear(pDataFileName);
        if (SUCCEEDED(files.ReadText(file, QVTFILE_FILENAME, value))) {
            pDataFileName->vt = VT_BSTR;
            pDataFileName->bstrVal = com::AllocBstrFromUtf8(TextOf(value));
        }
        VariantClear(pDescription);
        HRESULT hr = files.ReadText(file, QVTFILE_DESCRIPTION, value);
        if (SUCCEEDED(hr)) {
            pDescription->vt = VT_BSTR;
            pDescription->bstrVal = com::AllocBstrFromUtf8(TextOf(value));
        } else if (hr == QVT_E_VALUE_NOT_SET) {
            hr = S_OK;
        }
        return Result(hr, bstrResultDesc, lResult);
    });
}

HRESULT CCommon::CreateQVTFileBody(const std::string& target, const std::string& description,
                                   const std::string& dataFile, LONG bAttachData,
                                   const VARIANT* selected, LONG bPolicy) {
    // The data is a file that is there, embedded or named only: a container without it would
    // hold nothing, or name data that is not there.
    if (!dataFile.empty()) {
        const std::string mapped = win::MapPath(dataFile);
        struct stat status {};
        if (mapped.empty() || ::stat(mapped.c_str(), &status) != 0) {
            QVT_LOG_ERROR(kLogTag, "The data file %s is not there", dataFile.c_str());
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        if (!S_ISREG(status.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    ContainerObject files;
    if (FAILED(files.Create())) return PSUI_E_INVALIDARG;
    QVT_HANDLE file = 0;
    HRESULT hr = files->CreateQVTObject(QVTOBJ_FILE, kVersion, &file);
    files.Hold(file);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CreateQVTObject failed: 0x%x", static_cast<unsigned>(hr));
        return PSUI_E_CREATE_FILE;
    }
    const std::string name = NamePart(dataFile);
    if (!name.empty()) hr = files.SetText(file, QVTFILE_FILENAME_ANSI, name);
    if (SUCCEEDED(hr) && !description.empty()) {
        hr = files.SetText(file, QVTFILE_DESCRIPTION_ANSI, description);
    }

    std::vector<uint8_t> policy = session_.defaultProfilePolicy;
    if (!policy.empty()) {
        QVT_LOG_TRACE(kLogTag,
                      "Default profile contained a policy. \r\n This policy will be "
                      "attached if no other policy is present.");
    }
    const std::vector<uint8_t> chosen = BytesOf(selected);
    if (!chosen.empty()) {
        if (bPolicy != 0) {
            policy = chosen;
        } else if (std::vector<uint8_t> attached = AttachedPolicyOf(chosen); !attached.empty()) {
            policy = std::move(attached);
        }
    }
    if (!policy.empty()) {
        if (const HRESULT attachable = CheckPolicyToAttach(policy); FAILED(attachable)) {
            QVT_LOG_ERROR(kLogTag, "The policy cannot be attached: 0x%x",
                          static_cast<unsigned>(attachable));
            return attachable;
        }
    }
    if (SUCCEEDED(hr) && !policy.empty()) {
        hr = files->SetQVTObjectValues(file, QVTFILE_POLICY, policy.data(),
                                       static_cast<DWORD>(policy.size()));
    }

    QVT_HANDLE data = 0, datum = 0;
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATA, kVersion, &data);
    files.Hold(data);
    if (SUCCEEDED(hr)) hr = files->CreateQVTObject(QVTOBJ_DATUM, kVersion, &datum);
    files.Hold(datum);
    if (SUCCEEDED(hr) && !dataFile.empty() && bAttachData == 1) {
        std::string path = dataFile;
        hr = files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES_FILE,
                                       reinterpret_cast<BYTE*>(path.data()),
                                       static_cast<DWORD>(path.size() + 1));
    }
    if (SUCCEEDED(hr)) hr = files->AddBeforeQVTObject(data, QVTDATA_DATUM, 0, &datum, 1);
    if (SUCCEEDED(hr)) {
        hr = files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                       sizeof data);
    }
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CreateQVTDatum failed. :%ld", static_cast<long>(hr));
        return PSUI_E_CREATE_FILE;
    }

    // The container replaces the target whole: a failure leaves an earlier file as it was.
    BYTE* encoded = nullptr;
    DWORD size = 0;
    hr = files->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "EncodeQVTObject failed: 0x%x", static_cast<unsigned>(hr));
        return PSUI_E_CREATE_FILE;
    }
    const std::string mapped = win::MapPath(target);
    const DWORD written =
        mapped.empty()
            ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
            : win::ReplaceFile(mapped, std::string_view(reinterpret_cast<char*>(encoded), size),
                               win::DocumentFileMode());
    files->QVTFree(encoded);
    if (written != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The container %s cannot be written: %u", target.c_str(),
                      static_cast<unsigned>(written));
        return PSUI_E_CREATE_FILE;
    }
    return S_OK;
}

HRESULT CCommon::VerifyDecryptBody(const std::string& container, LONG bSaveData,
                                   IDispatch* signingControl, VARIANT* lpOriginalFileName,
                                   VARIANT* lpTempFileName, std::string* reason) {
    com::DispatchDriver signing(signingControl, false);
    com::DispatchDriver encryption;
    if (const HRESULT made = encryption.CreateDispatch("ZEDIVAZ.zedivazCtrl.1"); FAILED(made)) {
        QVT_LOG_ERROR(kLogTag, "The encryption control cannot be created: 0x%x",
                      static_cast<unsigned>(made));
    }
    std::string originalName;
    {
        com::Variant description;
        com::Variant original;
        com::Bstr name = com::Bstr::FromUtf8(container);
        GetQVTFileDesc(name.get(), &description, &original, nullptr, nullptr);
        if (original.vt == VT_BSTR) originalName = com::BstrToUtf8(original.bstrVal);
        if (lpOriginalFileName != nullptr) {
            VariantClear(lpOriginalFileName);
            *lpOriginalFileName = original.Detach();
        }
    }
    const bool silent = session_.silent;
    HRESULT called = S_OK;
    if (silent && signing.get() != nullptr) CallLong(signing, kSetSilentMode, &called, 1);
    if (lpTempFileName != nullptr) VariantClear(lpTempFileName);

    Layers layers(container);
    // A detached container is verified against the data file beside it that it names; without
    // that file nothing can be verified.
    if (!HoldsItsData(container)) {
        layers.valueFile = DataFileBeside(container, originalName);
        if (layers.valueFile.empty()) {
            QVT_LOG_ERROR(kLogTag, "The data file %s of the detached container %s is not beside it",
                          originalName.c_str(), container.c_str());
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
    }
    for (;;) {
        if (silent && signing.get() != nullptr) CallLong(signing, kSetSilentMode, &called, 1);
        com::Variant none;
        // The default profile's validation settings go into the signing control, when there
        // is one to take them.
        const HRESULT applied =
            signing.get() == nullptr
                ? S_OK
                : psui::DecodeProfile(session_, &none, signing.get(), kProfileValidationToo);
        if (applied == PSUI_E_CANCELLED) {
            layers.ShredAll({});
            return PSUI_E_CANCELLED;
        }
        if (FAILED(applied)) {
            // Nothing was verified or opened: the failure is the answer, never "not signed",
            // and no data is handed out.
            QVT_LOG_ERROR(kLogTag, "The default profile's validation settings: 0x%x",
                          static_cast<unsigned>(applied));
            layers.ShredAll({});
            return applied;
        }
        const bool goesOn =
            signing.get() == nullptr || VerifyLayer(signing, layers, silent, wbUtil_.get());
        if (reason != nullptr) *reason = layers.reason;
        if (!goesOn) {
            if (FAILED(layers.error)) {
                layers.ShredAll({});
                return layers.error;
            }
            layers.aborted = true;
            break;
        }
        if (encryption.get() == nullptr) break;
        psui::DecodeProfile(session_, &none, encryption.get(), kProfileNothing);
        const LayerStep opened = DecryptLayer(encryption, layers);
        if (opened == LayerStep::kNoRoom) {
            layers.ShredAll({});
            return PSUI_E_OUTOFMEMORY;
        }
        if (opened == LayerStep::kLast) break;
    }

    HRESULT result = layers.findings.Outcome();
    const std::string handed = HandOver(layers, bSaveData != 0, &result);
    if (!handed.empty() && lpTempFileName != nullptr) {
        lpTempFileName->vt = VT_BSTR;
        lpTempFileName->bstrVal = com::AllocBstrFromUtf8(handed);
    }
    layers.ShredAll(handed);
    return result;
}

}  // namespace qvt::psui
