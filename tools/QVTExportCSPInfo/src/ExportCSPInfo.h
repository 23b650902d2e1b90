// QVTExportCSPInfo: asks the signing providers (VqSign, KQSign) and the encryption providers
// (VqEncrypt, KQEncrypt) which cryptographic service providers, hash algorithms, bulk ciphers
// and key lengths they offer, and writes the answer as a REGEDIT4 registry file of the
// "Service Providers" keys of the profile manager or the policy manager.
//
// Command line: "-profile" or "-policy" (in any case) and an optional file name, in either
// order; a name without ".reg" gets it, and without a name a save dialog asks for one. The
// file is written beside its target and put in place only once it is whole, so a provider
// failure or a short write leaves no file that could be imported later.
//
// Single-threaded; COM on the calling thread. Message boxes and the save dialog go through
// the dialog layer, with the texts of the executable's string table.
#pragma once

#include <string>
#include <vector>

#include "com/guid.h"
#include "win/files.h"
#include "workbench/ProviderRecords.h"

namespace qvtexportcspinfo {

// How the program ends: the status a shell sees (documented in the README).
enum ExitCode : int {
    kExitWritten = 0,         // the file was written
    kExitNotWritten = 1,      // too many arguments, the save dialog cancelled, no memory
    kExitNoFlag = 2,          // neither "-profile" nor "-policy" among the arguments
    kExitProviderFailed = 3,  // a provider could not be created or did not list its providers
    kExitOutputFailed = 4,    // the output file could not be created or written
};

// The program: `arguments` are the words after the program's name.
ExitCode WinMain(const std::vector<std::string>& arguments);

// Which manager's keys and which section.
enum Mode { kModeProfile = 1, kModePolicy = 2 };
enum Kind { kKindSigning = 1, kKindEncryption = 2 };

// The section base: a key line without its closing bracket. 0, or -1 for another kind, -2
// for another mode.
int ConstructServProvName(std::string* base, int mode, int kind);

// The REGEDIT4 text as it is written, piece by piece, into the replacement of the output
// file. A write that fails is remembered, and every later one is skipped.
class RegFile {
public:
    DWORD Begin(const std::string& path) { return file_.Begin(path, qvt::win::DocumentFileMode()); }
    void Write(const std::string& text);
    DWORD Status() const { return status_; }
    DWORD Commit();

private:
    qvt::win::FileReplacement file_;
    DWORD status_ = ERROR_SUCCESS;
};

// The lines of one provider object of the Signing or the Encryption section. S_OK, or the
// failure to create the object or to list its providers.
HRESULT WriteSignInfo(RegFile& file, const std::string& base, const CLSID& provider);
HRESULT WriteEncrInfo(RegFile& file, const std::string& base, const CLSID& provider);

// A name or text between double quotes as REGEDIT4 reads it: backslash and double quote
// escaped by a backslash.
std::string Quoted(const std::string& text);

}  // namespace qvtexportcspinfo
