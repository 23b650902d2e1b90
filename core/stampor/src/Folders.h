// The folders of the program: the per-user credential folders, the remembered folders of
// the file dialogs, the checks of chosen paths, and small file helpers. Paths are taken as
// the user typed them (never case-folded); Windows paths map into the system root, and a
// folder ends at the last "/" or "\".
#pragma once

#include <string>

#include "ui/afxwin.h"

namespace qvt::stampor {

// The remembered folders of the file dialogs (ReadFolderSetting index).
enum FolderSetting : int {
    kInputDirectory = 0,          // watermark bitmaps
    kImportFromDirectory = 1,     // credentials to import
    kExportToDirectory = 2,       // exported credentials
    kSignatureFileDirectory = 3,  // signature-image (.esg) files
    kKioskDirectory = 4,          // the signing-station page
    kToBeSignedDirectory = 5,     // credentials to counter-sign
};

// The key of the remembered folders under HKEY_CURRENT_USER.
inline constexpr char kFolderSettingsKey[] = "Software\\Quenda Technologies\\Tarvisk Office";
// The value name of a remembered folder, or null for an index outside the table.
const char* FolderSettingName(int index);

// The user's credential folder (the profile folder + "\QVT Credentials"), created with its
// subfolder "Others"; empty when the profile folder is unknown.
std::string GetCredentialFolders();

// Whether `path` names a file of the user's credential folder or of its "Others" folder
// (whatever names or links lead there): the token signs with the credentials kept there, so
// nothing but the credential manager's own import and creation writes into them.
bool InCredentialFolders(const std::string& path);

// The remembered folder of a file dialog; My Documents when none is stored, empty when the
// settings key can neither be opened nor made.
CString ReadFolderSetting(int index);
// Stores the folder of the path (up to and including its last separator).
void WriteFolderSetting(const CString& path, int index);
// A file to be read must exist and not be a folder; the folder of a file to be written must
// exist and be writable. The failure is shown with the caption; on success the folder is
// remembered under the index.
BOOL CheckChosenPath(BOOL isFolder, const CString& path, const CString& caption, int index);
// The user's documents folder; empty when the shell cannot give it.
CString GetMyDocumentPath();

// The path as the file system's (Windows paths through the path map).
std::string MappedPath(const std::string& path);
// The name exists and is not a folder.
// The program's string `id`.
CString LoadText(UINT id);
// `name` inside `folder`: joined by "\\" unless the folder ends with a separator.
std::string JoinPath(const std::string& folder, const std::string& name);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Whether two paths name one folder (by its device and inode, whatever links lead there).
bool SameFolder(const std::string& first, const std::string& second);
// Everything up to and including the last "/" or "\"; empty without one.
std::string FolderOfPath(const std::string& path);

}  // namespace qvt::stampor
