// qvt-office: runs the Office add-in's exports as the Word and Excel macros did, on one
// thread with the component apartment initialised: the add-in is loaded from the install
// directory (KqOffice, which hands compound documents of data version "6.0" to ZulOffice;
// ZulOffice itself with --zuloffice, as the older macros called it), the operation lock of
// the command's kind is held around its export calls, and each export's result is printed
// (codes as 0x and eight hexadecimal digits, numbers as they are). Dialogs and message boxes
// are answered by the rules of an answers file when no person is there; what they showed is
// written to standard output.
//
//   qvt-office [--answers FILE] [--excel] [--zuloffice] DOCUMENT COMMAND [ARGS]
//              [-- COMMAND [ARGS]]...
//
// Commands separated by "--" run one after the other on the document in one process, with
// the add-in loaded once: what one leaves for the next stays ("delete-last -- sign" replaces
// the last signature, "verify -- save-response" writes the responses the verification
// updated). A document that "decrypt" made is kept when the host ends (the add-in itself
// shreds what it decrypted when it unloads).
//
// DOCUMENT is "-" for a command that needs none. With --excel, or for a document whose
// extension is in the add-in's Excel list, the host stands in for Excel.
//
// Commands: sign (with the author, title, company and subject of the document's summary
// properties), sign-with-policy POLICYFILE (the host's own signing control and policy
// selection server, the policy file's bytes given), sign-over [--word CONTAINERFILE] (the two
// steps of a sign-over with the signature block placed between them), composite-bitmap,
// verify (then one line per signature: its result and signer id), verify-batch [--silent],
// save-response, last-signer, delete-last, policy, export-stream FILE, attach-stream FILE,
// extract-qvt, encrypt, decrypt, download URL, is-signed, about, help, settings,
// copy-icon KIND. "sign-over --word" and "composite-bitmap" are ZulOffice's own exports.
// KqOffice's Word form: word-sign [--sections 1,3 --phrase TEXT] (the to-be-signed data of
// the document or of the sections signed in two steps with the signature block placed
// between them; the container text, the signing rule and the flags written into the
// document variables, and the user-defined property "Quenda-70", in one change of the
// document) and word-verify (the batch verification's code, then each signature's result
// and id after a verification of the same sections).
//
// The verifying commands (verify, verify-batch, word-verify) print each code with its words
// ("0x80004006 contents altered"); on a document without a signature they print "no
// signature" and call nothing.
//
// A command that did not do its work says why on standard error ("qvt-office: sign failed:
// <what the add-in's box said>"), one the user cancelled says so ("qvt-office: sign was
// cancelled"); the first such command gives the status, and the commands after it in the
// chain do not run.
//
// Exit status: 0 done (a verifying command: at least one signature, every one valid); 1 a
// wrong command line or answers file; 2 a dialog or message box no rule answered; 3 the
// add-in could not be loaded, the document is not there or cannot be read (said in words:
// "nope.doc: no such file"), or a command did not do its work; 11 the user cancelled a
// command; 4 a verifying command found a signature invalid, of unknown
// validity or not validated; 7 a verifying command found no signature; 8, 9, 10 "decrypt"
// could not decrypt the container: the user is not a recipient (or the credential's password
// was not accepted), it is damaged, its
// algorithm is not supported (said on standard error: "not decrypted: the container is
// damaged").
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>
#include <stdio.h>
#include <strings.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/failure_words.h"
#include "hosts/files.h"
#include "hosts/help.h"
#include "hosts/temp_folder.h"
#include "office/Containers.h"
#include "officehost/signer_period.h"
#include "qvtff/QVTFF.h"
#include "kqoffice/DocumentVariables.h"
#include "kqoffice/SigningRule.h"
#include "vqdocvwr/WordVariables.h"
#include "com/apartment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "storage/storage.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "ui/recorder.h"
#include "ui/script.h"
#include "win/files.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "workbench/DecryptionFailure.h"
#include "zulbpsui/Common.h"
#include "kqoffice/KqOffice.h"
#include "zuloffice/ZulOffice.h"

namespace {

using namespace qvt;

constexpr int kUsage = 1;
constexpr int kUnexpectedDialog = 2;
constexpr int kNoAddin = 3;
constexpr int kNoDocument = 3;

constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\Tarvisk Office";

// The kinds of operation lock the commands take: the macros chose one per kind of work.
enum LockType : int { kSigning = 1, kVerifying = 2, kEncrypting = 3, kOther = 4 };

void Usage(std::ostream& out = std::cerr) {
    out << "usage: qvt-office [--answers FILE] [--excel] [--zuloffice] DOCUMENT COMMAND "
           "[ARGS] [-- COMMAND [ARGS]]...\n"
           "commands: sign, sign-with-policy POLICYFILE, sign-over [--word "
           "CONTAINERFILE],\n"
           "  composite-bitmap, verify, verify-batch [--silent], save-response,\n"
           "  last-signer, delete-last, policy, export-stream FILE, attach-stream FILE, "
           "extract-qvt [FILE],\n"
           "  encrypt, decrypt, download URL, is-signed, about, help, settings, "
           "copy-icon KIND (1, 2, 4 to 11),\n"
           "  word-sign [--sections 1,3 --phrase TEXT], word-verify\n"
           "DOCUMENT is \"-\" for a command that needs none\n";
}

// The add-in's exports, bound by name from the loaded library.
class Addin {
public:
    explicit Addin(HMODULE module) : module_(module) {}
    template <class F>
    F* Bind(const char* name) const {
        auto* bound = reinterpret_cast<F*>(GetProcAddress(module_, name));
        if (bound == nullptr) throw std::runtime_error(std::string("no export ") + name);
        return bound;
    }

private:
    HMODULE module_;
};
#define BIND(addin, name) (addin).Bind<decltype(name)>(#name)

// The host stands in for Excel (set once from the command line, before any command runs).
bool gExcel = false;

// A path of the command line or of a result made absolute against the current folder, so
// that the add-in records and compares documents by one name.
std::string Absolute(const std::string& file) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file : path.lexically_normal().string();
}

// Takes a decrypted document from the add-in, which shreds the documents it decrypted when it
// unloads (a macro opened the document for the time Office ran): the file is moved aside to
// a name of its own in its folder while the add-in unloads, then back.
class KeptDocuments {
public:
    void Add(const std::string& document) {
        if (!document.empty()) documents_.push_back({document, {}});
    }
    void MoveAside() {
        for (Kept& kept : documents_) {
            const std::string path = win::MapPath(kept.document);
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && kept.aside.empty(); ++attempt) {
                const std::string aside = path + ".qvt-office-" + std::to_string(attempt);
                if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(),
                                RENAME_NOREPLACE) == 0) {
                    kept.aside = aside;
                } else if (errno != EEXIST) {
                    error = errno;
                    break;
                }
            }
            // The add-in shreds what stays under its name: a run that cannot keep it has not
            // done its work.
            if (kept.aside.empty()) {
                std::cerr << "qvt-office: the decrypted document " << kept.document
                          << " cannot be kept (" << std::strerror(error) << ")\n";
                notKept_ = true;
            }
        }
    }
    bool AnyNotKept() const { return notKept_; }
    void MoveBack() {
        for (const Kept& kept : documents_) {
            if (kept.aside.empty()) continue;
            const std::string path = win::MapPath(kept.document);
            if (::renameat2(AT_FDCWD, kept.aside.c_str(), AT_FDCWD, path.c_str(),
                            RENAME_NOREPLACE) != 0) {
                std::cerr << "qvt-office: the decrypted document is kept as " << kept.aside << "\n";
            }
        }
        documents_.clear();
    }

private:
    struct Kept {
        std::string document;
        std::string aside;
    };
    std::vector<Kept> documents_;
    bool notKept_ = false;
};

KeptDocuments gDecrypted;

// A VARIANT result as the macros read it: a text, or nothing.
void PrintVariant(VARIANT result) {
    if (result.vt == VT_BSTR) std::cout << com::BstrToUtf8(result.bstrVal);
    std::cout << "\n";
    VariantClear(&result);
}

std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

void PrintCode(HRESULT hr) { std::cout << Hex(static_cast<uint32_t>(hr)) << "\n"; }

// ---- What a command did not do ---------------------------------------------------------------

// A command that did not do its work ends the run with 3, one the user cancelled with 11; the
// first such command gives the status.
constexpr int kFailed = 3;
constexpr int kCancelled = 11;
constexpr HRESULT kCancelledByUser = static_cast<HRESULT>(0x800704C7);
std::optional<int> gNotDone;
// The command running, and how many message boxes and dialogs had been shown before it ran.
std::string gCommand;
size_t gBoxesBefore = 0;
size_t gDialogsBefore = 0;

void StartCommand(const std::string& name) {
    gCommand = name;
    gBoxesBefore = ui::ShownMessageBoxes().size();
    gDialogsBefore = ui::ClosedDialogs().size();
}

