// qvt-credential: the user's first credential on the software token, and the token's
// credentials that can sign.
//
//   qvt-credential new "SUBJECT" [--password-stdin] [--file NAME]
//   qvt-credential list
//
// new: the credential file control makes a key pair and a self-issued certificate for
// SUBJECT, "KEY=value;" pairs each ended by ';' ("CN=Ann Lee;O=Acme;C=IN;"; keys CN, SN, OU,
// T, O, C, L, ST, SA, PA, E). The credential goes into the user's credential folder as
// "<common name>.eid", or NAME (".eid" added when it lacks it), never over a file there: a
// name that is taken gets "(1)", "(2)", ... before ".eid". It is then imported for good onto
// the software token as the user's own credential. The password is typed twice on the
// terminal without echo, or read once (one line) from standard input with --password-stdin;
// never from the command line. Prints the file's path, the certificate's subject and SHA-1
// fingerprint (as `openssl x509 -noout -subject -fingerprint -sha1` prints them) and the
// import.
//
// list: the subject and fingerprint of each credential of the token that has a private key.
//
// Exit statuses: 0 done; 1 a wrong command line, or a subject that gives no common name
// (nothing is made then); 2 the password refused (empty) or the two entries differ; 3 the
// control made no credential (its status on standard error); 4 the credential file not
// written; 5 the import failed (list: the token could not be read); 6 an unexpected failure
// (out of memory). Whatever fails, no credential file of this run is left behind.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qvt::credential {

enum ExitStatus {
    kDone = 0,
    kUsage = 1,
    kPasswordRefused = 2,
    kNotMade = 3,
    kNotWritten = 4,
    kNotImported = 5,
    kUnexpected = 6,
};

// Runs the command line (without the program's name); what it prints goes to `out`, its
// complaints to `errors`. Standard input is read for --password-stdin.
int RunCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors);

}  // namespace qvt::credential
