// The file managers' menus (shell/filemanager.h).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shell/filemanager.h"
#include "win/files.h"

namespace qvt::shell {

namespace {

// Writes and removes the desktop files that offer a program's actions in file managers' menus (KDE
// service menus, Nautilus scripts, Nemo actions) and that tie a MIME type to a program. Small
// helpers build the path of each file under DataHome(); writing and removal share them, so a file
// is found again only with the same ids, titles, labels and verbs. The text builders escape for
// the reader of their format (desktop entry, Exec argument, XML or sh), and Write puts the text in
// place. No state is kept between calls.
std::string Home() {
    // An empty or relative HOME is passed over, so that the paths do not depend on the current
    // folder; the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

// The files of one menu, by the folders that hold them.
std::string KdeFile(const std::string& folder, const FileManagerMenu& menu, bool signedTypes) {
    // The suffix keeps the two variants of a menu apart: the id "acme" gives "acme.desktop" and
    // "acme-signed.desktop" in the same folder.
    return DataHome() + "/" + folder + "/" + menu.id + (signedTypes ? "-signed" : "") + ".desktop";
}
// Writing and removal both loop over this list, so an entry taken out of it would leave files
// written earlier behind.
const char* const kKdeFolders[] = {"kservices5/ServiceMenus", "kio/servicemenus"};

// Nautilus shows a folder below its scripts folder as a submenu, so the title serves as the
// folder's name.
std::string ScriptFolder(const FileManagerMenu& menu) {
    return DataHome() + "/nautilus/scripts/" + WithoutAccelerators(menu.title);
}
// A script's file name: its label, with "/" (which no file name holds) as "-".
std::string ScriptFile(const FileManagerMenu& menu, const FileManagerAction& action) {
    std::string name = WithoutAccelerators(action.label);
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    return ScriptFolder(menu) + "/" + name;
}
// The verb tells the actions of one menu apart here; two actions with the same verb would share a
// file, the later one replacing the earlier.
std::string NemoFile(const FileManagerMenu& menu, const FileManagerAction& action) {
    return DataHome() + "/nemo/actions/" + menu.id + "-" + action.verb + ".nemo_action";
}

// A value of a desktop entry: its escapes for the characters the format reserves.
std::string EntryValue(const std::string& text) {
    // One pass over the input, so that a backslash added for one character is not escaped again. A
    // raw line break would end the value and start a new line of the entry.
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// The files follow "--files", after which the program reads every argument as a file: a
// file named "--" or "-x" is no separator or option then.
std::string Exec(const FileManagerMenu& menu, const FileManagerAction& action) {
    // The two escapes are nested in the reverse order of reading: the entry's value is decoded
    // first, then the command line. A program "/opt/a$b" becomes "/opt/a\$b" in double quotes, and
    // then its backslash is doubled. The field codes %f (one file) and %F (a list) stay outside
    // ExecArgument, which would turn them into literal text.
    if (action.properties) return EntryValue(ExecArgument(menu.program) + " props --files %f");
    return EntryValue(ExecArgument(menu.program) + " invoke " + ExecArgument(action.verb) +
                      " --files %F");
}

// The files of a file type handler.
std::string ApplicationFile(const FileTypeHandler& handler) {
    return DataHome() + "/applications/" + handler.id + ".desktop";
}
std::string MimePackageFile(const FileTypeHandler& handler) {
    return DataHome() + "/mime/packages/" + handler.id + ".xml";
}

// The id becomes part of a file name, and a slash in it would lead into another folder.
bool PlainName(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id != "." && id != "..";
}

// A text in XML character data or an attribute value.
std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Characters are replaced one at a time, so the "&" of an added entity is not escaped
        // again. The apostrophe may stay, since the attributes built here stand in double quotes.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A text in single quotes for sh.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoted text is closed, an escaped
        // quote added and the text opened again: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// MimeType applies to the whole entry and not to a single action, so the actions for signed types
// need an entry of their own. Each call builds one of the two and passes over the actions that
// belong to the other.
std::string ServiceMenu(const FileManagerMenu& menu, bool signedTypes) {
    std::string mime;
    if (signedTypes) {
        // A container has no MIME type of its own: it is application/octet-stream.
        mime = "application/octet-stream;";
        for (const std::string& type : menu.signedMimeTypes) mime += type + ";";
    } else {
        mime = "all/allfiles;";
    }
    std::string actions, sections;
    for (const FileManagerAction& action : menu.actions) {
        if (action.signedTypesOnly != signedTypes) continue;
        actions += action.verb + ";";
        // The group's name must repeat the verb listed under Actions, as that is how the entry's
        // reader finds an action's label and command.
        sections += "\n[Desktop Action " + action.verb +
                    "]\nName=" + EntryValue(WithoutAccelerators(action.label)) + "\n";
        if (!action.comment.empty()) sections += "Comment=" + EntryValue(action.comment) + "\n";
        sections += "Exec=" + Exec(menu, action) + "\n";
    }
    return "[Desktop Entry]\nType=Service\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nMimeType=" +
           mime + "\nActions=" + actions +
           "\nX-KDE-Submenu=" + EntryValue(WithoutAccelerators(menu.title)) + "\n" + sections;
}

std::string NemoAction(const FileManagerMenu& menu, const FileManagerAction& action) {
    std::string extensions;
    if (action.signedTypesOnly) {
        for (const std::string& extension : menu.signedExtensions) {
            // The list holds bare extensions: ".abc" and "abc" both give "abc;".
            extensions += (extension.starts_with(".") ? extension.substr(1) : extension) + ";";
        }
    } else {
        extensions = "any;";
    }
    // Selection has to agree with the field code that Exec chose: "s" (a single file) goes with %f
    // of the properties command, "notnone" (one or more) with %F.
    return "[Nemo Action]\nName=" +
           EntryValue(WithoutAccelerators(menu.title) + ": " + WithoutAccelerators(action.label)) +
           "\nComment=" + EntryValue(action.comment) + "\nExec=" + Exec(menu, action) +
           "\nSelection=" + (action.properties ? "s" : "notnone") + "\nExtensions=" + extensions +
           "\n";
}

std::string Script(const FileManagerMenu& menu, const FileManagerAction& action) {
    // The verb is quoted for sh and not with ExecArgument, because a shell reads this line. The
    // closing "$@" in double quotes passes each selected file as one argument, even with blanks in
    // its name, and exec puts the program in the shell's place.
    const std::string command =
        (action.properties ? std::string(" props") : " invoke " + ShellQuoted(action.verb)) +
        " --files";
    return "#!/bin/sh\n# " + WithoutAccelerators(menu.title) + ": " +
           WithoutAccelerators(action.label) + " on the selected files.\nexec " +
           ShellQuoted(menu.program) + command + " \"$@\"\n";
}

bool Write(const std::string& path, const std::string& text, mode_t mode) {
    // The folders come first, since on a fresh account the file manager's folder may not exist
    // yet.
    if (win::MakeFolders(win::FolderOf(path), 0755) != ERROR_SUCCESS) return false;
    // chmod sets the exact mode whatever the process's umask is; a file whose mode cannot be set
    // counts as not written.
    return win::ReplaceFile(path, text, mode) == ERROR_SUCCESS && chmod(path.c_str(), mode) == 0;
}

}  // namespace

// The trash folder is built on this path too, so a change here moves it along with the menus. A
// relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
std::string DataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return data;
    }
    return Home() + "/.local/share";
}

std::string WithoutAccelerators(const std::string& text) {
    std::string out;
    // A doubled "&" stands for one literal character and a single one only marks the shortcut
    // letter: "&Sign && send" becomes "Sign & send". A single "&" at the end is dropped.
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '&') {
            out += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '&') {
            out += '&';
            ++at;
        }
    }
    return out;
}