// The text of the last message box the running command showed, on one line; "" when it
// showed none.
std::string ShownReason() {
    const std::vector<ui::ShownMessageBox>& boxes = ui::ShownMessageBoxes();
    if (boxes.size() <= gBoxesBefore) return {};
    std::string words;
    for (const char c : boxes.back().text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c;
        }
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

// The command did not do its work, and the host said why already.
void MarkFailed() {
    if (!gNotDone) gNotDone = kFailed;
}

// The command did not do its work: why, on standard error (what the add-in's message box
// said, else `words`).
void Failed(const std::string& words) {
    const std::string shown = ShownReason();
    std::cerr << "qvt-office: " << gCommand << " failed: " << (shown.empty() ? words : shown)
              << "\n";
    MarkFailed();
}

void Cancelled() {
    std::cerr << "qvt-office: " << gCommand << " was cancelled\n";
    if (!gNotDone) gNotDone = kCancelled;
}

// A failure code of an export: in words, with the code. A code that tells nothing
// ("Unspecified error.") gives way to the reason the export's message box showed.
void FailedWithCode(HRESULT hr) {
    if (hr == kCancelledByUser) return Cancelled();
    const std::string shown = hr == E_FAIL ? ShownReason() : std::string();
    std::cerr << "qvt-office: " << gCommand
              << " failed: " << (shown.empty() ? hosts::FailureWords(hr) : shown) << " ("
              << Hex(static_cast<uint32_t>(hr)) << ")\n";
    MarkFailed();
}

// An export that ended without its result, and without telling a failure (its message box
// says why) from a cancellation (the user cancelled one of its dialogs and saw no message).
void FailedOrCancelled(const std::string& words) {
    const std::vector<ui::ClosedDialog>& closed = ui::ClosedDialogs();
    const bool cancelled =
        std::any_of(closed.begin() + static_cast<std::ptrdiff_t>(gDialogsBefore), closed.end(),
                    [](const ui::ClosedDialog& dialog) { return dialog.result == IDCANCEL; });
    const std::string shown = ShownReason();
    if ((shown.empty() && cancelled) || shown.find("canceled by the user") != std::string::npos) {
        return Cancelled();
    }
    Failed(words);
}

// The add-in's result of a document command (printed as it is): 0 done, 1 failed (its
// message box said why), 2 cancelled.
void JudgeResult(int result) {
    if (result == kZulOfficeDone || result == kZulOfficeResponseWaits) return;
    if (result == kZulOfficeCancelled) return Cancelled();
    Failed("the add-in did not do it");
}

// The verdict of the verifying commands, as the exit status gives it: every signature valid,
// one not valid (invalid, of unknown validity or not validated), or no signature at all.
constexpr int kAllValid = 0;
// Whether the last verification of the run gathered validation responses that save-response
// writes into the document.
bool gResponseWaits = false;

constexpr int kNotValid = 4;
constexpr int kNoSignature = 7;
// The signing control's code for a container without a signature (an encrypted one, say, in
// the document's signature stream).
constexpr HRESULT kNoSignatureFound = static_cast<HRESULT>(0x80046805);
// "decrypt" could not decrypt the container: the user is not a recipient, the container is
// damaged, its algorithm is not supported.
constexpr int kNotARecipient = 8;
constexpr int kDamaged = 9;
constexpr int kAlgorithmNotSupported = 10;

// The verdict of the run so far: a later command never makes it better.
std::optional<int> gVerdict;

void Judge(int verdict) {
    const auto rank = [](int v) {
        return v >= kNotARecipient ? 3 : v == kNotValid ? 2 : v == kNoSignature ? 1 : 0;
    };
    if (!gVerdict || rank(verdict) > rank(*gVerdict)) gVerdict = verdict;
}

// A decryption that failed for one of the reasons a user can act on: said in words, and
// the status of the reason.
bool JudgeDecryptionFailure(DWORD reason) {
    const workbench::DecryptionFailure failure =
        workbench::DecryptionFailureOf(static_cast<HRESULT>(reason));
    if (failure == workbench::DecryptionFailure::None) return false;
    std::cerr << "qvt-office: not decrypted: " << workbench::DecryptionFailureWords(failure)
              << "\n";
    Judge(failure == workbench::DecryptionFailure::NotARecipient ||
                  failure == workbench::DecryptionFailure::WrongPassword
              ? kNotARecipient
          : failure == workbench::DecryptionFailure::Damaged ? kDamaged
                                                             : kAlgorithmNotSupported);
    return true;
}

// The batch verification's code in words, with its verdict.
struct BatchOutcome {
    const char* words;
    int verdict;
};

BatchOutcome BatchOutcomeOf(HRESULT code) {
    switch (static_cast<uint32_t>(code)) {
        case 0x46801:
            return {"valid, validation responses updated", kAllValid};
        case 0x46804:
            return {"valid", kAllValid};
        case 0x46802:
            return {"invalid, validation responses updated", kNotValid};
        case 0x46805:
            return {"invalid", kNotValid};
        case 0x46803:
            return {"validity unknown, validation responses updated", kNotValid};
        case 0x46806:
            return {"validity unknown", kNotValid};
        case static_cast<uint32_t>(kNoSignatureFound):
            return {"no signature", kNoSignature};
        default:
            return {"not verified", kNotValid};
    }
}

void PrintBatchCode(HRESULT code) {
    const BatchOutcome outcome = BatchOutcomeOf(code);
    std::cout << Hex(static_cast<uint32_t>(code)) << " " << outcome.words << "\n";
    Judge(outcome.verdict);
}

// A moment as "2026-12-17 22:42:45 UTC".
std::string UtcText(std::time_t moment) {
    std::tm utc{};
    char text[32] = "";
    if (gmtime_r(&moment, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    }
    return text;
}

// The words of a signer certificate out of its validity period, with the date that ended or
// starts it when the certificate's period is known.
std::string OutOfPeriodWords(bool sinceSigning,
                             const std::optional<office_host::ValidityPeriod>& period) {
    const std::time_t now = std::time(nullptr);
    if (period && now > period->notAfter) {
        return "certificate expired on " + UtcText(period->notAfter) +
               (sinceSigning ? ", after signing" : "");
    }
    if (period && !sinceSigning && now < period->notBefore) {
        return "certificate not valid before " + UtcText(period->notBefore);
    }
    return sinceSigning ? "certificate expired since signing"
                        : "certificate expired or not yet valid";
}

// A signature's result word in words: its two-bit fields (contents, time stamp, expiry,
// trust, revocation, and the overall verdict in the top bits) and the bits of a weak digest,
// of a digest not accepted, of another policy, of a policy whose signer is not trusted and of a
// signing time later than now, each said when it is not what a valid signature has. The signer
// certificate's period, when known, dates an expiry.
std::string ResultWords(uint32_t result,
                        const std::optional<office_host::ValidityPeriod>& period = {}) {
    const auto field = [result](int shift) { return (result >> shift) & 3u; };
    std::string words;
    const auto add = [&words](const std::string& text) {
        if (!words.empty()) words += ", ";
        words += text;
    };
    if (field(0) == 1) add("the signer's certificate is not allowed to sign");
    if (field(0) == 2) add("contents altered");
    // A signature over MD2, MD4 or MD5 proves nothing of its contents; one over another digest
    // outside SHA-1 and SHA-224 to SHA-512 is not accepted.
    if ((result & 0x20000u) != 0) {
        add("the signature uses a weak digest (MD2, MD4 or MD5)");
    } else if ((result & 0x100000u) != 0) {
        add("the signature uses a digest that is not accepted");
    } else if ((result & 0x40000u) != 0) {
        add("the signature was not made under the document's policy");
    } else if (field(0) == 3) {
        add("contents not checked");
    }
    // The signature verified under a policy whose signer is not trusted.
    if ((result & 0x10000u) != 0) add("the policy's signer is not trusted");
    if (field(2) == 2) add("time stamp invalid");
    if (field(2) == 3) add("time stamp not verifiable");
    if ((result & 0x80000u) != 0) {
        // No signature can have been made then: its certificate was not judged at all.
        add("the signing time is later than now");
    } else {
        if (field(8) == 1) add(OutOfPeriodWords(true, period));
        if (field(8) == 2) add(OutOfPeriodWords(false, period));
        if (field(10) == 2) add("certificate not trusted");
        if (field(10) == 1) add("certificate trust not established");
        if (field(12) == 1) add("certificate revoked or of unknown status since signing");
        if (field(12) == 2) add("certificate revoked");
        if (field(12) == 3 && field(10) == 0) add("certificate revocation status unknown");
    }
    switch (field(30)) {
        case 0:
            return words.empty() ? "valid" : "valid (" + words + ")";
        case 2:
            return words.empty() ? "invalid" : words;
        default:
            return words.empty() ? "validity not established" : words;
    }
}

// One line of a signature's result: "signature N: 0x... words ID", and its verdict. The
// container the signature stands in dates an expired signer's certificate.
void PrintSignature(int index, int code, VARIANT id, std::string_view container) {
    const auto word = static_cast<uint32_t>(code);
    const std::string signatureId = id.vt == VT_BSTR ? com::BstrToUtf8(id.bstrVal) : "";
    std::optional<office_host::ValidityPeriod> period;
    if (((word >> 8) & 3u) != 0) period = office_host::SignerPeriod(container, signatureId);
    std::cout << "signature " << index << ": " << Hex(word) << " " << ResultWords(word, period)
              << " " << signatureId << "\n";
    VariantClear(&id);
    Judge((word >> 30) == 0 ? kAllValid : kNotValid);
}

// The document's summary properties that the macros passed to the signing: author, title,
// company and subject ("" for each one the document lacks).
struct Summary {
    std::string author, title, company, subject;
};

std::string TextProperty(IPropertySetStorage* sets, REFFMTID set, PROPID id) {
    com::ComPtr<IPropertyStorage> properties;
    if (FAILED(sets->Open(set, STGM_READ | STGM_SHARE_EXCLUSIVE, &properties))) return {};
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    PROPVARIANT value{};
    std::string text;
    if (properties->ReadMultiple(1, &spec, &value) == S_OK) {
        if (value.vt == VT_LPSTR && value.pszVal != nullptr) text = value.pszVal;
        if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
            text = win::Utf16ToUtf8(value.pwszVal);
        }
        if (value.vt == VT_BSTR) text = com::BstrToUtf8(value.bstrVal);
    }
    PropVariantClear(&value);
    return text;
}

// Whether every stream of the storage, and of the storages in it, reads to its stated size.
bool StreamsReadWhole(IStorage* storage, int depth = 0) {
    constexpr int kMaxDepth = 32;
    com::ComPtr<IEnumSTATSTG> elements;
    if (depth > kMaxDepth || FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return false;
    std::vector<char> buffer(65536);
    STATSTG element{};
    ULONG fetched = 0;
    while (elements->Next(1, &element, &fetched) == S_OK && fetched == 1) {
        const std::u16string name =
            element.pwcsName != nullptr ? std::u16string(element.pwcsName) : std::u16string();
        CoTaskMemFree(element.pwcsName);
        const OLECHAR* wide = name.c_str();
        if (element.type == STGTY_STORAGE) {
            com::ComPtr<IStorage> inner;
            if (FAILED(storage->OpenStorage(wide, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                            nullptr, 0, &inner)) ||
                !StreamsReadWhole(inner.get(), depth + 1)) {
                return false;
            }
        } else if (element.type == STGTY_STREAM) {
            com::ComPtr<IStream> stream;
            if (FAILED(storage->OpenStream(wide, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                           &stream))) {
                return false;
            }
            uint64_t total = 0;
            for (;;) {
                ULONG read = 0;
                if (FAILED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read))) {
                    return false;
                }
                if (read == 0) break;
                total += read;
            }
            if (total != element.cbSize.QuadPart) return false;
        }
    }
    return true;
}

