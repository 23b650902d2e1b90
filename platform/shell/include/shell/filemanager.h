// The desktop file managers' counterparts of a shell extension's context-menu keys: a
// submenu of actions that each run one program with the selected files.
//
// Written into the user's data folder ($XDG_DATA_HOME, default ~/.local/share):
//   KDE (Dolphin): a service menu of type "Service" in "kservices5/ServiceMenus/" (KDE 5) and
//     "kio/servicemenus/" (KDE 6), executable as KDE 6 requires; one file "<id>.desktop"
//     for the actions offered on every file and one "<id>-signed.desktop" for those offered
//     on the signed types, each with the submenu title (X-KDE-Submenu);
//   GNOME (Nautilus): one executable script per action in "nautilus/scripts/<title>/";
//   Cinnamon (Nemo): one action file per action in "nemo/actions/" ("<id>-<verb>.nemo_action").
// Every action runs `<program> invoke <verb> --files <files>`, a properties action
// `<program> props --files <file>` (after "--files" the program takes every argument as a
// file, whatever its name): Exec lines quote the program as the Desktop Entry Specification
// requires, the scripts pass their arguments on unchanged.
//
// A file type handler makes the desktop open a type of file with one program: a MIME package
// "mime/packages/<id>.xml" (the type and its file name pattern) and an application entry
// "applications/<id>.desktop" for that type, which runs the command with the file.
#pragma once

#include <string>
#include <vector>

#include "shell/shlobj.h"

namespace qvt::shell {

struct FileManagerAction {
    std::string label;    // the menu text (accelerator marks are dropped: "&Sign" is "Sign")
    std::string verb;     // the handler's verb ("Sign")
    std::string comment;  // the help text, or ""
    bool signedTypesOnly = false;  // offered only on the signed types, not on every file
    bool properties = false;       // runs "<program> props" on one file instead of the verb
};

struct FileManagerMenu {
    std::string id;       // the base of the file names ("qvt-inkwright")
    std::string title;    // the submenu's text (accelerator marks dropped)
    std::string program;  // the absolute path of the program the actions run
    // The signed types, as extensions with their dot (".qvt", ".doc") and MIME types.
    std::vector<std::string> signedExtensions;
    std::vector<std::string> signedMimeTypes;
    std::vector<FileManagerAction> actions;
};

struct FileTypeHandler {
    std::string id;        // the base of the file names ("qvt-decrypt-verify")
    std::string name;      // the application entry's name
    std::string mimeType;  // "application/x-qvt"
    std::string comment;   // what a file of the type is
    std::string pattern;   // its file names ("*.qvt")
    // The absolute path of the program and its arguments; the file is added as the last.
    std::vector<std::string> command;
};

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QVT_SHELL_API std::string DataHome();
// A menu text without its accelerator marks: "&&" is "&", a single "&" goes.
QVT_SHELL_API std::string WithoutAccelerators(const std::string& text);
// One argument of an Exec line, quoted where the Desktop Entry Specification asks for it.
QVT_SHELL_API std::string ExecArgument(const std::string& argument);

// Writes every file (replacing earlier ones); false when one could not be written or the
// program is not an absolute path.
QVT_SHELL_API bool WriteFileManagerMenus(const FileManagerMenu& menu);
// Removes the files the menu writes (and the script folder when it is left empty).
QVT_SHELL_API void RemoveFileManagerMenus(const FileManagerMenu& menu);

// Writes the MIME package and the application entry (replacing earlier ones); false when one
// could not be written, the id is no plain name or the program is not an absolute path. The
// desktop's caches are refreshed by SHChangeNotify(SHCNE_ASSOCCHANGED) (shell/shlext.h).
QVT_SHELL_API bool WriteFileTypeHandler(const FileTypeHandler& handler);
QVT_SHELL_API void RemoveFileTypeHandler(const FileTypeHandler& handler);

}  // namespace qvt::shell
