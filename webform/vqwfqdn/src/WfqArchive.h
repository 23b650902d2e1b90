// The client archive of signed pages: where the downloads of a signing request go (the download
// root), the user's archive switch, and the per-document registry record.
//
// Per user, under HKEY_CURRENT_USER "Software\Quenda Technologies\Quenda WFQ":
//   CLNTArchive    "yes" or "no": the user's choice (absent: not asked yet)
//   NRInfoDir      the root when archiving: the chosen folder + "\CLNTARCH" ("/CLNTARCH" for a
//                  Linux folder)
//   NrInfoTempDir  the root otherwise: the temporary folder + "/CLNTARCH"
//   <session id>\  PAGE, RCPT, ARCHIVE_MODE, UserAgent of one signed document
// A root is chosen once (the chooser asks the user the first time an archived download has
// none) and reused until the value is gone.
//
// RegisterPath is reachable by the page: it records only paths of the archive's own layout,
// root/hash/session/signature, below one of the two stored roots, and only the page types
// "PAGE" and "RCPT"; anything else is refused with status 209.
#pragma once

#include <string>

#include "WfqStatus.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

inline constexpr char kClientKey[] = "Software\\Quenda Technologies\\Quenda WFQ";
inline constexpr char kValueRoot[] = "NRInfoDir";
inline constexpr char kValueTempRoot[] = "NrInfoTempDir";
inline constexpr char kValueArchive[] = "CLNTArchive";

// Whether a path is a Linux path (its separator is "/"); a drive path's is "\".
inline bool IsLinuxPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

class CWfqArchive {
public:
    explicit CWfqArchive(WfqState& state) : state_(state) {}

    // The download root for the archive flag (1 may become 0 when the user switched the archive
    // off); empty on failure with the status set.
    std::string DoRegistrySettings(LONG* archive);
    // The folder the user chose (TRUE) or the temporary folder when the user declined (FALSE).
    bool GetDirforClientNRInfo(std::string* folder);
    // The user's temporary folder with its trailing separator; empty with status 209.
    std::string GetTempFolder();
    // Drops one trailing separator of *folder, appends "CLNTARCH" and stores it under `name`.
    bool StoreArchiveRoot(const char* name, std::string* folder);

    BOOL SetClientArchive(BOOL archive);
    BOOL GetClientArchive();
    BOOL RegisterPath(const std::string& filePath, const std::string& pageType);
    // Writes `value` as the value `valueName` of the session's subkey ("/" turned into "\" for
    // a drive path, except in UserAgent).
    bool RegisterPDFPath(const std::string& value, const std::string& sessionId,
                         const std::string& valueName);

private:
    WfqState& state_;
};

}  // namespace qvt::vqwfqdn