// Whether the document opens as a compound document whose streams all read to their end.
bool OpensWhole(const std::string& document) {
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0,
                              &root))) {
        return false;
    }
    return StreamsReadWhole(root.get());
}

Summary SummaryOf(const std::string& document) {
    Summary summary;
    const std::u16string path = win::Utf8ToUtf16(document);
    com::ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0,
                              &root))) {
        return summary;
    }
    com::ComPtr<IPropertySetStorage> sets;
    if (FAILED(root->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&sets)))) {
        return summary;
    }
    summary.author = TextProperty(sets.get(), FMTID_SummaryInformation, PIDSI_AUTHOR);
    summary.title = TextProperty(sets.get(), FMTID_SummaryInformation, PIDSI_TITLE);
    summary.subject = TextProperty(sets.get(), FMTID_SummaryInformation, PIDSI_SUBJECT);
    summary.company = TextProperty(sets.get(), FMTID_DocSummaryInformation, PIDDSI_COMPANY);
    return summary;
}

// The exports the commands use, in ZulOffice's terms. KqOffice's are called as the macros
// called them for a compound document: with the data version "6.0" where an export asks for
// one, its verification results of kind 2 (ZulOffice's). An export only ZulOffice has is
// empty under KqOffice.
struct OfficeExports {
    std::function<int(LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR)> sign;
    std::function<HRESULT(LPCSTR, IDispatch*, ICommon3_1*, VARIANT*, LPCSTR, bool, bool)>
        signWithPolicy;
    std::function<VARIANT(LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR)> prepareSignOver;
    std::function<VARIANT(LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR)> wordPrepareSignOver;
    std::function<int(LPCSTR, LPCSTR)> signOver;
    std::function<VARIANT(IDispatch*)> compositeBitmap;
    std::function<int(LPCSTR, int)> verify;
    std::function<int()> signatureCount;
    std::function<int(int, VARIANT*)> signerIdAndResult;
    std::function<void()> verifyComplete;
    std::function<HRESULT(LPCSTR, BOOL, BOOL)> batchVerify;
    std::function<int(LPCSTR)> saveResponse;
    std::function<VARIANT(LPCSTR)> lastSigner;
    std::function<int(LPCSTR)> deleteLast;
    std::function<int(LPCSTR)> policy;
    std::function<HRESULT(LPCSTR, LPCSTR)> returnStream;
    std::function<HRESULT(LPCSTR, LPCSTR)> attachStream;  // container file, document
    std::function<int(LPCSTR)> encrypt;
    std::function<VARIANT()> decrypt;
    std::function<VARIANT(LPCSTR)> download;
    std::function<BOOL(LPCSTR)> isSigned;
    // KqOffice only: whether the document holds Word signatures (1), and whether it holds a
    // signature of the Office form.
    std::function<int(LPCSTR)> wordSigned;
    std::function<BOOL(LPCSTR)> officeSigned;
    std::function<int()> about;
    std::function<void()> help;
    std::function<void()> settings;
    std::function<int(int)> copyIcon;
    std::function<int(int, int)> getLock;
    std::function<int()> releaseLock;
    // The Word form's exports, KqOffice's only.
    struct Word {
        decltype(&KqOfficeSetDocumentType) setDocumentType = nullptr;
        decltype(&KqOfficeGetTBSDataVersion) dataVersion = nullptr;
        decltype(&KqOfficeGetDocumentData) documentData = nullptr;
        decltype(&KqOfficeDoneGetDocumentData) doneDocumentData = nullptr;
        decltype(&KqOfficeGetSectionID) sectionId = nullptr;
        decltype(&KqOfficeWordPrepareForSigningOver) prepare = nullptr;
        decltype(&KqOfficeSignOverAfterPreparation) signOver = nullptr;
        decltype(&KqOfficeVerifyCompoundDocument) verify = nullptr;
        decltype(&KqOfficeGetSignatureCount) signatureCount = nullptr;
        decltype(&KqOfficeGetSignerIdAndVerfResult) signerIdAndResult = nullptr;
        decltype(&KqOfficeBatchVerifyDocument) batchVerify = nullptr;
        decltype(&KqOfficeClearState) clearState = nullptr;
    } word;
};

OfficeExports BindZulOffice(const Addin& addin) {
    OfficeExports e;
    e.sign = BIND(addin, ZulOfficeSignCompoundDocument);
    auto* signWithPolicy = BIND(addin, ZulOfficeSignDocWithPolicyBlob);
    e.signWithPolicy = [signWithPolicy](LPCSTR document, IDispatch* control, ICommon3_1* server,
                                        VARIANT* policy, LPCSTR text, bool excel, bool given) {
        return signWithPolicy(document, control, server, policy, text, excel ? TRUE : FALSE,
                              given ? TRUE : FALSE);
    };
    e.prepareSignOver = BIND(addin, ZulOfficePrepareForSigningOver);
    e.wordPrepareSignOver = BIND(addin, ZulOfficeWordPrepareForSigningOver);
    e.signOver = BIND(addin, ZulOfficeSignOverAfterPreparation);
    e.compositeBitmap = BIND(addin, ZulOfficeGetCompositeBitmap);
    e.verify = BIND(addin, ZulOfficeVerifyCompoundDocument);
    e.signatureCount = BIND(addin, ZulOfficeGetSignatureCount);
    e.signerIdAndResult = BIND(addin, ZulOfficeGetSignerIdAndVerfResult);
    e.verifyComplete = BIND(addin, ZulOfficeVerifyComplete);
    e.batchVerify = BIND(addin, ZulOfficeBatchVerifyDocument);
    auto* saveResponse = BIND(addin, ZulOfficeSaveStoredResponse);
    e.saveResponse = [saveResponse](LPCSTR document) { return int{saveResponse(document)}; };
    e.lastSigner = BIND(addin, ZulOfficeGetLastSignerId);
    e.deleteLast = BIND(addin, ZulOfficeDeleteLastSignature);
    e.policy = BIND(addin, ZulOfficePolicyView);
    e.returnStream = BIND(addin, ZulOfficeReturnStream);
    e.attachStream = BIND(addin, ZulOfficeAttachStream);
    e.encrypt = BIND(addin, ZulOfficeEncryptCompoundDocument);
    e.decrypt = BIND(addin, ZulOfficeDecryptCompoundDocument);
    e.download = BIND(addin, ZulOfficeGetTempFilePath);
    e.isSigned = BIND(addin, ZulOfficeIsDocumentSigned);
    e.about = BIND(addin, ZulOfficeAboutBox);
    e.help = BIND(addin, ZulOfficeHelp);
    e.settings = BIND(addin, ZulOfficeSettings);
    e.copyIcon = BIND(addin, ZulOfficeCopyIconToClipboard);
    e.getLock = BIND(addin, ZulOfficeGetLock);
    e.releaseLock = BIND(addin, ZulOfficeReleaseLock);
    return e;
}

// The data version of compound documents, which KqOffice hands to ZulOffice.
constexpr char kCompoundVersion[] = "6.0";
// ZulOffice's verification results among KqOffice's.
constexpr int kCompoundResults = 2;

