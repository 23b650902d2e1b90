// The shell extension's registration, icon handler, selection, menus, command strings and
// property pages.
#include <QImage>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ShellExtTest.h"
#include "shell/filemanager.h"
#include "shell/prsht.h"
#include "res/resources.h"
#include "testing/Tool.h"
#include "ui/testing/pictures.h"
#include "win/module.h"
#include "ui/user.h"
#include "win/strings.h"

namespace zulshellext::test {
namespace {

// Drives the shell extension as a file manager would, either through its COM interfaces in this
// process or through the qvt-shell program, and compares answers, menus, registry and files with
// fixed expectations. The usual path is a selection of files given to Initialize, then a query for
// the interface under test on that same object, which keeps the selection between the calls.
// Registration is tested by exporting the classes before and after a round trip. Dialogs are
// modal, so the answers to them are scripted before the call that opens them. The last test draws
// a real page with Qt and counts pixels in the picture.
constexpr char kClassId[] = "{03C1C4D0-79E6-11D0-BBEE-0040052145FC}";
// The same identifier as kClassId but with a lower-case "d" in "11d0". The registry texts are
// compared as strings, so the two spellings must not be merged: the IconHandler values use this
// one, the property sheet and context menu handlers the other.
constexpr char kIconHandlerId[] = "{03C1C4D0-79E6-11d0-BBEE-0040052145FC}";

// Starts with the extension unregistered, so that the classes exported at the start of a test hold
// none of its keys and can serve as the state to return to.
class RegistrationTest : public ShellExtTest {
protected:
    void SetUp() override {
        ShellExtTest::SetUp();
        ASSERT_EQ(qvt::test::CallServerExport(ZULSHELLEXT_MODULE, "DllUnregisterServer"), S_OK);
    }
};

// The document classes of a machine with Office: ".doc" and ".dot" with plain class keys,
// ".xls" whose class has a "ShellEx" key of its own already, ".xla" without a class.
void WriteDocumentClasses() {
    const struct {
        const char* extension;
        const char* program;
    } classes[] = {
        {".doc", "Word.Document.8"}, {".dot", "Word.Template.8"}, {".xls", "Excel.Sheet.8"}};
    for (const auto& c : classes) {
        qvt::win::RegKey type, program;
        ASSERT_EQ(type.Create(HKEY_CLASSES_ROOT, c.extension, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(type.WriteString(nullptr, c.program), ERROR_SUCCESS);
        ASSERT_EQ(program.Create(HKEY_CLASSES_ROOT, c.program, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(program.WriteString(nullptr, c.program), ERROR_SUCCESS);
    }
    // The foreign "Preview" handler is what gives Excel.Sheet.8 a "ShellEx" key before
    // registration. Unregistering has to leave it there with its value, while the keys added
    // beside it go.
    qvt::win::RegKey preview;
    ASSERT_EQ(preview.Create(HKEY_CLASSES_ROOT, "Excel.Sheet.8\\ShellEx\\Preview", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(preview.WriteString(nullptr, "{00000000-0000-0000-0000-000000000001}"),
              ERROR_SUCCESS);
}

// "ShellExAlreadyPresent" as stored: its type and bytes.
std::pair<DWORD, std::vector<BYTE>> PresentFlag(const char* program) {
    qvt::win::RegKey shellEx;
    const std::string key = std::string(program) + "\\ShellEx";
    if (shellEx.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) != ERROR_SUCCESS) return {};
    // The size goes in as the room in the buffer and comes back as the stored length. A value
    // longer than 16 bytes makes the query fail and ends in the empty answer.
    DWORD type = 0xFFFF, size = 16;
    std::vector<BYTE> data(size);
    if (RegQueryValueEx(shellEx.Get(), "ShellExAlreadyPresent", nullptr, &type, data.data(),
                        &size) != ERROR_SUCCESS) {
        return {};
    }
    // Cuts the buffer to the stored length; without this a flag of four bytes would carry twelve
    // zeros behind it and match no expectation.
    data.resize(size);
    return {type, data};
}

// Collects the regular files below the four menu folders, at whatever depth. The result is empty
// when none of the folders exists, which is how the registration test sees that unregistering
// removed the menus.
std::vector<fs::path> MenuFiles() {
    const fs::path data = qvt::shell::DataHome();
    std::vector<fs::path> files;
    for (const char* folder :
         {"kservices5/ServiceMenus", "kio/servicemenus", "nautilus/scripts", "nemo/actions"}) {
        // The directory iterator throws when its folder is missing, and a folder may well be
        // missing after unregistering.
        if (!fs::exists(data / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(data / folder)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order; sorting makes the list the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The groups of a desktop-entry file, each key once: false when a line is neither a group,
// a key=value pair, a comment nor blank, or a key repeats in its group.
bool ParseDesktopEntry(const fs::path& file,
                       std::map<std::string, std::map<std::string, std::string>>& groups) {
    std::ifstream in(file);
    std::string line, group;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            if (groups.count(group) != 0) return false;
            // Enters the group even if no key follows, so that a second heading of the same name
            // is found by the count above.
            groups[group];
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them: "Exec=a b=c"
        // gives the key "Exec" and the value "a b=c". A pair before the first heading, or one with
        // an empty key, is refused.
        const size_t equals = line.find('=');
        if (group.empty() || equals == std::string::npos || equals == 0) return false;
        // emplace leaves an existing key alone and reports it through the bool, which is how a
        // repeated key is noticed instead of silently replacing the first value.
        if (!groups[group].emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
            return false;
        }
    }
    return true;
}

// Goes once round: classes written, exported, registered twice, registry and menu files checked,
// unregistered, exported again. The checks in between make sure that the equality at the end is
// not reached by a registration that wrote nothing.
TEST_F(RegistrationTest, RegisteringWritesTheHandlersAndUnregisteringPutsTheClassesBack) {
    WriteDocumentClasses();
    // Has to be taken after the document classes are written and before the first registration,
    // since the export at the end is compared with it as a whole.
    const std::string before = qvt::test::ExportClasses();
    // Registering twice (an installation repaired) is registering once.
    ASSERT_EQ(qvt::test::CallServerExport(ZULSHELLEXT_MODULE, "DllRegisterServer"), S_OK);
    // The second run finds "ShellEx" keys under the Word classes that the first run made. It must
    // not take them for keys that were there before: the flags below still have to read 0 for
    // Word.
    ASSERT_EQ(qvt::test::CallServerExport(ZULSHELLEXT_MODULE, "DllRegisterServer"), S_OK);

    // An empty value name stands for the key's default value. The "<no key>" rows check what must
    // not be written: a class for ".xla", which has none here, and a drag and drop handler for
    // folders.
    const struct {
        const char* key;
        const char* value;
        std::string expected;
    } keys[] = {
        {"Word.Document.8\\ShellEx\\IconHandler", "", kIconHandlerId},
        {"Word.Template.8\\ShellEx\\IconHandler", "", kIconHandlerId},
        {"Excel.Sheet.8\\ShellEx\\IconHandler", "", kIconHandlerId},
        {"Excel.Sheet.8\\ShellEx\\Preview", "", "{00000000-0000-0000-0000-000000000001}"},
        {"Excel.Addin", "", "<no key>"},
        {"CLSID\\{03C1C4D0-79E6-11D0-BBEE-0040052145FC}", "", "KVRShSgn"},
        {"CLSID\\{03C1C4D0-79E6-11D0-BBEE-0040052145FC}\\InprocServer32", "", ZULSHELLEXT_MODULE},
        {"CLSID\\{03C1C4D0-79E6-11D0-BBEE-0040052145FC}\\InprocServer32", "ThreadingModel",
         "Apartment"},
        {"*\\shellex\\PropertySheetHandlers\\KVRShSgn", "", kClassId},
        {"*\\shellex\\ContextMenuHandlers\\KVRShSgn", "", kClassId},
        {"Folder\\shellex\\DragDropHandlers\\KVRShSgn", "", "<no key>"},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(qvt::test::ClassesText(k.key, k.value), k.expected) << k.key << " " << k.value;
    }
    const struct {
        const char* program;
        BYTE present;
    } flags[] = {{"Word.Document.8", 0}, {"Word.Template.8", 0}, {"Excel.Sheet.8", 1}};
    // The flag is stored as REG_NONE with four bytes, the first of them 0 or 1. Word.Document.8
    // gives {0, 0, 0, 0} and Excel.Sheet.8 gives {1, 0, 0, 0}, because of its "Preview" key.
    for (const auto& f : flags) {
        EXPECT_EQ(PresentFlag(f.program),
                  (std::pair<DWORD, std::vector<BYTE>>{REG_NONE, {f.present, 0, 0, 0}}))
            << f.program;
    }

    // The file managers' menus: KDE's service menus, Nautilus's scripts, Nemo's actions.
    const std::vector<fs::path> files = MenuFiles();
    const fs::path data = qvt::shell::DataHome();
    for (const char* kde :
         {"kservices5/ServiceMenus/qvt-inkwright.desktop", "kio/servicemenus/qvt-inkwright.desktop",
          "kio/servicemenus/qvt-inkwright-signed.desktop", "nautilus/scripts/Inkwright/Sign",
          "nemo/actions/qvt-inkwright-Sign.nemo_action",
          "nemo/actions/qvt-inkwright-Verify.nemo_action"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), data / kde), files.end()) << kde;
    }
    int actions = 0;
    for (const fs::path& file : files) {
        // Nautilus scripts are told from the other files by their folder,
        // "nautilus/scripts/Inkwright". They are shell text and not desktop entries, so they leave
        // the loop before the parser.
        const bool script = file.parent_path().filename() == "Inkwright";
        if (script || file.string().find("servicemenus") != std::string::npos ||
            file.string().find("ServiceMenus") != std::string::npos) {
            // Applies to the Nautilus scripts and the KDE service menus; Nemo's action files are
            // passed over, as they are read and not run.
            EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none)
                << file;
        }
        if (script) {
            const std::string text = qvt::test::ReadText(file);
            const bool status = file.filename() == "QVT File Status";
            // The selection follows "--files": no file name is read as a separator or option.
            EXPECT_NE(
                text.find(status ? "/qvt-shell' props --files \"$@\"" : "/qvt-shell' invoke '"),
                std::string::npos)
                << text;
            // The quotes around $@ keep a file name with spaces as one word, and nothing may
            // follow it, since what comes after "--files" is read as a file.
            EXPECT_TRUE(text.ends_with(" --files \"$@\"\n")) << text;
            continue;
        }
        std::map<std::string, std::map<std::string, std::string>> groups;
        ASSERT_TRUE(ParseDesktopEntry(file, groups)) << file;
        if (file.extension() == ".desktop") {
            EXPECT_EQ(groups["Desktop Entry"]["Type"], "Service") << file;
            EXPECT_EQ(groups["Desktop Entry"]["X-KDE-Submenu"], "Inkwright") << file;
        }
        for (auto& [group, keys] : groups) {
            // Groups without a command, such as one that only describes the menu, have nothing to
            // check and do not count as actions.
            if (keys.count("Exec") == 0) continue;
            ++actions;
            const std::string& exec = keys["Exec"];
            // Takes the program as the text up to the first space, so this check relies on an
            // installation path without spaces. The path has to be absolute, which makes the
            // action independent of the file manager's PATH.
            const std::string program = exec.substr(0, exec.find(' '));
            EXPECT_TRUE(program.starts_with("/") && program.ends_with("/qvt-shell"))
                << file << ": " << exec;
            // The status page's action opens one file's properties; the others run a verb.
            const bool status = group == "Desktop Action FileStatus" ||
                                file.filename() == "qvt-inkwright-FileStatus.nemo_action";
            // In these entries %f stands for a single file and %F for the whole selection. The
            // status page exists for one file, so its action must use the former, while a verb
            // takes however many files are selected.
            if (status) {
                EXPECT_EQ(exec, program + " props --files %f") << file;
            } else {
                EXPECT_TRUE(exec.ends_with(" --files %F")) << file << ": " << exec;
            }
        }
    }
    // Guards the loop above against passing because no Exec line was met at all.
    EXPECT_GT(actions, 0);
    for (const char* status : {"nemo/actions/qvt-inkwright-FileStatus.nemo_action",
                               "nautilus/scripts/Inkwright/QVT File Status"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), data / status), files.end()) << status;
    }

    // The container files' type: its MIME package and the entry that opens it.
    std::map<std::string, std::map<std::string, std::string>> entry;
    // A file that cannot be opened also parses as true, with no groups; the MimeType check that
    // follows is what shows that the entry was really written.
    ASSERT_TRUE(ParseDesktopEntry(data / "applications/qvt-decrypt-verify.desktop", entry));
    EXPECT_EQ(entry["Desktop Entry"]["MimeType"], "application/x-qvt;");
    EXPECT_EQ(entry["Desktop Entry"]["Exec"], (root_.Path() / "install/bin/qvt-rundll").string() +
                                                  " " + ZULSHELLEXT_MODULE +
                                                  ",OnClickDecryptVerify %f");
    const std::string package = qvt::test::ReadText(data / "mime/packages/qvt-decrypt-verify.xml");
    EXPECT_NE(package.find("<mime-type type=\"application/x-qvt\">"), std::string::npos);
    EXPECT_NE(package.find("<glob pattern=\"*.qvt\"/>"), std::string::npos);

    ASSERT_EQ(qvt::test::CallServerExport(ZULSHELLEXT_MODULE, "DllUnregisterServer"), S_OK);
    // Equality of the whole export covers both directions: "ShellEx" must be gone from the Word
    // classes, which had none, and must remain with "Preview" under Excel.Sheet.8.
    EXPECT_EQ(qvt::test::ExportClasses(), before);
    EXPECT_EQ(MenuFiles(), std::vector<fs::path>());
    EXPECT_FALSE(fs::exists(data / "applications/qvt-decrypt-verify.desktop"));
    EXPECT_FALSE(fs::exists(data / "mime/packages/qvt-decrypt-verify.xml"));
}

// Loads each document through IPersistFile, then asks the same object for its icon. The index
// depends on the kind of document, on its signature and on whether the Office 11.0 keys are there;
// "report.doc" with them gives 16. A text file still gets S_OK and the module's name, but the
// index stays -1.
TEST_F(ShellExtTest, TheIconIndexFollowsTheOfficeVersionAndTheSignature) {
    const struct {
        bool office2003;
        const char* name;
        int index;  // -1: none given
        bool async;
    } cases[] = {
        {true, "report.doc", 16, false},   {true, "report.doc", 16, true},
        {true, "unsigned.xls", 22, false}, {false, "unsigned.xla", 11, false},
        {false, "signed.dot", 1, false},   {false, "notes.txt", -1, false},
    };
    for (const auto& c : cases) {
        if (c.office2003) {
            qvt::win::RegKey word, excel;
            ASSERT_EQ(word.Create(HKEY_LOCAL_MACHINE, "software\\microsoft\\office\\11.0\\word",
                                  KEY_ALL_ACCESS),
                      ERROR_SUCCESS);
            ASSERT_EQ(excel.Create(HKEY_LOCAL_MACHINE, "software\\microsoft\\office\\11.0\\excel",
                                   KEY_ALL_ACCESS),
                      ERROR_SUCCESS);
        } else {
            // The cases share one registry, so the 11.0 keys written for the earlier rows have to
            // be removed before a row without that version.
            RegDeleteTree(HKEY_LOCAL_MACHINE, "software\\microsoft\\office");
        }
        const fs::path document = File(c.name);
        qvt::com::ComPtr<IPersistFile> persist;
        ASSERT_EQ(CoCreateInstance(CLSID_KVRShSgn, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                   reinterpret_cast<void**>(&persist)),
                  S_OK);
        const std::u16string wide = qvt::win::Utf8ToUtf16(document.string());
        ASSERT_EQ(persist->Load(wide.c_str(), 0), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);
        qvt::com::ComPtr<IExtractIconA> icon;
        ASSERT_EQ(persist->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&icon)),
                  S_OK);
        char module[4096] = "";
        // Starts at -1, the value expected for "notes.txt", so an index that is never given cannot
        // be mistaken for icon 0.
        int index = -1;
        UINT flags = 0;
        // With GIL_ASYNC the answer is E_PENDING, yet module, index and flags are filled in as for
        // the direct question; the checks below therefore hold for both.
        EXPECT_EQ(
            icon->GetIconLocation(c.async ? GIL_ASYNC : 0, module, sizeof module, &index, &flags),
            c.async ? E_PENDING : S_OK)
            << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        // GIL_PERINSTANCE tells the shell that the icon belongs to this one file and not to its
        // class, as two files of the same type can differ in their signature.
        EXPECT_EQ(flags, GIL_PERINSTANCE);
        EXPECT_EQ(fs::path(module), fs::path(ZULSHELLEXT_MODULE));
        // S_FALSE asks the shell to load the icon itself from the module and index given before;
        // no icon handles are returned, so the null pointers are fine here.
        EXPECT_EQ(icon->Extract(module, 0, nullptr, nullptr, 16), S_FALSE);
    }
    // Each index names an icon group of the module by its position.
    HMODULE module = LoadLibrary(ZULSHELLEXT_MODULE);
    ASSERT_NE(module, nullptr);
    // Index 0 is group 182 and index 23 is group 205, so the 16 expected for "report.doc" is group
    // 198. Inserting a group into this run would shift the indexes after it.
    for (UINT index = 0; index < 24; ++index) {
        EXPECT_FALSE(qvt::res::FindIcon(module, 182 + index).empty()) << index;
    }
    // 182 + 24 = 206 lies just past the run, which pins its length at 24.
    EXPECT_TRUE(qvt::res::FindIcon(module, 206).empty());
    FreeLibrary(module);
}

// Follows the route of a real file manager: from the extension to the class, from there to the
// IconHandler key, and on to the registered server. Nothing here names the extension's class
// identifier.
TEST_F(ShellExtTest, QvtShellShowsADocumentsIconThroughItsClass) {
    qvt::win::RegKey type, program, word;
    ASSERT_EQ(type.Create(HKEY_CLASSES_ROOT, ".doc", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(type.WriteString(nullptr, "Word.Document.8"), ERROR_SUCCESS);
    ASSERT_EQ(program.Create(HKEY_CLASSES_ROOT, "Word.Document.8", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(
        word.Create(HKEY_LOCAL_MACHINE, "software\\microsoft\\office\\11.0\\word", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    // Comes after the class is written, because registering puts the icon handler under classes
    // that exist at that moment; in the other order ".doc" would have no handler to find.
    ASSERT_EQ(qvt::test::RegisterServer(ZULSHELLEXT_MODULE), S_OK);
    const fs::path document = File("letter.doc");
    // The word "--" separates two commands in one call. Their outputs follow each other, and the
    // exit code 3 comes from the second, which finds no handler.
    const auto shown =
        Shell({"icon", "--async", document.string(), "--", "icon", File("letter.txt").string()});
    EXPECT_EQ(shown.exitCode, 3) << shown.errors;  // .txt has no icon handler
    EXPECT_EQ(shown.output, std::string("module ") + ZULSHELLEXT_MODULE +
                                "\nindex 16\nanswer 0x8000000A (pending)\nno icon handler\n");
}

// A selection needs at least one file: folders alone give E_FAIL, while a folder beside a file is
// accepted. The second half runs a command on such a mixed selection and reads the kept case of
// the name from the question it asks.
TEST_F(ShellExtTest, FoldersAloneAreNoSelectionAndPathsKeepTheirCase) {
    fs::create_directories(folder_ / "sub");
    qvt::com::ComPtr<IContextMenu> menu;
    EXPECT_EQ(Initialize({folder_ / "sub", folder_}, menu), E_FAIL);

    // A read-only folder is still a folder.
    fs::create_directories(folder_ / "locked");
    // Without write permission the folder may carry a read-only attribute beside the directory
    // one, so a folder has to be recognised by its own bit and not by comparing the attributes as
    // a whole.
    fs::permissions(folder_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    qvt::com::ComPtr<IContextMenu> locked;
    EXPECT_EQ(Initialize({folder_ / "locked"}, locked), E_FAIL);
    fs::permissions(folder_ / "locked", fs::perms::owner_all);

    // The name's case is kept: the sign command asks about "Case.TXT.qvt", not "case.txt.qvt".
    const fs::path mixed = File("Mixed/Case.TXT");
    // The container has to exist already; otherwise there would be no question about overwriting
    // it, and no text in which to see the name.
    File("Mixed/Case.TXT.qvt");
    qvt::com::ComPtr<IContextMenu> selection;
    ASSERT_EQ(Initialize({mixed, folder_ / "sub"}, selection), S_OK);
    zulsignhelper::test::Module helper;
    CString cancelled;
    // Fetches the wording of the cancelled error from the helper module itself, so the expected
    // message box follows that module's text.
    ZSH(helper, ZulSignHelperFormatErrorMessage)(static_cast<HRESULT>(0x800704C7), cancelled);
    // The three script steps are in the order in which the command shows them: "No" to overwriting
    // leads to the file dialog, and cancelling that leads to the message box.
    script().ExpectMessageBox(mixed.string() + ".qvt already exists. Do you want to overwrite it?",
                              IDNO);
    script().CancelFileDialog();
    script().ExpectMessageBox(cancelled.str(), IDOK);
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = "Sign";
    // The save was cancelled: so is the command.
    EXPECT_EQ(selection->InvokeCommand(&info), static_cast<HRESULT>(0x800704C7));
}

// Compares the whole menu as qvt-shell prints it. In the expected texts " *" marks the default
// item and " -" a disabled one. A container adds Decrypt/Verify and View Policy at the top, two
// containers disable View Policy, and a mail program adds the three send items.
TEST_F(ShellExtTest, TheMenuFollowsTheSelection) {
    const fs::path text = File("notes.txt");
    const fs::path first = File("a.qvt"), second = File("b.qvt");
    // The end common to all cases. The answer 0x15 is 21, one more than the highest command
    // offset, 20, and it stays the same when fewer items are shown.
    const std::string tail =
        "  ----\n  &Configuration Manager\n  ----\n  Desktop Add-In &Help\n  &About Desktop "
        "Add-In\n----\nanswer 0x00000015\n";
    const std::string send = "  S&ign && send\n  E&ncrypt && send\n  Si&gn, encrypt && send\n";
    const struct {
        const char* name;
        bool mail;
        const char* defaultOperation;  // null: none set
        std::vector<std::string> files;
        std::string expected;
    } cases[] = {
        {"unsigned file with mail",
         true,
         nullptr,
         {text.string()},
         "----\n&Inkwright\n  &Sign *\n  &Encrypt\n  Sign && enc&rypt\n" + send + tail},
        {"unsigned file without mail",
         false,
         nullptr,
         {text.string()},
         "----\n&Inkwright\n  &Sign *\n  &Encrypt\n  Sign && enc&rypt\n" + tail},
        {"two containers",
         false,
         nullptr,
         {first.string(), second.string()},
         "----\n&Inkwright\n  &Decrypt/Verify *\n  View &Policy -\n  &Sign\n  &Encrypt\n  Sign "
         "&& enc&rypt\n" +
             tail},
        {"one container, Sign by default",
         false,
         "Sign",
         {first.string()},
         "----\n&Inkwright\n  &Decrypt/Verify\n  View &Policy\n  &Sign *\n  &Encrypt\n  Sign "
         "&& enc&rypt\n" +
             tail},
        {"one container, another default",
         false,
         "sign",
         {first.string()},
         "----\n&Inkwright\n  &Decrypt/Verify *\n  View &Policy\n  &Sign\n  &Encrypt\n  Sign "
         "&& enc&rypt\n" +
             tail},
    };
    const fs::path noPrograms = root_.Path() / "no-programs";
    fs::create_directories(noPrograms);
    for (const auto& c : cases) {
        // Removes the DefaultOperation of the case before, so that a row with null really runs
        // without one. The last two rows show that the text is compared exactly: "Sign" moves the
        // default, "sign" does not.
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quenda Technologies");
        if (c.mail) NameMailProgram();
        if (c.defaultOperation != nullptr) {
            qvt::win::RegKey office;
            ASSERT_EQ(
                office.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Tarvisk Office",
                              KEY_ALL_ACCESS),
                ERROR_SUCCESS);
            ASSERT_EQ(office.WriteString("DefaultOperation", c.defaultOperation), ERROR_SUCCESS);
        }
        // Points PATH at an empty folder, so that programs installed on the machine running the
        // test cannot decide whether the send items appear.
        qvt::test::ScopedEnv path("PATH", noPrograms.string());
        std::vector<std::string> words{"menu"};
        words.insert(words.end(), c.files.begin(), c.files.end());
        const auto shown = Shell(words);
        EXPECT_EQ(shown.exitCode, 0) << c.name << ": " << shown.errors;
        EXPECT_EQ(shown.output, c.expected) << c.name;
    }
}

// The menu takes a fixed block of 21 identifiers and adds nothing if the host offers fewer. With a
// drop target it also adds nothing, but still answers 21.
TEST_F(ShellExtTest, AHostWithFewIdentifiersOrADropTargetGetsNoItems) {
    const fs::path text = File("notes.txt");
    qvt::com::ComPtr<IContextMenu> menu;
    ASSERT_EQ(Initialize({text}, menu), S_OK);
    HMENU host = CreatePopupMenu();
    // 1000 to 1019 are 20 identifiers, one too few; 1000 to 1020 in the next call are the 21
    // needed. The three items counted then are a separator, the submenu and another separator.
    EXPECT_EQ(menu->QueryContextMenu(host, 0, 1000, 1019, CMF_NORMAL), 0);
    EXPECT_EQ(GetMenuItemCount(host), 0);
    EXPECT_EQ(menu->QueryContextMenu(host, 0, 1000, 1020, CMF_NORMAL), 21);
    EXPECT_EQ(GetMenuItemCount(host), 3);
    DestroyMenu(host);

    qvt::com::ComPtr<IContextMenu> dropped;
    ASSERT_EQ(Initialize({text}, dropped, root_.Path()), S_OK);
    host = CreatePopupMenu();
    EXPECT_EQ(dropped->QueryContextMenu(host, 0, 1000, 1100, CMF_NORMAL), 21);
    EXPECT_EQ(GetMenuItemCount(host), 0);
    DestroyMenu(host);
}

// A handler initialised again (a shell reuses one for a new selection) forgets the earlier
// selection: one container after an unsigned text file is a selection of one signed file.
TEST_F(ShellExtTest, ASecondInitializationReplacesTheSelection) {
    qvt::com::ComPtr<IShellExtInit> init;
    ASSERT_EQ(CoCreateInstance(CLSID_KVRShSgn, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                               reinterpret_cast<void**>(&init)),
              S_OK);
    // Both selections go to the same object, and the second has to replace the first instead of
    // adding to it.
    for (const fs::path& file : {File("notes.txt"), File("a.qvt")}) {
        qvt::com::ComPtr<IDataObject> data;
        ASSERT_EQ(qvt::shell::CreateFileDataObject({file.string()}, &data), S_OK);
        ASSERT_EQ(init->Initialize(nullptr, data.get(), nullptr), S_OK);
    }
    qvt::com::ComPtr<IContextMenu> menu;
    ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    HMENU host = CreatePopupMenu();
    ASSERT_EQ(menu->QueryContextMenu(host, 0, 1000, 1100, CMF_NORMAL), 21);
    // Position 0 is the separator, so the submenu is at 1.
    HMENU popup = GetSubMenu(host, 1);
    ASSERT_NE(popup, nullptr);
    char first[64] = "", second[64] = "";
    GetMenuString(popup, 0, first, sizeof first, MF_BYPOSITION);
    GetMenuString(popup, 1, second, sizeof second, MF_BYPOSITION);
    EXPECT_STREQ(first, "&Decrypt/Verify");
    EXPECT_STREQ(second, "View &Policy");
    // View Policy is disabled for two containers, so finding it enabled shows that one file is
    // counted and not two.
    EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
    DestroyMenu(host);
}

// Asks by command offset, which is the identifier less the first one given by the host. Offset 20
// is the last; 21 is refused with E_INVALIDARG.
TEST_F(ShellExtTest, CommandStringsByOffsetAndType) {
    qvt::com::ComPtr<IContextMenu> menu;
    ASSERT_EQ(Initialize({File("notes.txt")}, menu), S_OK);
    const struct {
        UINT_PTR offset;
        UINT type;
        HRESULT answer;
        const char* text;  // what the buffer holds afterwards
    } cases[] = {
        {2, GCS_VERBA, S_OK, "Sign"},
        {2, GCS_HELPTEXTA, S_OK, "Sign this document"},
        {1, GCS_VERBA, S_OK, "Verify"},
        {1, GCS_HELPTEXTA, S_OK, "unchanged"},
        {0, GCS_VERBA, S_OK, "unchanged"},
        {7, GCS_HELPTEXTA, S_OK, "unchanged"},
        {10, GCS_VERBA, S_OK, "HelpSign"},
        {17, GCS_HELPTEXTA, S_OK, "Encrypt this document, and email it to someone."},
        {20, GCS_VERBA, S_OK, "ViewPolicy"},
        {20, GCS_HELPTEXTA, S_OK, "View policy associated with this document."},
        {19, GCS_VALIDATEA, S_OK, "unchanged"},
        {21, GCS_VERBA, E_INVALIDARG, "unchanged"},
    };
    for (const auto& c : cases) {
        // The preset text shows whether a call wrote anything. Offsets without a string, such as
        // 0, and Verify's help text answer S_OK too, so the return value alone would not tell.
        char buffer[128] = "unchanged";
        EXPECT_EQ(menu->GetCommandString(c.offset, c.type, nullptr, buffer, sizeof buffer),
                  c.answer)
            << c.offset << "/" << c.type;
        EXPECT_STREQ(buffer, c.text) << c.offset << "/" << c.type;
    }
    // Five bytes hold four characters and the terminating zero: "ViewPolicy" is cut to "View", and
    // the answer is still S_OK.
    char small[5] = "";
    EXPECT_EQ(menu->GetCommandString(20, GCS_VERBA, nullptr, small, sizeof small), S_OK);
    EXPECT_STREQ(small, "View");
}

}  // namespace
}  // namespace zulshellext::test

namespace zulshellext::test {
namespace {

// qvt-shell's property sheet: the status page only for one container or signed document; a
// file named as a container that does not read as one shows the page with no description, and
// the host says it is not a container (3). A file that is not there has no page: said so.
TEST_F(ShellExtTest, QvtShellShowsTheStatusPageForOneSignedFile) {
    ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
    // The smallest container: version 2, one datum of version 2 without value or signers.
    const fs::path real = File("real.qvt", std::string("\x30\x0E\x0A\x01\x02\xA3\x09\x30\x07"
                                                       "\x30\x05\x0A\x01\x02\x30\x00",
                                                       16));
    const fs::path container = File("a.qvt", "not a container\n");
    const fs::path other = File("b.qvt", "not a container\n");
    const fs::path unsignedDocument = File("unsigned.doc");
    const fs::path missing = folder_ / "nope.qvt";
    const fs::path folder = root_.Path() / "a folder";
    fs::create_directories(folder);
    // The defaults let a row stop after its output: it then expects the exit code 0.
    const struct {
        const char* name = nullptr;
        std::vector<std::string> words;
        const char* output = nullptr;
        int status = 0;
        const char* errors = "";
    } cases[] = {
        {"two files",
         {"props", container.string(), other.string()},
         "pages 0\nanswer 0x00000000\n"},
        {"an unsigned document",
         {"props", unsignedDocument.string()},
         "pages 0\nanswer 0x00000000\n"},
        {"one container", {"props", real.string()}, "pages 1\nanswer 0x00000000\n"},
        {"junk named as a container",
         {"props", container.string()},
         "pages 1\nanswer 0x00040206 not a container: it cannot be read\n",
         3},
        // After "--files" every word is a file, "--" and "menu" too: one command, no menu (no
        // files of those names are there: said so).
        {"files named -- and menu",
         {"props", "--files", "--", "menu", real.string()},
         "",
         3,
         "qvt-shell: --: no such file\nqvt-shell: menu: no such file\n"},
        // A folder has no properties of the handler's: said so, never the handler's failure.
        {"a folder", {"props", folder.string()}, "", 3, "a folder: is a folder, not a file"},
        {"a file that is not there", {"props", missing.string()}, "", 3, "nope.qvt: no such file"},
        {"the icon of a file that is not there",
         {"icon", (folder_ / "nope.doc").string()},
         "",
         3,
         "nope.doc: no such file"},
        {"the menu of a file that is not there",
         {"menu", missing.string()},
         "",
         3,
         "nope.qvt: no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule presses button 2, IDCANCEL, on page 106. The sheet is modal and would otherwise
        // wait for an answer; rows that show no page leave the rule unused.
        const auto shown = Shell(c.words, "106 = click 2\n");
        EXPECT_EQ(shown.output, c.output);
        // The one rule answers the page when there is one; unused, it is no failure.
        EXPECT_EQ(shown.exitCode, c.status) << shown.errors;
        // Searched for and not compared as a whole, since the messages carry the full path of the
        // file in front of the expected words.
        EXPECT_NE(shown.errors.find(c.errors), std::string::npos) << shown.errors;
    }
}

}  // namespace
}  // namespace zulshellext::test

namespace zulshellext::test {
namespace {

// Uses the Qt backend because the test reads pixels, which have to be really drawn.
class StatusPagePictureTest : public ShellExtTest {
protected:
    StatusPagePictureTest() : ShellExtTest(qvt::ui::BackendKind::Qt) {}
};

// The status page as the desktop shows it (Qt, offscreen), saved beside the test program for
// people to look at: View File and Save File wait for a verification.
TEST_F(StatusPagePictureTest, ThePageBeforeAVerification) {
    const fs::path png = fs::current_path() / "file_status_page.png";
    // A picture left by an earlier run would otherwise satisfy the checks even if saving failed
    // this time.
    fs::remove(png);
    const fs::path container = File("a.qvt", "not a container\n");
    qvt::com::ComPtr<IContextMenu> menu;
    ASSERT_EQ(Initialize({container}, menu), S_OK);
    qvt::com::ComPtr<IShellPropSheetExt> sheet;
    ASSERT_EQ(menu->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet)), S_OK);
    std::vector<HPROPSHEETPAGE> pages;
    // Captures nothing, so that it converts to the plain function pointer AddPages takes; the
    // vector travels through the LPARAM instead. TRUE tells the extension that its page was
    // accepted.
    const auto add = [](HANDLE page, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(list)->push_back(
            static_cast<HPROPSHEETPAGE>(page));
        return TRUE;
    };
    ASSERT_EQ(sheet->AddPages(add, reinterpret_cast<LPARAM>(&pages)), S_OK);
    ASSERT_EQ(pages.size(), 1u);
    // In dialog units until MapDialogRect turns it into pixels in place, which needs the window
    // and its font and so has to wait for the script step.
    RECT expected{0, 0, 222, 277};
    RECT shown{};
    // Filled while the sheet is open and used after it has closed, when the controls can no longer
    // be asked for their places.
    RECT verify{}, view{}, save{};
    script()
        .On(106)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            // 1017 is Verify/Decrypt, 1023 View File and 1025 Save File, the same three controls
            // whose ink is counted in the picture below.
            EXPECT_TRUE(page.Control(1017).enabled);
            EXPECT_FALSE(page.Control(1023).enabled);
            EXPECT_FALSE(page.Control(1025).enabled);
            EXPECT_FALSE(page.Control(1037).visible);
        })
        .Do([&](HWND window) {
            // The sheet with its page: at least the page's size.
            MapDialogRect(window, &expected);
            GetWindowRect(window, &shown);
            const qvt::ui::WindowSnapshot sheet = qvt::ui::TakeSnapshot(window);
            verify = qvt::ui::testing::PlaceInPicture(sheet, 1017);
            view = qvt::ui::testing::PlaceInPicture(sheet, 1023);
            save = qvt::ui::testing::PlaceInPicture(sheet, 1025);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(window, png.string()));
        })
        .Click(IDOK);
    // Runs the sheet and with it the script, so the rectangles and the picture exist only after
    // this returns.
    qvt::shell::ShowPropertySheet("a.qvt", pages);
    EXPECT_TRUE(script().Empty());
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    // The picture has to fit into the window's rectangle and be at least as large as the page,
    // which allows for the sheet's parts around it without fixing their size.
    EXPECT_LE(picture.width(), shown.right - shown.left);
    EXPECT_LE(picture.height(), shown.bottom - shown.top);
    EXPECT_GE(picture.width(), expected.right - expected.left);
    EXPECT_GE(picture.height(), expected.bottom - expected.top);
    // Verify/Decrypt is drawn enabled, its label in black; View File and Save File disabled,
    // their labels in gray only.
    using qvt::ui::testing::CountPixels;
    using qvt::ui::testing::DarkInk;
    using qvt::ui::testing::GrayInk;
    EXPECT_GT(CountPixels(picture, verify, DarkInk, 3), 20);
    for (const RECT& disabled : {view, save}) {
        // A single dark pixel would mean a label drawn as enabled; the gray count then shows that
        // the label is there at all and the place is not simply blank.
        EXPECT_EQ(CountPixels(picture, disabled, DarkInk, 3), 0);
        EXPECT_GT(CountPixels(picture, disabled, GrayInk, 3), 20);
    }
}

}  // namespace
}  // namespace zulshellext::test