std::string ExecArgument(const std::string& argument) {
    // Desktop Entry Specification, "The Exec key": an argument holding a reserved character
    // is quoted, and inside the quotes `"`, "`", "$" and "\" are escaped with "\"; a literal
    // "%" is "%%" everywhere.
    static constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string escaped;
    for (char c : argument) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    // The test looks at the unescaped argument, and "%" alone does not call for quotes: "50%"
    // gives 50%% without them. An empty argument must be quoted, or it would vanish from the
    // command line.
    if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos) {
        return escaped;
    }
    std::string quoted = "\"";
    for (char c : escaped) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool WriteFileManagerMenus(const FileManagerMenu& menu) {
    // The program must be an absolute path, because the file managers start it later from folders
    // and search paths unknown here.
    if (!menu.program.starts_with("/") || menu.id.empty() ||
        menu.id.find('/') != std::string::npos) {
        return false;
    }
    bool done = true;
    for (const char* folder : kKdeFolders) {
        for (bool signedTypes : {false, true}) {
            // Write stands before "&& done", so that one failure does not keep the remaining files
            // from being written; the result still reports it.
            done =
                Write(KdeFile(folder, menu, signedTypes), ServiceMenu(menu, signedTypes), 0755) &&
                done;
        }
    }
    for (const FileManagerAction& action : menu.actions) {
        // Nautilus runs only scripts with the execute permission, while a Nemo action is merely
        // read, hence the two modes.
        done = Write(ScriptFile(menu, action), Script(menu, action), 0755) && done;
        done = Write(NemoFile(menu, action), NemoAction(menu, action), 0644) && done;
    }
    return done;
}