OfficeExports BindKqOffice(const Addin& addin) {
    OfficeExports e;
    e.sign = BIND(addin, KqOfficeSignCompoundDocument);
    auto* signWithPolicy = BIND(addin, KqOfficeSignDocWithPolicyBlob);
    e.signWithPolicy = [signWithPolicy](LPCSTR document, IDispatch* control, ICommon3_1* server,
                                        VARIANT* policy, LPCSTR text, bool excel, bool given) {
        return signWithPolicy(document, control, server, policy, text, excel ? 1 : 0,
                              given ? 1 : 0);
    };
    auto* prepare = BIND(addin, KqOfficePrepareForSigningOver);
    e.prepareSignOver = [prepare](LPCSTR document, LPCSTR author, LPCSTR title, LPCSTR company,
                                  LPCSTR subject) {
        return prepare(document, author, title, company, subject, nullptr, nullptr, nullptr,
                       nullptr);
    };
    auto* signOver = BIND(addin, KqOfficeSignOverAfterPreparation);
    e.signOver = [signOver](LPCSTR document, LPCSTR bitmapId) {
        VARIANT containerText{};
        VariantInit(&containerText);
        const int result = signOver(document, bitmapId, kCompoundVersion, &containerText);
        VariantClear(&containerText);
        return result;
    };
    auto* verify = BIND(addin, KqOfficeVerifyCompoundDocument);
    e.verify = [verify](LPCSTR document, int olderFormValue) {
        // The document is the first (and only) data file of the verification.
        SAFEARRAY* files = SafeArrayCreateVector(VT_BSTR, 0, 1);
        if (files == nullptr) return 1;
        LONG first = 0;
        com::Bstr name = com::Bstr::FromUtf8(document);
        SafeArrayPutElement(files, &first, name.get());
        VARIANT updated{};
        VariantInit(&updated);
        const HRESULT result = verify(olderFormValue, kCompoundVersion, "", "", nullptr, &files,
                                      FALSE, FALSE, &updated);
        VariantClear(&updated);
        SafeArrayDestroy(files);
        return static_cast<int>(result);
    };
    auto* count = BIND(addin, KqOfficeGetSignatureCount);
    e.signatureCount = [count] { return count(kCompoundResults); };
    auto* signer = BIND(addin, KqOfficeGetSignerIdAndVerfResult);
    e.signerIdAndResult = [signer](int index, VARIANT* id) {
        return signer(kCompoundResults, index, id);
    };
    e.verifyComplete = BIND(addin, KqOfficeVerifyComplete);
    e.batchVerify = BIND(addin, KqOfficeBatchVerifyDocument);
    auto* saveResponse = BIND(addin, KqOfficeSaveStoredResponse);
    e.saveResponse = [saveResponse](LPCSTR document) {
        return saveResponse(document, kCompoundVersion);
    };
    e.lastSigner = BIND(addin, KqOfficeGetLastSignerId);
    e.deleteLast = BIND(addin, KqOfficeDeleteLastSignature);
    auto* policy = BIND(addin, KqOfficePolicyView);
    e.policy = [policy](LPCSTR document) {
        return static_cast<int>(policy(document, kCompoundVersion, ""));
    };
    e.returnStream = BIND(addin, KqOfficeReturnStream);
    e.attachStream = BIND(addin, KqOfficeAttachStream);
    e.encrypt = BIND(addin, KqOfficeEncryptCompoundDocument);
    e.decrypt = BIND(addin, KqOfficeDecryptCompoundDocument);
    e.download = BIND(addin, KqOfficeGetTempFilePath);
    e.isSigned = BIND(addin, KqOfficeIsDocumentSigned);
    e.wordSigned = BIND(addin, KqOfficeIsNewVerSigPresent);
    // The add-in answers for the Office form through ZulOffice, which it links.
    e.officeSigned = BIND(addin, ZulOfficeIsDocumentSigned);
    e.about = BIND(addin, KqOfficeAboutBox);
    e.help = BIND(addin, KqOfficeHelp);
    e.settings = BIND(addin, KqOfficeSettings);
    e.copyIcon = BIND(addin, KqOfficeCopyIconToClipboard);
    e.getLock = BIND(addin, KqOfficeGetLock);
    e.releaseLock = BIND(addin, KqOfficeReleaseLock);
    e.word.setDocumentType = BIND(addin, KqOfficeSetDocumentType);
    e.word.dataVersion = BIND(addin, KqOfficeGetTBSDataVersion);
    e.word.documentData = BIND(addin, KqOfficeGetDocumentData);
    e.word.doneDocumentData = BIND(addin, KqOfficeDoneGetDocumentData);
    e.word.sectionId = BIND(addin, KqOfficeGetSectionID);
    e.word.prepare = BIND(addin, KqOfficeWordPrepareForSigningOver);
    e.word.signOver = BIND(addin, KqOfficeSignOverAfterPreparation);
    e.word.verify = BIND(addin, KqOfficeVerifyCompoundDocument);
    e.word.signatureCount = BIND(addin, KqOfficeGetSignatureCount);
    e.word.signerIdAndResult = BIND(addin, KqOfficeGetSignerIdAndVerfResult);
    e.word.batchVerify = BIND(addin, KqOfficeBatchVerifyDocument);
    e.word.clearState = BIND(addin, KqOfficeClearState);
    return e;
}

// The bytes of a file the command line or an export names (a policy, a picture: a regular
// file of at most 64 MiB); false when it cannot be read, a folder among them.
bool ReadWholeFile(const std::string& file, std::string* bytes) {
    constexpr size_t kLargestFile = 64u << 20;
    std::vector<uint8_t> read;
    if (win::ReadRegularFile(win::MapPath(file), kLargestFile, read) != ERROR_SUCCESS) return false;
    bytes->assign(read.begin(), read.end());
    return true;
}

// The policy file could not be read (said so on standard error).
constexpr HRESULT kPolicyNotRead = static_cast<HRESULT>(0x8007001E);

// Signing under a policy file with the host's own signing control and policy selection
// server, as a caller of the given-policy export does.
HRESULT SignWithPolicy(const OfficeExports& office, const std::string& document,
                       const std::string& policyFile, bool excel) {
    std::string bytes;
    if (!ReadWholeFile(policyFile, &bytes)) {
        std::cerr << "qvt-office: cannot read " << policyFile << "\n";
        return kPolicyNotRead;
    }
    com::ComPtr<IDispatch> control;
    com::ComPtr<ICommon3_1> server;
    CLSID signing{};
    HRESULT hr = CLSIDFromProgID(u"DIDOV.didovCtrl.1", &signing);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(signing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&control));
    }
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                              reinterpret_cast<void**>(&server));
    }
    if (FAILED(hr)) {
        std::cerr << "qvt-office: cannot create the signing control or the policy selection "
                     "server\n";
        return hr;
    }
    com::Variant policy;
    policy.vt = VT_BSTR;
    policy.bstrVal = com::Bstr::FromBytes(bytes.data(), bytes.size()).Detach();
    return office.signWithPolicy(document.c_str(), control.get(), server.get(), &policy, "", excel,
                                 true);
}

// The picture the macros inserted into the document between the two steps of a sign-over:
// here a root stream of its own holding the bitmap file's bytes. The document changes as a
// whole or not at all.
//
// The block a sign-over replaces is kept under the next free name "QvtSignatureBlock.N": the
// signatures made before that sign-over cover the document with it. Replacing the last
// signature ("delete-last -- sign-over") first takes the removed sign-over's own change back
// (the kept block returns, or the block goes when it was the first), so that the document is
// again what the earlier signatures signed.
constexpr char16_t kBlockStream[] = u"QvtSignatureBlock";
// Blocks kept beyond this many are not looked for.
constexpr int kMaxKeptBlocks = 10000;

std::u16string KeptBlockName(int number) {
    std::u16string name = kBlockStream;
    name += win::Utf8ToUtf16("." + std::to_string(number));
    return name;
}

// A stream of the root storage, to be committed with the root.
HRESULT WriteRootStream(IStorage* root, const std::u16string& name, const std::string& bytes) {
    com::ComPtr<IStream> stream;
    HRESULT hr = root->CreateStream(name.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE,
                                    0, 0, &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr) || written != bytes.size()) return FAILED(hr) ? hr : STG_E_WRITEFAULT;
    return S_OK;
}

HRESULT WriteSignatureBlock(IStorage* root, const std::string& bytes) {
    return WriteRootStream(root, kBlockStream, bytes);
}

// The bytes of a root stream; STG_E_FILENOTFOUND when there is none.
HRESULT ReadRootStream(IStorage* root, const std::u16string& name, std::string* bytes) {
    com::ComPtr<IStream> stream;
    HRESULT hr =
        root->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    if (stat.cbSize.QuadPart > (uint64_t{64} << 20)) return STG_E_INSUFFICIENTMEMORY;
    bytes->assign(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    ULONG read = 0;
    hr = stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
    if (FAILED(hr) || read != bytes->size()) return FAILED(hr) ? hr : STG_E_READFAULT;
    return S_OK;
}

// The container of a document's Office signatures: its "Quenda-30" stream (or the older
// "Quenda-"); empty when it has none or it cannot be read.
std::string OfficeContainerOf(const std::string& document) {
    com::ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(win::Utf8ToUtf16(document).c_str(), nullptr,
                              STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &root))) {
        return {};
    }
    std::string bytes;
    for (const char16_t* name : {u"Quenda-30", u"Quenda-"}) {
        if (SUCCEEDED(ReadRootStream(root.get(), name, &bytes))) return bytes;
    }
    return {};
}

