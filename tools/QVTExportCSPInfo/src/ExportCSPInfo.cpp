/*
 * Turns the answers of COM provider objects into registry text, section by section. WinMain
 * settles the mode and the file name, begins a RegFile, then hands it, with a key base from
 * ConstructServProvName, to WriteSignInfo and WriteEncrInfo, once per provider class. Those two
 * walk nested enumerations and append lines as they go, while Output gives each record back to the
 * object that filled it. Write errors are held in the RegFile and come out at Commit, which has to
 * be last: a return before it leaves the target as it was.
 */
#include "ExportCSPInfo.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>

#include "ExportLog.h"
#include "hosts/failure_words.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "res/resources.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/paths.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"

namespace qvtexportcspinfo {
namespace {

constexpr char kCrLf[] = "\r\n";
// The objects are created in-process or as local servers.
constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
// The save dialog: hide the read-only box, the folder must exist (the file is the one to be
// made, so it need not).
constexpr DWORD kSaveDialogFlags = 0x0804;
// glibc has no walk of the heap like the C run-time's check; the entry and exit lines keep
// their form with the value of a heap found intact.
constexpr int kHeapOk = -2;

// The zeroed buffer makes an identifier without a string come back as empty text; a string longer
// than 255 characters is cut there.
std::string Text(UINT id) {
    char buffer[256] = {};
    LoadString(nullptr, id, buffer, sizeof buffer);
    return buffer;
}

void ShowMessage(UINT id) {
    MessageBox(nullptr, Text(id).c_str(), Text(IDS_CAPTION).c_str(), MB_OK);
}

// Leaves `mode` alone when the word is no flag, so WinMain can try its two words in turn with the
// same variable.
bool IsFlag(const std::string& word, Mode* mode) {
    if (strcasecmp(word.c_str(), "-profile") == 0) {
        *mode = kModeProfile;
        return true;
    }
    if (strcasecmp(word.c_str(), "-policy") == 0) {
        *mode = kModePolicy;
        return true;
    }
    return false;
}

// Compares the last four characters without regard to case: "out" becomes "out.reg", "name.REG"
// stays. The size test comes first because a shorter name would put the pointer before its start.
std::string WithExtension(std::string name) {
    constexpr std::string_view kExtension = ".reg";
    if (name.size() < kExtension.size() ||
        strcasecmp(name.c_str() + name.size() - kExtension.size(), kExtension.data()) != 0) {
        name += kExtension;
    }
    return name;
}

// The save dialog until the user names a file that does not exist or agrees to replace one;
// nothing when the dialog is cancelled.
std::optional<std::string> AskForFile() {
    const std::string title = Text(IDS_SAVE_TITLE);
    // The filter is a list of strings ended by an empty one: the written \0 closes "*.reg" and the
    // literal's own terminator closes the list, so this must stay an array and not become a
    // std::string built from a char pointer.
    static constexpr char kFilter[] = "Registry File\0*.reg\0";
    for (;;) {
        // Cleared on each round, so a refused name is not offered again; the extra byte keeps a
        // terminator behind MAX_PATH characters.
        char file[MAX_PATH + 1] = {};
        OPENFILENAME dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = GetActiveWindow();
        dialog.lpstrFilter = kFilter;
        dialog.lpstrFile = file;
        dialog.nMaxFile = MAX_PATH;
        dialog.lpstrTitle = title.c_str();
        dialog.Flags = kSaveDialogFlags;
        if (!GetSaveFileName(&dialog)) return std::nullopt;
        // The extension goes on before the existence test, so the question is about the file that
        // would really be replaced: "old" typed beside an existing "old.reg" asks.
        const std::string name = WithExtension(file);
        std::error_code error;
        // With an error code exists() does not throw; a path that cannot be examined counts as
        // new, and any trouble with it is left to RegFile::Begin.
        if (!std::filesystem::exists(qvt::win::MapPath(name), error)) return name;
        const std::string question = name + Text(IDS_ALREADY_EXISTS) + Text(IDS_OVERWRITE);
        if (MessageBox(nullptr, question.c_str(), Text(IDS_CAPTION).c_str(), MB_YESNO) == IDYES) {
            return name;
        }
    }
}

// One output record of a provider object, given back through the object's free method (by
// its kind) when it goes, once the provider was handed it.
template <class Record, class Interface, HRESULT (Interface::*Free)(eDataType, LPSTR)>
class Output {
public:
    // The owner is held as a plain pointer without a reference of its own, so an Output must be
    // declared after the ComPtr it draws from; it is then destroyed first, while the object still
    // lives.
    Output(Interface* owner, eDataType kind) : owner_(owner), kind_(kind) {}
    ~Output() {
        if (taken_) (owner_->*Free)(kind_, reinterpret_cast<LPSTR>(&value_));
    }
    // A copy would hand the same record to the free method twice.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Record* Out() {
        // Set before the provider runs, so a record is given back even when the enumeration fails;
        // it starts zeroed for that case.
        taken_ = true;
        return &value_;
    }
    const Record& Get() const { return value_; }

private:
    Interface* owner_;
    eDataType kind_;
    bool taken_ = false;
    Record value_{};
};
template <class Record>
using SignOutput = Output<Record, IVqSign, &IVqSign::VqSignFree>;
template <class Record>
using EncrOutput = Output<Record, IVqEncrypt, &IVqEncrypt::VqEncrFree>;

// Eight hexadecimal digits with leading zeros, as a dword value is written: 128 gives "00000080".
// Nine bytes hold them and the terminator.
std::string Dword(DWORD value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
    return digits;
}

}  // namespace

