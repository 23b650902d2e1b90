// Starting a client setup that a control downloaded: the part that the web-form client
// control and the signature-image rendering control share.
//
// A setup arrives as a signed program (a CMS SignedData carrying the program, see
// capi/wintrust.h). It is read into memory once; WinVerifyTrust checks those bytes (a pinned
// publisher's valid code signature); the program is taken out of the same bytes, written
// once into a new file of a new folder of mode 0700 inside the private temporary folder, and
// started from that open file with the arguments {path, "-s"}, that folder as its current
// directory, without a shell and without waiting. Nothing runs that was not checked, and the
// caller's current directory stays as it was.
#pragma once

#include <string>

namespace qvt::vqwfqdn {

enum class SetupStart {
    kStarted,
    kNotTrusted,  // no valid signature of a pinned code-signing publisher; nothing is left
    kNotStarted,  // the program could not be written or started; nothing is left
};

// Starts the setup in the signed file `downloaded` (which is deleted in every case) as
// `name` in a new folder; *started receives the started program's path. `logTag` is the
// caller's log component.
SetupStart StartSignedSetup(const std::string& downloaded, const std::string& name,
                            const char* logTag, std::string* started);

// Deletes a setup that StartSignedSetup started, and its folder; false when it cannot.
bool DeleteStartedSetup(const std::string& started);

// Whether a URL names the https scheme (its case aside): a setup is fetched over nothing else.
bool IsHttpsUrl(const std::string& url);

}  // namespace qvt::vqwfqdn