// How many blocks the document keeps ("QvtSignatureBlock.1" on).
int KeptBlocks(IStorage* root) {
    int count = 0;
    while (count < kMaxKeptBlocks) {
        com::ComPtr<IStream> stream;
        if (FAILED(root->OpenStream(KeptBlockName(count + 1).c_str(), nullptr,
                                    STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
            break;
        }
        ++count;
    }
    return count;
}

HRESULT OpenDocumentRoot(const std::string& document, IStorage** root) {
    const std::u16string path = win::Utf8ToUtf16(document);
    return StgOpenStorage(path.c_str(), nullptr,
                          STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, nullptr, 0,
                          root);
}

HRESULT PlaceSignatureBlock(const std::string& document, const std::string& bitmapFile) {
    std::string bytes;
    if (!ReadWholeFile(bitmapFile, &bytes)) return E_FAIL;
    com::ComPtr<IStorage> root;
    HRESULT hr = OpenDocumentRoot(document, &root);
    if (FAILED(hr)) return hr;
    std::string replaced;
    hr = ReadRootStream(root.get(), kBlockStream, &replaced);
    if (SUCCEEDED(hr)) {
        hr = WriteRootStream(root.get(), KeptBlockName(KeptBlocks(root.get()) + 1), replaced);
    } else if (hr == STG_E_FILENOTFOUND) {
        hr = S_OK;
    }
    if (FAILED(hr)) return hr;
    hr = WriteSignatureBlock(root.get(), bytes);
    if (FAILED(hr)) return hr;
    return root->Commit(STGC_DEFAULT);
}

// Takes back what the last sign-over changed in the document: its block goes, the block it
// replaced (the last one kept) returns.
HRESULT TakeBackSignatureBlock(const std::string& document) {
    com::ComPtr<IStorage> root;
    HRESULT hr = OpenDocumentRoot(document, &root);
    if (FAILED(hr)) return hr;
    const int kept = KeptBlocks(root.get());
    if (kept > 0) {
        std::string bytes;
        hr = ReadRootStream(root.get(), KeptBlockName(kept), &bytes);
        if (SUCCEEDED(hr)) hr = WriteSignatureBlock(root.get(), bytes);
        if (SUCCEEDED(hr)) hr = root->DestroyElement(KeptBlockName(kept).c_str());
    } else {
        hr = root->DestroyElement(kBlockStream);
        if (hr == STG_E_FILENOTFOUND) hr = S_OK;
    }
    if (FAILED(hr)) return hr;
    return root->Commit(STGC_DEFAULT);
}

using Arguments = std::vector<std::string>;

// Set once "delete-last" has run: the add-in keeps the container without the last signature
// for the document's own name, and the next sign-over signs over it.
bool gLastDeleted = false;
// Set when the signature "delete-last" took away was a sign-over's (its signer id names the
// block stream): the next sign-over takes its block back first.
bool gLastDeletedPlacedBlock = false;

// A signing of `document` refused before it began: the reason on standard error, the
// add-in's failure as the result line, and the command counts as failed.
void RefuseSigning(const std::string& document, const char* why) {
    std::cerr << "qvt-office: " << document << " " << why << "\n";
    std::cout << kZulOfficeFailed << "\n";
    MarkFailed();
}

// The two steps of a sign-over as the macros ran them: the first step's picture placed in the
// document (then its file deleted), the second step signing the document with it.
//
// The document changes once: both steps work on a copy beside it, which takes its place only
// when the signing is done, so that a failure or a kill never leaves the new block without
// the signature that covers it. All the while the document's writer lock is held (sign-overs
// of one document take turns) and the document is open denying writers (the add-in's own
// signing refuses it as in use meanwhile). After "delete-last" in the same run the kept
// container belongs to the document's own name: the sign-over then works on the document
// itself, and a copy of it is put back when the signing is not done.
void SignOver(const OfficeExports& office, const std::string& document, const Arguments& args) {
    win::WriterLock lock;
    if (lock.Acquire(document) != ERROR_SUCCESS)
        return RefuseSigning(document, "is in use by another process");
    const bool inPlace = gLastDeleted;
    com::ComPtr<IStorage> held;
    if (!inPlace) {
        const HRESULT opened = StgOpenStorage(win::Utf8ToUtf16(document).c_str(), nullptr,
                                              STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &held);
        if (opened == STG_E_SHAREVIOLATION || opened == STG_E_LOCKVIOLATION) {
            return RefuseSigning(document, "is in use by another process");
        }
    }
    win::WorkingFile work;
    const DWORD copied = work.Begin(
        document, inPlace ? win::WorkingFile::Kind::OldVersion : win::WorkingFile::Kind::NewVersion,
        true);
    if (copied != ERROR_SUCCESS) return RefuseSigning(document, "could not be copied");
    const std::string& signing = inPlace ? document : work.Path();
    if (inPlace && gLastDeletedPlacedBlock) {
        const HRESULT takenBack = TakeBackSignatureBlock(document);
        if (FAILED(takenBack)) {
            work.Restore();
            return RefuseSigning(document,
                                 "could not be put back as the earlier signatures signed it");
        }
    }
    const Summary summary = SummaryOf(document);
    VARIANT bitmap =
        args.empty()
            ? office.prepareSignOver(signing.c_str(), summary.author.c_str(), summary.title.c_str(),
                                     summary.company.c_str(), summary.subject.c_str())
            : office.wordPrepareSignOver(signing.c_str(), summary.author.c_str(),
                                         summary.title.c_str(), summary.company.c_str(),
                                         summary.subject.c_str(), args[1].c_str());
    const std::string file = bitmap.vt == VT_BSTR ? com::BstrToUtf8(bitmap.bstrVal) : "";
    VariantClear(&bitmap);
    if (file.empty()) {
        std::cout << "no signature block\n";
        if (inPlace) work.Restore();
        FailedOrCancelled("no signature block was made");
        return;
    }
    const HRESULT placed = PlaceSignatureBlock(signing, file);
    DeleteFile(file.c_str());
    if (FAILED(placed)) {
        std::cerr << "qvt-office: the signature block could not be placed in " << document << "\n";
    }
    // The second step runs in any case: it ends the prepared state.
    int result = office.signOver(signing.c_str(), "QvtSignatureBlock");
    if (FAILED(placed)) result = kZulOfficeFailed;  // a signature without its block is not kept
    if (result == kZulOfficeDone && !inPlace && work.Commit() != ERROR_SUCCESS) {
        std::cerr << "qvt-office: " << document << " could not be replaced\n";
        result = kZulOfficeFailed;
    }
    if (inPlace && result != kZulOfficeDone) work.Restore();
    std::cout << result << "\n";
    if (FAILED(placed)) {
        MarkFailed();
    } else {
        JudgeResult(result);
    }
}

// A signing as the macros ran it. One that replaces a sign-over's signature ("delete-last --
// sign") first takes that sign-over's change back, as a sign-over in its place does, so that
// the document is again what the earlier signatures signed; while it runs the document's
// writer lock is held, and the document is put back as it was when the signing is not done.
void Sign(const OfficeExports& office, const std::string& document, const Arguments&) {
    const Summary summary = SummaryOf(document);
    const auto sign = [&] {
        return office.sign(document.c_str(), summary.author.c_str(), summary.title.c_str(),
                           summary.company.c_str(), summary.subject.c_str());
    };
    if (!gLastDeleted || !gLastDeletedPlacedBlock) {
        const int result = sign();
        std::cout << result << "\n";
        JudgeResult(result);
        return;
    }
    win::WriterLock lock;
    if (lock.Acquire(document) != ERROR_SUCCESS)
        return RefuseSigning(document, "is in use by another process");
    win::WorkingFile old;
    if (old.Begin(document, win::WorkingFile::Kind::OldVersion, true) != ERROR_SUCCESS) {
        return RefuseSigning(document, "could not be copied");
    }
    if (FAILED(TakeBackSignatureBlock(document))) {
        old.Restore();
        return RefuseSigning(document, "could not be put back as the earlier signatures signed it");
    }
    const int result = sign();
    if (result != kZulOfficeDone) old.Restore();
    std::cout << result << "\n";
    JudgeResult(result);
}

// ---- The Word form ----------------------------------------------------------------------------

// The data version the Word macros pass to the signing and verifying exports (KqOffice's own
// form), and the document type they set.
constexpr char kWordVersion[] = "7.0";
constexpr int kWordDocumentType = 1;
// The container text is kept in document variables of at most this many characters.
constexpr size_t kBlobPiece = 60000;

std::string VariantText(VARIANT value) {
    std::string text = value.vt == VT_BSTR ? com::BstrToUtf8(value.bstrVal) : std::string();
    VariantClear(&value);
    return text;
}

// The document's variables as KqOffice's reader takes them.
std::optional<kqoffice::SignatureRecord> WordSignatureRecord(const std::string& document) {
    const std::optional<vqdocvwr::Variables> variables = vqdocvwr::GetDocumentVariables(document);
    if (!variables) return std::nullopt;
    std::vector<kqoffice::wordMacroVarData> items;
    for (const auto& [name, value] : *variables) {
        items.push_back({static_cast<uint32_t>(name.size()), name.c_str(), 0,
                         static_cast<uint32_t>(value.size()), value.c_str()});
    }
    return kqoffice::ReadDocumentVariables(items.data(), items.size());
}

// "1,3" as section numbers (each 1 to 65535), or nullopt.
std::optional<std::vector<LONG>> SectionList(const std::string& text) {
    std::vector<LONG> sections;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string token = text.substr(start, end - start);
        if (token.empty() || token.size() > 5 ||
            token.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const long number = std::stol(token);
        if (number < 1 || number > 65535) return std::nullopt;
        sections.push_back(static_cast<LONG>(number));
        start = end + 1;
    }
    return sections;
}

// The data file of the sections (none: the whole document) in the data version; "" and the
// status printed when none was made.
std::string WordDataFile(const OfficeExports::Word& word, const std::string& document,
                         const std::vector<LONG>* sections, const std::string& version) {
    SAFEARRAY* array = nullptr;
    if (sections != nullptr) {
        array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(sections->size()));
        for (LONG i = 0; array != nullptr && i < static_cast<LONG>(sections->size()); ++i) {
            LONG number = (*sections)[static_cast<size_t>(i)];
            SafeArrayPutElement(array, &i, &number);
        }
    }
    const KqOfficeDocumentRequest request{array, document.c_str(), version.c_str()};
    DWORD status = 3;
    const std::string file = VariantText(word.documentData(&request, &status));
    if (array != nullptr) SafeArrayDestroy(array);
    if (status != 0 || file.empty()) {
        std::cout << "document data status " << status << "\n";
        Failed(sections != nullptr
                   ? "the document's data for the sections could not be made (does it have "
                     "every section named?)"
                   : "the document's data could not be made");
    }
    return status == 0 ? file : std::string();
}

// Writes the signature's variables and the signature block's picture, and marks the document
// with the user-defined property "Quenda-70", in one change of the document: a kill leaves the
// document unsigned and without the picture, or signed with it.
HRESULT WriteWordSignature(const std::string& document, const std::string& containerText,
                           const std::optional<std::string>& rule, const std::string& version,
                           const std::string& picture) {
    const std::optional<kqoffice::SignatureRecord> before = WordSignatureRecord(document);
    const std::optional<vqdocvwr::Variables> old = vqdocvwr::GetDocumentVariables(document);
    if (!before || !old) return STG_E_DOCFILECORRUPT;
    vqdocvwr::Variables variables;
    std::vector<std::u16string> removed;
    auto set = [&](const std::string& name, const std::string& value) {
        variables.emplace_back(win::Utf8ToUtf16(name), win::Utf8ToUtf16(value));
    };
    size_t pieces = 0;
    for (size_t at = 0; at < containerText.size(); at += kBlobPiece) {
        set("KqQVTBlob" + std::to_string(++pieces), containerText.substr(at, kBlobPiece));
    }
    // Pieces of a longer former container go.
    for (const auto& variable : *old) {
        const std::u16string& name = variable.first;
        const std::string text = win::Utf16ToUtf8(name);
        if (text.rfind("KqQVTBlob", 0) == 0 && text != "KqQVTBlobCount" &&
            std::find_if(variables.begin(), variables.end(),
                         [&](const auto& v) { return v.first == name; }) == variables.end()) {
            removed.push_back(name);
        }
    }
    set("KqQVTBlobCount", std::to_string(pieces));
    if (rule) {
        set("NORPELRULE" + std::to_string(before->ruleNames.size() + 1), *rule);
    } else {
        set("KqWDocSignature", "1");
        set("WholeDocTBSDVersion", version);
    }
    set("ZAllowSectionSign", "1");
    return vqdocvwr::SetDocumentVariables(document, variables, removed, [&](IStorage* root) {
        HRESULT hr = WriteSignatureBlock(root, picture);
        if (FAILED(hr)) return hr;
        com::ComPtr<IPropertySetStorage> sets;
        hr = root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid());
        if (FAILED(hr)) return hr;
        com::ComPtr<IPropertyStorage> user;
        constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        hr = sets->Open(FMTID_UserDefinedProperties, kWrite, &user);
        if (FAILED(hr))
            hr = sets->Create(FMTID_UserDefinedProperties, nullptr, 0, kWrite | STGM_CREATE, &user);
        if (FAILED(hr)) return hr;
        PROPSPEC spec{};
        spec.ulKind = PRSPEC_LPWSTR;
        spec.lpwstr = const_cast<LPOLESTR>(u"Quenda-70");
        PROPVARIANT value{};
        PropVariantInit(&value);
        value.vt = VT_LPSTR;
        std::string text = "1";
        value.pszVal = text.data();
        hr = user->WriteMultiple(1, &spec, &value, PID_FIRST_USABLE);
        if (SUCCEEDED(hr)) hr = user->Commit(STGC_DEFAULT);
        return hr;
    });
}