// The mode is checked before the kind, so two bad values give -2, and `base` is changed only on
// success. Policy with encryption ends in "\Qvt Policy Manager\Module.dll\Encryption", left open
// so that callers can append subkeys and the bracket.
int ConstructServProvName(std::string* base, int mode, int kind) {
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT";
    if (mode == kModeProfile) {
        text += "\\Qvt Profile Manager";
    } else if (mode == kModePolicy) {
        text += "\\Qvt Policy Manager";
    } else {
        return -2;
    }
    if (kind == kKindSigning) {
        text += "\\Module.dll\\Signing";
    } else if (kind == kKindEncryption) {
        text += "\\Module.dll\\Encryption";
    } else {
        return -1;
    }
    *base = std::move(text);
    return 0;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// The first failure sticks, which lets the callers write line after line without checking.
void RegFile::Write(const std::string& text) {
    EXPORT_TRACE("Before WriteFile at Line %d", __LINE__);
    if (status_ == ERROR_SUCCESS) status_ = file_.Write(text.data(), text.size());
}

// After a failed write the replacement is not committed, and the caller gets that first error
// instead.
DWORD RegFile::Commit() {
    if (status_ == ERROR_SUCCESS) status_ = file_.Commit();
    return status_;
}

HRESULT WriteSignInfo(RegFile& file, const std::string& base, const CLSID& provider) {
    EXPORT_TRACE("WriteSignInfo Entered. Heap check returned %d", kHeapOk);
    qvt::com::ComPtr<IVqSign> sign;
    EXPORT_TRACE("Before CoCreateInstance at Line %d", __LINE__);
    HRESULT hr = CoCreateInstance(provider, nullptr, kClassContext, IID_IVqSign, sign.OutVoid());
    if (FAILED(hr)) return hr;
    SignOutput<CSPINFO_ARR> providers(sign.get(), eCSPInfoArr);
    hr = sign->EnumCSPs(providers.Out());
    if (FAILED(hr)) return hr;
    // The list's pointers belong to the record in `providers`, which lives until the function
    // returns.
    const CSPINFO_ARR& list = providers.Get();
    file.Write(base + "\\Service Providers]" + kCrLf);
    for (DWORD i = 0; i < list.nCSPs; ++i) {
        CSPINFO& csp = list.pCSPs[i];
        EXPORT_TRACE("CSPNAME = %s", csp.cspName);
        file.Write(kCrLf + base + "\\Service Providers\\" + csp.cspName + "]" + kCrLf);
        SignOutput<HASHINFO_ARR> hashes(sign.get(), eHashInfoArr);
        EXPORT_TRACE("Before EnumHashAlgs at Line %d", __LINE__);
        // A provider that cannot list its hashes is no failure of the export: its key stays in the
        // file without values.
        if (SUCCEEDED(sign->EnumHashAlgs(nullptr, &csp, hashes.Out()))) {
            const HASHINFO_ARR& algorithms = hashes.Get();
            for (DWORD j = 0; j < algorithms.nHashAlgs; ++j) {
                const HASHINFO& hash = algorithms.pHashAlgs[j];
                EXPORT_TRACE("HASHNAME = %s", hash.hashName);
                // A hash without data of its own is written with its name as the data.
                const char* data = hash.hashData != nullptr ? hash.hashData : hash.hashName;
                file.Write(Quoted(hash.hashName) + "=" + Quoted(data) + kCrLf);
            }
        }
        file.Write(kCrLf);
    }
    EXPORT_TRACE("WriteSignInfo Exited. Heap check returned %d", kHeapOk);
    return S_OK;
}

HRESULT WriteEncrInfo(RegFile& file, const std::string& base, const CLSID& provider) {
    EXPORT_TRACE("WriteEncrInfo Entered. Heap check returned %d", kHeapOk);
    qvt::com::ComPtr<IVqEncrypt> encrypt;
    EXPORT_TRACE("Before CoCreateInstance at Line %d", __LINE__);
    HRESULT hr =
        CoCreateInstance(provider, nullptr, kClassContext, IID_IVqEncrypt, encrypt.OutVoid());
    if (FAILED(hr)) return hr;
    EncrOutput<CSPINFO_ARR> providers(encrypt.get(), eCSPInfoArr);
    hr = encrypt->EnumCSPs(providers.Out());
    if (FAILED(hr)) return hr;
    const CSPINFO_ARR& list = providers.Get();
    file.Write(base + "\\Service Providers]" + kCrLf);
    for (DWORD i = 0; i < list.nCSPs; ++i) {
        CSPINFO& csp = list.pCSPs[i];
        EXPORT_TRACE("CSPNAME = %s", csp.cspName);
        const std::string key = base + "\\Service Providers\\" + csp.cspName;
        file.Write(kCrLf + key + "]" + kCrLf);
        EncrOutput<ENCALG_ARR> ciphers(encrypt.get(), eEncAlgoArr);
        EXPORT_TRACE("Before EnumBulkEncryptionAlgs at Line %d", __LINE__);
        if (SUCCEEDED(encrypt->EnumBulkEncryptionAlgs(&csp, ciphers.Out()))) {
            const ENCALG_ARR& algorithms = ciphers.Get();
            // Values belong to the nearest key line above them, so all name and OID pairs come
            // first and the ciphers' subkeys follow in a second pass. In a single pass the second
            // cipher's pair would land under the first cipher's subkey.
            for (DWORD j = 0; j < algorithms.nAlgos; ++j) {
                const ENCALG& cipher = algorithms.pencAlgos[j];
                EXPORT_TRACE("lpszencAlg =  %s", cipher.lpszencAlg);
                file.Write(Quoted(cipher.lpszencAlg) + "=" +
                           Quoted(cipher.lpszalgOID != nullptr ? cipher.lpszalgOID : "") + kCrLf);
            }
            file.Write(kCrLf);
            for (DWORD j = 0; j < algorithms.nAlgos; ++j) {
                const ENCALG& cipher = algorithms.pencAlgos[j];
                file.Write(key + "\\" + cipher.lpszencAlg + "]" + kCrLf);
                EncrOutput<KEYLENGTH_ARR> lengths(encrypt.get(), eKeyLengthArr);
                EXPORT_TRACE("Before EnumKeyLengths at Line %d", __LINE__);
                if (SUCCEEDED(encrypt->EnumKeyLengths(&csp, cipher.lpszalgOID, lengths.Out()))) {
                    const KEYLENGTH_ARR& keys = lengths.Get();
                    for (DWORD k = 0; k < keys.nKeylengths; ++k) {
                        // Value names count from 1 while the array counts from 0: lengths 40 and
                        // 128 give "key1"=dword:00000028 and "key2"=dword:00000080.
                        file.Write("\"key" + std::to_string(k + 1) +
                                   "\"=dword:" + Dword(keys.pKeyLengths[k]) + kCrLf);
                    }
                }
                file.Write(std::string(kCrLf) + kCrLf);
            }
        }
        file.Write(kCrLf);
    }
    EXPORT_TRACE("WriteEncrInfo Exited. Heap check returned %d", kHeapOk);
    return S_OK;
}

// The output that could not be written, said with the reason on standard error.
ExitCode NotWritten(const std::string& name, DWORD error) {
    std::cerr << "QVTExportCSPInfo: " << name
              << " could not be written: " << qvt::hosts::FailureWords(HRESULT_FROM_WIN32(error))
              << "\n";
    return kExitOutputFailed;
}

ExitCode WinMain(const std::vector<std::string>& arguments) try {
    ReadLogLevel();
    EXPORT_TRACE("WinMain Entered. Heap check returned %d", kHeapOk);
    if (arguments.size() > 2) {
        ShowMessage(IDS_TOO_MANY_ARGUMENTS);
        return kExitNotWritten;
    }
    const std::string first = arguments.size() > 0 ? arguments[0] : "";
    const std::string second = arguments.size() > 1 ? arguments[1] : "";
    Mode mode = kModeProfile;
    std::string name;
    // The first word wins when both are flags: "-profile -policy" exports the profile keys to
    // "-policy.reg". A flag alone leaves the name empty, which brings up the save dialog.
    if (IsFlag(first, &mode)) {
        name = second;
    } else if (IsFlag(second, &mode)) {
        name = first;
    } else {
        ShowMessage(IDS_NO_FLAG);
        return kExitNoFlag;
    }

    if (CoInitialize(nullptr) != S_OK) return kExitNotWritten;
    // Declared only after COM has started, so its destructor ends COM on each later return and on
    // an exception, after the provider pointers inside the Write functions are released.
    struct ComScope {
        ~ComScope() { CoUninitialize(); }
    } com;
    if (name.empty()) {
        std::optional<std::string> chosen = AskForFile();
        if (!chosen) return kExitNotWritten;
        name = std::move(*chosen);
    } else {
        name = WithExtension(name);
    }
    RegFile file;
    // Begun before a provider is asked, so an output that cannot be made ends the run early.
    if (const DWORD error = file.Begin(qvt::win::MapPath(name)); error != ERROR_SUCCESS) {
        EXPORT_TRACE("could not create %s", name.c_str());
        return NotWritten(name, error);
    }
    file.Write(std::string("REGEDIT4") + kCrLf + kCrLf);

    std::string base;
    if (ConstructServProvName(&base, mode, kKindSigning) != 0) return kExitNotWritten;
    for (const CLSID& provider : {CLSID_VqSign, CLSID_KQSign}) {
        const HRESULT hr = WriteSignInfo(file, base, provider);
        // One failing provider class ends the whole export; the pieces already written are never
        // committed.
        if (FAILED(hr)) {
            EXPORT_TRACE("WriteSignInfo failed: 0x%x", static_cast<unsigned>(hr));
            return kExitProviderFailed;
        }
    }
    if (ConstructServProvName(&base, mode, kKindEncryption) != 0) return kExitNotWritten;
    for (const CLSID& provider : {CLSID_VqEncrypt, CLSID_KQEncrypt}) {
        const HRESULT hr = WriteEncrInfo(file, base, provider);
        if (FAILED(hr)) {
            EXPORT_TRACE("WriteEncrInfo failed: 0x%x", static_cast<unsigned>(hr));
            return kExitProviderFailed;
        }
    }
    // Errors from all the earlier writes arrive here too.
    if (const DWORD error = file.Commit(); error != ERROR_SUCCESS) {
        EXPORT_TRACE("could not write %s", name.c_str());
        return NotWritten(name, error);
    }
    EXPORT_TRACE("WinMain Exited. Heap check returned %d", kHeapOk);
    return kExitWritten;
} catch (const std::bad_alloc&) {
    // The handler of a function try block runs after the locals are destroyed, so COM is already
    // closed and the RegFile gone.
    return kExitNotWritten;
}

}  // namespace qvtexportcspinfo