void RemoveFileManagerMenus(const FileManagerMenu& menu) {
    // The same test of the id as in writing, so that no path outside the menu folders is built
    // from it.
    if (menu.id.empty() || menu.id.find('/') != std::string::npos) return;
    for (const char* folder : kKdeFolders) {
        // Results of unlink are ignored: a file that is already gone, or was never written, does
        // not stop the rest.
        for (bool signedTypes : {false, true}) unlink(KdeFile(folder, menu, signedTypes).c_str());
    }
    for (const FileManagerAction& action : menu.actions) {
        unlink(ScriptFile(menu, action).c_str());
        unlink(NemoFile(menu, action).c_str());
    }
    // rmdir removes only an empty folder, so scripts that someone else put there stay, and the
    // folder with them.
    rmdir(ScriptFolder(menu).c_str());
}

}  // namespace qvt::shell

namespace qvt::shell {

bool WriteFileTypeHandler(const FileTypeHandler& handler) {
    if (!PlainName(handler.id) || handler.command.empty() ||
        !handler.command.front().starts_with("/")) {
        return false;
    }
    std::string exec;
    // Each word is escaped by itself and the blanks between words are added afterwards; escaping
    // the joined text would make it a single argument. The "%f" is appended later, so that it
    // remains a field code.
    for (const std::string& argument : handler.command) exec += ExecArgument(argument) + " ";
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=" + EntryValue(handler.name) +
        "\nExec=" + EntryValue(exec + "%f") + "\nMimeType=" + handler.mimeType +
        ";\nNoDisplay=true\nTerminal=false\n";
    const std::string package =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" +
        XmlText(handler.mimeType) + "\">\n    <comment>" + XmlText(handler.comment) +
        "</comment>\n    <glob pattern=\"" + XmlText(handler.pattern) +
        "\"/>\n  </mime-type>\n</mime-info>\n";
    // The MIME package is written first, but the application entry is tried even when that fails;
    // the result is true only when both are in place.
    const bool written = Write(MimePackageFile(handler), package, 0644);
    return Write(ApplicationFile(handler), entry, 0644) && written;
}

void RemoveFileTypeHandler(const FileTypeHandler& handler) {
    // A refused id has never been written under, so there is nothing to remove.
    if (!PlainName(handler.id)) return;
    unlink(ApplicationFile(handler).c_str());
    unlink(MimePackageFile(handler).c_str());
}

}  // namespace qvt::shell