// A Word signature as the macros made one: the to-be-signed data of the document (or of the
// sections), the two steps with the signature block placed between them, then the document
// variables that carry the container.
void WordSign(const OfficeExports& office, const std::string& document, const Arguments& args) {
    const OfficeExports::Word& word = office.word;
    std::optional<std::vector<LONG>> sections;
    std::string phrase = "Signed sections";
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sections") sections = SectionList(args[i + 1]);
        if (args[i] == "--sections" && !sections) {
            std::cerr << "qvt-office: not a section list: " << args[i + 1] << "\n";
            MarkFailed();
            return;
        }
        if (args[i] == "--phrase") phrase = args[i + 1];
    }
    if (phrase.empty() || phrase.find_first_of(",|") != std::string::npos ||
        phrase.rfind("##", 0) == 0) {
        std::cerr << "qvt-office: the phrase may not be empty, hold \",\" or \"|\", or begin "
                     "with \"##\"\n";
        MarkFailed();
        return;
    }
    const std::optional<kqoffice::SignatureRecord> record = WordSignatureRecord(document);
    if (!record) {
        std::cerr << "qvt-office: " << document << " is not a Word document\n";
        MarkFailed();
        return;
    }
    word.setDocumentType(document.c_str(), kWordDocumentType);
    const std::string version = VariantText(word.dataVersion(document.c_str()));
    const std::string valueFile =
        WordDataFile(word, document, sections ? &*sections : nullptr, version);
    auto done = [&] {
        if (!valueFile.empty()) DeleteFile(valueFile.c_str());
        word.doneDocumentData(document.c_str());
        word.clearState();
    };
    if (valueFile.empty()) {
        done();
        return;
    }
    std::string sectionId;
    std::string description;
    if (sections) {
        sectionId = VariantText(word.sectionId());
        for (const LONG number : *sections) {
            description += (description.empty() ? "" : ",") + std::to_string(number);
        }
    }
    const Summary summary = SummaryOf(document);
    const std::string bitmap = VariantText(word.prepare(
        valueFile.c_str(), document.c_str(), summary.author.c_str(), summary.title.c_str(),
        summary.company.c_str(), summary.subject.c_str(), kWordVersion, sectionId.c_str(),
        description.c_str(), record->containerText.c_str()));
    if (bitmap.empty()) {
        std::cout << "no signature block\n";
        FailedOrCancelled("no signature block was made");
        done();
        return;
    }
    // The picture goes into the document with the signature, in the same change.
    std::string picture;
    const bool read = ReadWholeFile(bitmap, &picture);
    DeleteFile(bitmap.c_str());
    if (!read) {
        std::cerr << "qvt-office: the signature block could not be placed in " << document << "\n";
    }
    // The second step runs in any case: it ends the prepared state.
    VARIANT container{};
    VariantInit(&container);
    const int completed =
        word.signOver(valueFile.c_str(), "QvtSignatureBlock", kWordVersion, &container);
    const std::string containerText = VariantText(container);
    if (!read) MarkFailed();
    // The result is printed once the signature is in the document: one that could not be
    // written there is no signing done.
    int result = completed;
    if (completed == kZulOfficeDone) {
        std::optional<std::string> rule;
        if (sections) rule = phrase + "," + description + "|" + sectionId + "||" + version;
        const HRESULT written = WriteWordSignature(document, containerText, rule, version, picture);
        if (FAILED(written)) {
            std::cerr << "qvt-office: the signature could not be written into " << document << ": "
                      << hosts::FailureWords(written) << " (" << Hex(static_cast<uint32_t>(written))
                      << ")\n";
            MarkFailed();
            result = kZulOfficeFailed;
        }
    }
    std::cout << result << "\n";
    if (result == completed) JudgeResult(completed);
    done();
}

// The Word signatures as the macros listed them after a verification of the same sections;
// how many were listed.
int ListWordSignatures(const OfficeExports& office, const std::string& document) {
    const OfficeExports::Word& word = office.word;
    const std::optional<kqoffice::SignatureRecord> record = WordSignatureRecord(document);
    if (!record || record->containerText.empty()) return 0;
    std::vector<std::string> ids{""};
    std::vector<std::string> files{
        record->wholeDocSigned ? WordDataFile(word, document, nullptr, record->wholeDocVersion)
                               : std::string()};
    for (const std::string& value : record->ruleValues) {
        const std::optional<kqoffice::SigningRule> rule = kqoffice::ParseSigningRule(value);
        if (!rule) continue;
        const std::vector<LONG> sections(rule->sections.begin(), rule->sections.end());
        const std::string file = WordDataFile(word, document, &sections, rule->dataVersion);
        if (file.empty()) continue;
        ids.push_back(rule->sectionId);
        files.push_back(file);
    }
    word.doneDocumentData(document.c_str());
    auto byteStrings = [](const std::vector<std::string>& texts) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
        for (LONG i = 0; array != nullptr && i < static_cast<LONG>(texts.size()); ++i) {
            const std::string& text = texts[static_cast<size_t>(i)];
            com::Bstr element = com::Bstr::FromBytes(text.data(), text.size());
            SafeArrayPutElement(array, &i, element.get());
        }
        return array;
    };
    SAFEARRAY* idArray = byteStrings(ids);
    SAFEARRAY* fileArray = byteStrings(files);
    VARIANT updated{};
    VariantInit(&updated);
    word.verify(0, kWordVersion, record->containerText.c_str(), "", &idArray, &fileArray, TRUE,
                FALSE, &updated);
    VariantClear(&updated);
    const int count = word.signatureCount(1);
    const std::string container = office_host::ContainerBytesOfText(record->containerText);
    for (int index = 0; index < count; ++index) {
        VARIANT id{};
        VariantInit(&id);
        const int code = word.signerIdAndResult(1, index, &id);
        PrintSignature(index, code, id, container);
    }
    word.clearState();
    for (const std::string& file : files) {
        if (!file.empty()) DeleteFile(file.c_str());
    }
    if (idArray != nullptr) SafeArrayDestroy(idArray);
    if (fileArray != nullptr) SafeArrayDestroy(fileArray);
    return count;
}

// The batch verification's code, then the Word signatures listed.
void WordVerify(const OfficeExports& office, const std::string& document, const Arguments&) {
    PrintBatchCode(office.word.batchVerify(document.c_str(), TRUE, FALSE));
    ListWordSignatures(office, document);
}

// Whether the document's only signatures are Word signatures (none of the Office form).
bool OnlyWordSigned(const OfficeExports& office, const std::string& document) {
    if (!office.wordSigned || !office.officeSigned) return false;
    return office.wordSigned(document.c_str()) == 1 && !office.officeSigned(document.c_str());
}

