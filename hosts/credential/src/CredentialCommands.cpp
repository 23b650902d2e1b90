/*
 * Runs the command line that makes a credential or lists the token's signing certificates, and
 * turns each outcome into an exit status. Making one is a chain in which each step needs the one
 * before: check the subject, read the password, have the control write a temporary file, copy it
 * into the credential folder, then import that copy into the software token. A failure ends the
 * chain with its own message, and the files made so far are deleted, so a placed file remains only
 * after a successful import. Results go to `out`, complaints to `errors`.
 */
#include "CredentialCommands.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "CertificateText.h"
#include "CredentialFolder.h"
#include "vqcreds/SubjectName.h"
#include "TokenCredentials.h"
#include "com/apartment.h"
#include "hosts/failure_words.h"
#include "hosts/password_entry.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/guard.h"
#include "win/path_text.h"
#include "win/paths.h"

namespace qvt::credential {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;
constexpr char kFirstPrompt[] = "Password for the new credential: ";
constexpr char kSecondPrompt[] = "The same password again: ";
constexpr char kExtension[] = ".eid";
// A credential the control made is a small PKCS #12 file; anything larger is not one.
constexpr size_t kMaxCredentialSize = size_t{16} * 1024 * 1024;

constexpr char kUsageText[] =
    "usage: qvt-credential new \"SUBJECT\" [--password-stdin] [--file NAME]\n"
    "       qvt-credential list\n"
    "SUBJECT: KEY=value pairs, each ended by ';', e.g. \"CN=Ann Lee;O=Acme;C=IN;\"\n";

struct NewRequest {
    std::string subject;
    // Absent when no --file was given; the file name then comes from the subject's common name.
    std::optional<std::string> file;
    bool passwordFromStandardInput = false;
};

// The file name for the credential: NAME as given, or the common name with the characters a
// file name cannot hold replaced, and a leading dot (which would hide the file) too; ".eid"
// added when missing. Empty when there is none.
std::string FileNameOf(const NewRequest& request, const std::string& commonName) {
    // A common name "A/B" becomes "A_B.eid" and ".ann" becomes "_ann.eid". A NAME from --file is
    // not altered here, because ParseNew has already refused one that is empty, holds a slash, or
    // is "." or "..".
    std::string name = request.file.value_or(commonName);
    if (!request.file) {
        std::replace(name.begin(), name.end(), '/', '_');
        if (name.starts_with('.')) name.front() = '_';
    }
    if (name.empty()) return {};
    if (!win::EndsWithNoCase(name, kExtension)) name += kExtension;
    return name;
}

// The new credential's password, or the exit status that refuses it.
std::optional<int> ReadPassword(const NewRequest& request, win::SecretString* password,
                                std::ostream& errors) {
    using hosts::PasswordEntry;
    // An empty optional means success here, and a value is the status to exit with. Only the
    // terminal path asks twice; a line from standard input is taken as it is.
    const PasswordEntry entry = request.passwordFromStandardInput
                                    ? hosts::ReadPasswordLine(STDIN_FILENO, password)
                                    : hosts::AskPassword(kFirstPrompt, kSecondPrompt, password);
    switch (entry) {
        case PasswordEntry::Read:
            return std::nullopt;
        case PasswordEntry::Empty:
            errors << "qvt-credential: an empty password is refused: a credential without one "
                      "is public and cannot sign\n";
            return kPasswordRefused;
        case PasswordEntry::Different:
            errors << "qvt-credential: the two passwords differ\n";
            return kPasswordRefused;
        case PasswordEntry::NoTerminal:
            break;
    }
    // Only NoTerminal reaches this point. It covers a failed read from either source, so the words
    // depend on which one the request chose.
    errors << (request.passwordFromStandardInput
                   ? "qvt-credential: standard input cannot be read\n"
                   : "qvt-credential: no terminal to ask for the password on; give it on "
                     "standard input with --password-stdin\n");
    return kUsage;
}

// The first key of the subject's "KEY=value;" pairs that names no field a subject holds,
// or nothing when every key does.
std::optional<std::string> UnknownField(std::string_view text) {
    // A default SubjectNameInfo serves as the list of known keys: Value gives null for a key it
    // has no field for, which differs from a field that exists but is not set.
    const vqcreds::SubjectNameInfo known;
    // Only text closed by ';' is examined: in "CN=Ann;X=1" the loop checks CN and stops, as no ';'
    // follows X=1.
    for (size_t start = 0, end = text.find(';'); end != std::string_view::npos;
         start = end + 1, end = text.find(';', start)) {
        const std::string_view pair = text.substr(start, end - start);
        const size_t equals = pair.find('=');
        // A piece without '=' or with nothing before it has no key to check, so it is passed over
        // here; the common name test in NewCredential still applies to the subject as a whole.
        if (equals == std::string_view::npos || equals == 0) continue;
        if (known.Value(pair.substr(0, equals)) == nullptr) {
            return std::string(pair.substr(0, equals));
        }
    }
    return std::nullopt;
}

int NewCredential(const NewRequest& request, std::ostream& out, std::ostream& errors) {
    // The subject is checked before the password is read, so nobody types a password for a request
    // that would be refused anyway.
    if (const std::optional<std::string> unknown = UnknownField(request.subject)) {
        errors << "qvt-credential: the subject's field \"" << *unknown
               << "\" is not one a credential holds (CN, SN, OU, T, O, C, L, ST, SA, PA, E)\n";
        return kUsage;
    }
    vqcreds::SubjectNameInfo subject;
    vqcreds::FillSubjectNameInfo(request.subject, subject);
    const std::optional<std::string>* commonName = subject.Value("CN");
    // The pointer is tested first, then whether the field was filled; both must hold before
    // **commonName is read below.
    if (commonName == nullptr || !commonName->has_value() || !subject.NamesSomeone()) {
        errors << "qvt-credential: the subject gives no common name (\"CN=...;\", each pair "
                  "ended by ';')\n";
        return kUsage;
    }
    const std::string fileName = FileNameOf(request, **commonName);
    win::SecretString password;
    if (const std::optional<int> refused = ReadPassword(request, &password, errors)) {
        return *refused;
    }
    const std::string folder = CredentialFolder();
    if (folder.empty()) {
        errors << "qvt-credential: the credential folder cannot be made\n";
        return kNotWritten;
    }

    // The apartment is a local of the whole function, so it stays initialised through both the
    // creation and the import further down.
    const com::Apartment apartment;
    if (!apartment.Initialised()) {
        errors << "qvt-credential: the component apartment cannot be initialised\n";
        return kNotMade;
    }
    QVT_LOG_TRACE(kLogTag, "New credential for %s", request.subject.c_str());
    std::string status;
    DWORD writeError = ERROR_SUCCESS;
    // An empty result has two meanings, told apart by writeError: a value other than ERROR_SUCCESS
    // is a file that could not be written, while ERROR_SUCCESS means no credential was made and
    // `status` holds the reason.
    const std::string made = CreateCredentialFile(request.subject, password, &status, &writeError);
    if (made.empty() && writeError != ERROR_SUCCESS) {
        errors << "qvt-credential: the credential file was not written: "
               << hosts::FailureWords(HRESULT_FROM_WIN32(writeError)) << "\n";
        return kNotWritten;
    }
    if (made.empty()) {
        errors << "qvt-credential: no credential was made: " << status << "\n";
        return kNotMade;
    }
    // The control's file is a temporary one: it goes whatever happens next.
    std::vector<uint8_t> bytes;
    // The content must be in memory before the temporary file is deleted on the next line. The
    // result is kept and looked at only afterwards, so a failed read does not leave that file
    // behind.
    const DWORD read = win::ReadRegularFile(made, kMaxCredentialSize, bytes);
    DeleteFile(made.c_str());
    std::string placed;
    // A failed read skips the placing and passes its own code on, so one test below reports both
    // failures as kNotWritten.
    const DWORD written =
        read != ERROR_SUCCESS
            ? read
            : PlaceNewFile(folder, fileName,
                           {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &placed);
    if (written != ERROR_SUCCESS) {
        errors << "qvt-credential: the credential file was not written in " << folder << " (error "
               << written << ")\n";
        return kNotWritten;
    }
    QVT_LOG_TRACE(kLogTag, "Credential written as %s", placed.c_str());

    Bytes certificate;
    std::string error;
    // The import takes the path of the placed file, not the bytes in memory, so the file has to be
    // in the folder first. It is opened with the same password it was made with.
    if (FAILED(ImportOntoToken(placed, password, &certificate, &error))) {
        // A credential the token does not hold is not the one asked for: none is left.
        DeleteFile(placed.c_str());
        errors << "qvt-credential: the software token did not import the credential: " << error
               << "\n";
        return kNotImported;
    }
    // The credential is already imported here, so a certificate that cannot be described only
    // leaves out its two lines; the command still ends with kDone.
    const std::optional<CertificateText> text = DescribeCertificate(certificate);
    out << "file=" << placed << "\n";
    if (text) out << text->subject << "\n" << text->fingerprint << "\n";
    out << "Imported into the software token (slot 2)\n";
    return kDone;
}

int ListCredentials(std::ostream& out, std::ostream& errors) {
    const com::Apartment apartment;
    if (!apartment.Initialised()) {
        errors << "qvt-credential: the component apartment cannot be initialised\n";
        return kNotImported;
    }
    std::vector<Bytes> certificates;
    std::string error;
    // A token that cannot be read ends the command with kNotImported, while a token with no
    // certificates prints nothing and ends with kDone.
    if (FAILED(ListSigningCertificates(&certificates, &error))) {
        errors << "qvt-credential: the software token's credentials cannot be read: " << error
               << "\n";
        return kNotImported;
    }
    for (const Bytes& certificate : certificates) {
        const std::optional<CertificateText> text = DescribeCertificate(certificate);
        // One certificate that does not decode is skipped, so the others are still listed.
        if (!text) continue;
        out << text->subject << "\n" << text->fingerprint << "\n";
    }
    return kDone;
}

// The request of a "new" command line, or nothing when it is not one (*why then says what is
// wrong with it, when more than the usage can tell).
std::optional<NewRequest> ParseNew(const std::vector<std::string>& arguments, std::string* why) {
    NewRequest request;
    bool subjectGiven = false;
    // Starts at 1 because arguments[0] is the word "new" itself. Options and the subject may come
    // in any order.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A second --password-stdin fails this test, and since it begins with "--" it cannot be
        // the subject either, so it ends in the last branch and refuses the line. A repeated
        // --file goes the same way.
        if (argument == "--password-stdin" && !request.passwordFromStandardInput) {
            request.passwordFromStandardInput = true;
        } else if (argument == "--file" && !request.file && i + 1 < arguments.size()) {
            // The increment consumes the value, so the loop does not see it again as a subject.
            // The bound in the condition above guarantees that it exists.
            request.file = arguments[++i];
            if (request.file->empty() || request.file->find('/') != std::string::npos ||
                *request.file == "." || *request.file == "..") {
                *why = "--file takes a file name in the credential folder, without a folder: \"" +
                       *request.file + "\"";
                return std::nullopt;
            }
        } else if (!subjectGiven && !argument.starts_with("--")) {
            request.subject = argument;
            subjectGiven = true;
        } else {
            // *why stays empty here, so the caller prints the usage alone.
            return std::nullopt;
        }
    }
    if (!subjectGiven) return std::nullopt;
    return request;
}

}  // namespace

int RunCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors) {
    static constexpr win::GuardCodes<int> kGuard{kUnexpected, kUnexpected,
                                                 win::ReportToStandardError};
    return win::Guard(kGuard, [&] {
        if (!arguments.empty() && arguments[0] == "new") {
            std::string why;
            if (const std::optional<NewRequest> request = ParseNew(arguments, &why)) {
                return NewCredential(*request, out, errors);
            }
            if (!why.empty()) errors << "qvt-credential: " << why << "\n";
        } else if (arguments.size() == 1 && arguments[0] == "list") {
            return ListCredentials(out, errors);
        } else if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
            out << kUsageText;
            return 0;
        }
        // Reached by an unknown or missing command, by "list" with extra arguments, and by a "new"
        // line that ParseNew refused, in which case the reason, if there is one, has been printed
        // above.
        errors << kUsageText;
        // The cast gives this return the same type as the others, since a lambda without a
        // declared return type needs them all to agree.
        return static_cast<int>(kUsage);
    });
}

}  // namespace qvt::credential