// The document's container written to `target` (export-stream, extract-qvt): the file
// appears only whole, under a name of its own in its folder first, and never over anything
// that is there (a file, the document itself, a link), nor in the credential folders. (The
// add-in's own export opens the name it is given for writing, whatever it names.) The
// add-in's code, or E_FAIL after the reason was said.
HRESULT WriteContainer(const OfficeExports& office, const std::string& document,
                       const std::string& target) {
    const std::string path = win::MapPath(target);
    if (!path.empty() && hosts::InCredentialFolders(path)) {
        std::cerr << "qvt-office: " << target
                  << " is in the credential folder, which holds the token's credentials; give "
                     "another place\n";
        MarkFailed();
        return E_FAIL;
    }
    struct stat there {};
    if (!path.empty() && ::lstat(path.c_str(), &there) == 0) {
        std::cerr << "qvt-office: " << target << " exists already; give another name\n";
        MarkFailed();
        return E_FAIL;
    }
    std::string temporary = path + ".XXXXXX";
    const int made = path.empty() ? -1 : ::mkstemp(temporary.data());
    if (made < 0) {
        std::cerr << "qvt-office: " << target << " cannot be written (" << std::strerror(errno)
                  << ")\n";
        MarkFailed();
        return E_FAIL;
    }
    ::close(made);
    const HRESULT written = office.returnStream(document.c_str(), temporary.c_str());
    if (FAILED(written)) {
        ::unlink(temporary.c_str());
        std::cerr << "qvt-office: " << document << " holds no signature container to extract\n";
        MarkFailed();
        return written;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        std::cerr << "qvt-office: " << target
                  << (error == EEXIST
                          ? " exists already; give another name"
                          : " cannot be written (" + std::string(std::strerror(error)) + ")")
                  << "\n";
        MarkFailed();
        return E_FAIL;
    }
    return written;
}

// extract-qvt [FILE]: the document's container written to FILE (DOCUMENT.qvt beside the
// document when none is given) and its path printed.
void ExtractContainer(const OfficeExports& office, const std::string& document,
                      const Arguments& args) {
    const std::string target = args.empty() ? document + ".qvt" : Absolute(args[0]);
    if (SUCCEEDED(WriteContainer(office, document, target))) std::cout << target << "\n";
}

// copy-icon's KIND: a number of at most four digits (the add-in has icons of kinds 1, 2 and 4
// to 11).
std::optional<int> IconKind(const std::string& text) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // The add-in's icons are of kinds 1, 2 and 4 to 11: any other number is no kind.
    const int kind = std::stoi(text);
    if (kind < 1 || kind == 3 || kind > 11) return std::nullopt;
    return kind;
}

std::function<bool(const Arguments&)> Exactly(size_t count) {
    return [count](const Arguments& args) { return args.size() == count; };
}

struct Command {
    const char* name;
    std::function<bool(const Arguments&)> accepts;  // the arguments after the command
    LockType lock;
    std::function<void(const OfficeExports&, const std::string& document, const Arguments& args)>
        run;
    bool zulOfficeOnly = false;
    bool kqOfficeOnly = false;
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"sign", Exactly(0), kSigning, Sign},
        {"sign-with-policy", Exactly(1), kSigning,
         [](const OfficeExports& office, const std::string& document, const auto& args) {
             const HRESULT hr = SignWithPolicy(office, document, args[0], gExcel);
             PrintCode(hr);
             if (hr == static_cast<HRESULT>(0x80070032)) {
                 std::cerr << "qvt-office: " << document
                           << " is signed already: its signatures keep the policy they were "
                              "made under, and it takes no other\n";
                 MarkFailed();
             } else if (hr == kPolicyNotRead) {
                 MarkFailed();
             } else if (FAILED(hr)) {
                 FailedWithCode(hr);
             }
         }},
        {"sign-over", [](const Arguments& args) { return args.empty(); }, kSigning, SignOver},
        {"word-sign",
         [](const Arguments& args) {
             if (args.size() % 2 != 0) return false;
             for (size_t i = 0; i < args.size(); i += 2) {
                 if (args[i] != "--sections" && args[i] != "--phrase") return false;
             }
             return true;
         },
         kSigning, WordSign, false, true},
        {"word-verify", Exactly(0), kVerifying, WordVerify, false, true},
        {"sign-over", [](const Arguments& args) { return args.size() == 2 && args[0] == "--word"; },
         kSigning, SignOver, true},
        {"composite-bitmap", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string&, const auto&) {
             VARIANT block = office.compositeBitmap(nullptr);
             if (block.vt != VT_BSTR) {
                 std::cerr << "qvt-office: no signature block: no signature is being made, and "
                              "no sign-over was completed in this run\n";
             }
             PrintVariant(block);
         },
         true},
        {"verify", Exactly(0), kVerifying,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             // A document signed in the Word form only: its Word signatures and their verdicts
             // (the Office verification would find no signature).
             if (OnlyWordSigned(office, document)) {
                 if (ListWordSignatures(office, document) == 0) Judge(kNotValid);
                 return;
             }
             const int verified = office.verify(document.c_str(), 1);
             gResponseWaits = verified == kZulOfficeResponseWaits;
             std::cout << verified << "\n";
             // The signatures the verification found, as the macros listed them.
             const int count = office.signatureCount();
             const std::string container = count > 0 ? OfficeContainerOf(document) : "";
             for (int index = 0; index < count; ++index) {
                 VARIANT id{};
                 VariantInit(&id);
                 const int code = office.signerIdAndResult(index, &id);
                 PrintSignature(index, code, id, container);
             }
             // A verification that listed no signature validated none; one whose container holds
             // none found the document without a signature.
             if (count == 0 && ShownReason() == hosts::FailureWords(kNoSignatureFound)) {
                 std::cout << "no signature\n";
                 Judge(kNoSignature);
             } else if (count == 0) {
                 Judge(kNotValid);
             }
             office.verifyComplete();
         }},
        {"verify-batch",
         [](const Arguments& args) {
             return args.empty() || (args.size() == 1 && args[0] == "--silent");
         },
         kVerifying,
         [](const OfficeExports& office, const std::string& document, const auto& args) {
             PrintBatchCode(office.batchVerify(document.c_str(), args.empty() ? FALSE : TRUE,
                                               gExcel ? TRUE : FALSE));
         }},
        {"save-response", Exactly(0), kSigning,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             // Only a verification before it in the run that gathered new validation
             // responses leaves something to write; otherwise the add-in would fail.
             if (!gResponseWaits) {
                 std::cout << "nothing to save: no verification before it in this run "
                              "gathered a new validation response\n";
                 return;
             }
             gResponseWaits = false;
             const int result = office.saveResponse(document.c_str());
             std::cout << result << "\n";
             if (result != 0) Failed("the validation responses could not be written");
         }},
        {"last-signer", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             PrintVariant(office.lastSigner(document.c_str()));
         }},
        {"delete-last", Exactly(0), kSigning,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             const int result = office.deleteLast(document.c_str());
             if (result == kZulOfficeDone) {
                 gLastDeleted = true;
                 // The document is unchanged until the signing that follows: its last signer
                 // is still the one taken away.
                 VARIANT id = office.lastSigner(document.c_str());
                 gLastDeletedPlacedBlock = id.vt == VT_BSTR && com::BstrToUtf8(id.bstrVal) ==
                                                                   win::Utf16ToUtf8(kBlockStream);
                 VariantClear(&id);
             }
             std::cout << result << "\n";
             JudgeResult(result);
         }},
        {"policy", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             const int result = office.policy(document.c_str());
             std::cout << result << "\n";
             if (result != 0) Failed("the policy could not be shown");
         }},
        {"export-stream", Exactly(1), kOther,
         [](const OfficeExports& office, const std::string& document, const auto& args) {
             const HRESULT hr = WriteContainer(office, document, Absolute(args[0]));
             PrintCode(hr);
             if (FAILED(hr) && !gNotDone) FailedWithCode(hr);
         }},
        {"attach-stream", Exactly(1), kSigning,
         [](const OfficeExports& office, const std::string& document, const auto& args) {
             // Only a container of a document's signatures becomes its signature stream: other
             // bytes would take the place of its signatures, and a container that signs other
             // data would read as its signature.
             if (const auto problem = hosts::FileProblem(win::MapPath(args[0]))) {
                 PrintCode(E_FAIL);
                 Failed(args[0] + ": " + *problem + "; the document is unchanged");
                 return;
             }
             if (const auto problem = qvt::office::SignatureContainerProblem(args[0])) {
                 PrintCode(E_FAIL);
                 Failed(args[0] + " " + *problem + "; the document is unchanged");
                 return;
             }
             const HRESULT hr = office.attachStream(args[0].c_str(), document.c_str());
             PrintCode(hr);
             if (FAILED(hr)) FailedWithCode(hr);
         }},
        {"extract-qvt", [](const Arguments& args) { return args.size() <= 1; }, kOther,
         ExtractContainer},
        {"encrypt", Exactly(0), kEncrypting,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             const int result = office.encrypt(document.c_str());
             std::cout << result << "\n";
             if (result != 0) FailedOrCancelled("the document was not encrypted");
         }},
        {"decrypt", Exactly(0), kEncrypting,
         [](const OfficeExports& office, const std::string&, const auto&) {
             SetLastError(0);
             VARIANT decrypted = office.decrypt();
             const DWORD reason = GetLastError();
             if (decrypted.vt == VT_BSTR) {
                 gDecrypted.Add(Absolute(com::BstrToUtf8(decrypted.bstrVal)));
             } else if (static_cast<HRESULT>(reason) == kZulOfficeSignatureNotValid) {
                 // Nothing handed out: the signature over the data did not verify.
                 std::cerr << "qvt-office: not decrypted: the signature is not valid: "
                           << ShownReason() << "\n";
                 Judge(kNotValid);
             } else if (!JudgeDecryptionFailure(reason)) {
                 if (static_cast<HRESULT>(reason) == kCancelledByUser) {
                     Cancelled();
                 } else {
                     FailedOrCancelled("nothing was decrypted");
                 }
             }
             PrintVariant(decrypted);
         }},
        {"download", Exactly(1), kOther,
         [](const OfficeExports& office, const std::string&, const auto& args) {
             VARIANT file = office.download(args[0].c_str());
             const bool got = file.vt == VT_BSTR && SysStringLen(file.bstrVal) > 0;
             PrintVariant(file);
             if (!got) Failed(args[0] + " could not be downloaded");
         }},
        {"is-signed", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string& document, const auto&) {
             std::cout << office.isSigned(document.c_str()) << "\n";
         }},
        {"about", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string&, const auto&) {
             std::cout << office.about() << "\n";
         }},
        {"help", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string&, const auto&) {
             const size_t before = ui::HelpCalls().size();
             office.help();
             // The file the add-in asked for: one that is not installed is said so (as the
             // box with a display says it); without a display, the file that would open.
             if (ui::HelpCalls().size() == before) return;
             const std::string file = ui::HelpCalls().back().file;
             const std::string found = ui::HelpFileOf(file);
             if (found.empty()) {
                 Failed(ui::MissingHelpText(file));
             } else if (ui::CurrentBackend() != ui::BackendKind::Qt) {
                 std::cout << "help: " << found << "\n";
             }
         }},
        {"settings", Exactly(0), kOther,
         [](const OfficeExports& office, const std::string&, const auto&) {
             SetLastError(ERROR_SUCCESS);
             office.settings();
             if (const DWORD error = GetLastError(); error != ERROR_SUCCESS) {
                 // The manager said itself why it failed.
                 Failed((error & kZulOfficeSettingsEnded) != 0
                            ? "the configuration manager ended with status " +
                                  std::to_string(error & ~kZulOfficeSettingsEnded)
                            : "the configuration manager could not be run: " +
                                  hosts::FailureWords(HRESULT_FROM_WIN32(error)));
             }
         }},
        {"copy-icon", [](const Arguments& args) { return args.size() == 1 && IconKind(args[0]); },
         kOther,
         [](const OfficeExports& office, const std::string&, const auto& args) {
             const int result = office.copyIcon(*IconKind(args[0]));
             std::cout << result << "\n";
             if (result != 0) Failed("no icon of kind " + args[0] + " was put on the clipboard");
         }},
    };
    return commands;
}

std::string InstallDirectory() {
    win::RegKey office;
    if (office.Open(HKEY_LOCAL_MACHINE, kOfficeKey, KEY_READ) != ERROR_SUCCESS) return {};
    return office.ReadString("InstallDirectory").ValueOr(std::string());
}

// Whether the document's extension (its last four characters) is in the add-in's Excel
// list: the data of every value under the "ExcelExt" subkey.
bool IsExcelDocument(const std::string& document) {
    if (document.size() < 4) return false;
    const std::string extension = document.substr(document.size() - 4);
    win::RegKey list;
    if (list.Open(HKEY_LOCAL_MACHINE, (std::string(kOfficeKey) + "\\ExcelExt").c_str(), KEY_READ) !=
        ERROR_SUCCESS) {
        return false;
    }
    for (DWORD index = 0;; ++index) {
        char name[260];
        DWORD nameSize = sizeof name;
        BYTE data[260];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValue(list.Get(), index, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS) {
            return false;
        }
        data[dataSize] = 0;
        if (strcasecmp(reinterpret_cast<const char*>(data), extension.c_str()) == 0) return true;
    }
}

// One command of the command line and the arguments after it.
struct Step {
    const Command* command = nullptr;
    Arguments args;
};

// The commands that sign the document, which a deletion before them takes effect in.
bool IsSigning(std::string_view name) {
    return name == "sign" || name == "sign-with-policy" || name == "sign-over";
}

}  // namespace

int main(int argc, char** argv) {
    if (qvt::hosts::AsksForHelp(argc, argv)) {
        Usage(std::cout);
        return 0;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string answers;
    bool excel = false;
    bool zulOffice = false;
    size_t at = 0;
    for (; at < arguments.size() && arguments[at].rfind("--", 0) == 0; ++at) {
        if (arguments[at] == "--answers" && at + 1 < arguments.size()) {
            answers = arguments[++at];
        } else if (arguments[at] == "--excel") {
            excel = true;
        } else if (arguments[at] == "--zuloffice") {
            zulOffice = true;
        } else {
            Usage();
            return kUsage;
        }
    }
    if (arguments.size() - at < 2) {
        Usage();
        return kUsage;
    }
    const std::string document = arguments[at] == "-" ? std::string() : Absolute(arguments[at]);
    // The commands, separated by "--", each with its arguments; all are checked before the
    // first runs.
    std::vector<Arguments> words(1);
    for (size_t i = at + 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--") {
            words.emplace_back();
        } else {
            words.back().push_back(arguments[i]);
        }
    }
    std::vector<Step> steps;
    for (const Arguments& command : words) {
        if (command.empty()) {
            Usage();
            return kUsage;
        }
        Step step;
        step.args.assign(command.begin() + 1, command.end());
        for (const Command& known : Commands()) {
            if (command[0] == known.name && known.accepts(step.args)) step.command = &known;
        }
        if (step.command == nullptr) {
            if (command[0] == "copy-icon") {
                std::cerr << "qvt-office: copy-icon takes KIND, the number of an icon: 1, 2, or 4 "
                             "to 11\n";
            }
            Usage();
            return kUsage;
        }
        if (step.command->zulOfficeOnly && !zulOffice) {
            std::cerr << "qvt-office: this form of " << command[0] << " needs --zuloffice\n";
            return kUsage;
        }
        if (step.command->kqOfficeOnly && zulOffice) {
            std::cerr << "qvt-office: " << command[0] << " is KqOffice's, not ZulOffice's\n";
            return kUsage;
        }
        steps.push_back(std::move(step));
    }
    // A deletion only keeps the container without its last signature for the signing that
    // follows it in the same run: alone it would write nothing.
    for (size_t i = 0; i < steps.size(); ++i) {
        if (std::string_view(steps[i].command->name) != "delete-last") continue;
        const bool signs = i + 1 < steps.size() && IsSigning(steps[i + 1].command->name);
        if (!signs) {
            std::cerr << "qvt-office: delete-last writes nothing by itself: the last signature "
                         "goes when the signing that follows it replaces it (delete-last -- "
                         "sign)\n";
            return kUsage;
        }
    }

    // A document that is not there, or cannot be read, is said so in words before the add-in
    // is asked about it.
    const auto readsDocument = [](const Step& step) {
        static const std::vector<std::string> none = {
            "composite-bitmap", "decrypt", "download", "about", "help", "settings", "copy-icon"};
        return std::find(none.begin(), none.end(), step.command->name) == none.end();
    };
    if (!document.empty() && std::any_of(steps.begin(), steps.end(), readsDocument)) {
        if (const auto problem = hosts::FileProblem(win::MapPath(document))) {
            std::cerr << "qvt-office: " << arguments[at] << ": " << *problem << "\n";
            return kNoDocument;
        }
    }
    // A document the verifying commands (and is-signed) cannot open as a compound document
    // (junk, or one cut short) is a document that cannot be read, not one without a signature.
    const auto verifies = [](const Step& step) {
        const std::string_view name = step.command->name;
        return name == "verify" || name == "verify-batch" || name == "word-verify" ||
               name == "is-signed";
    };
    if (!document.empty() && std::any_of(steps.begin(), steps.end(), verifies) &&
        !OpensWhole(document)) {
        std::cerr << "qvt-office: " << arguments[at]
                  << ": cannot be read (not a whole Office document)\n";
        return kNoDocument;
    }

    std::string error;
    ui::HostAnswers dialogs;
    if (!dialogs.Start(answers, &error)) {
        std::cerr << "qvt-office: " << error << "\n";
        return kUsage;
    }
    if (!qvt::hosts::PrivateTempFolderUsable("qvt-office")) return kNoAddin;

    gExcel = excel || IsExcelDocument(document);
    if (gExcel) win::SetProcessImageName("EXCEL.EXE");

    int status = 0;
    {
        const com::Apartment apartment;
        const std::string module =
            InstallDirectory() + (zulOffice ? "/lib/ZulOffice.so" : "/lib/KqOffice.so");
        HMODULE addin = LoadLibrary(module.c_str());
        if (addin == nullptr) {
            std::cerr << "qvt-office: cannot load the Office add-in " << module << " (error "
                      << GetLastError() << ")\n";
            return kNoAddin;
        }
        try {
            // The commands run one after the other in the one loaded add-in, so that what one
            // leaves for the next (a kept container, a response to save) is there for it.
            const Addin bound(addin);
            const OfficeExports office = zulOffice ? BindZulOffice(bound) : BindKqOffice(bound);
            for (const Step& step : steps) {
                const int lock = office.getLock(step.command->lock, TRUE);
                if (lock != 0) {
                    std::cerr << "qvt-office: the operation lock was refused (" << lock << ")\n";
                    status = kNoAddin;
                    break;
                }
                const std::string name = step.command->name;
                StartCommand(name);
                if ((name == "verify" || name == "verify-batch" || name == "word-verify") &&
                    !office.isSigned(document.c_str())) {
                    // Nothing to verify: the add-in would only say so in a message box.
                    std::cout << "no signature\n";
                    Judge(kNoSignature);
                } else {
                    step.command->run(office, document, step.args);
                }
                office.releaseLock();
                // A step builds on the one before it ("delete-last -- sign" replaces the
                // signature the deletion took away): after a step that did not do its work,
                // none runs.
                if (gNotDone) break;
            }
        } catch (const std::exception& e) {
            std::cerr << "qvt-office: " << e.what() << "\n";
            status = kNoAddin;
        }
        ui::EndApplication();
        gDecrypted.MoveAside();
        FreeLibrary(addin);
        gDecrypted.MoveBack();
        if (gDecrypted.AnyNotKept()) MarkFailed();
    }
    std::cout.flush();
    const std::vector<std::string> failures = dialogs.Finish();
    if (!failures.empty()) {
        for (const std::string& failure : failures) std::cerr << "qvt-office: " << failure << "\n";
        return kUnexpectedDialog;
    }
    if (status != 0) return status;
    if (gNotDone) return *gNotDone;
    return gVerdict.value_or(0);
}
