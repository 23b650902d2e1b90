// ZulOffice as the Office macros meet it: loaded by path into a system root where the
// signing control, the encryption control and the certificate and key utility are
// registered, its exports bound by name and by ordinal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "com/com.h"
#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/gdi.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/memory.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/registry.h"
#include "workbench/IVqWBUtil.h"
#include "storage/storage.h"
#include "zuloffice/ZulOffice.h"

namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;

// The exports' explanation boxes carry this caption. The about box has one of its own and is
// compared apart from them.
constexpr char kCaption[] = "MS Office Add-In Message";

// The export of the loaded module under the header's name and type.
#define EXPORT(name) reinterpret_cast<decltype(&(name))>(Bound(#name))

// Gives each test its own system root, registry entries and loaded module, so a test may delete a
// key or leave a control behind without touching the next. Tests queue the boxes they expect in
// script(), call an export through Bound, and then read what the recorder saw.
class ZulOfficeTest : public qvt::ui::testing::ScriptedTest {
protected:
    // The order matters: the root comes first because the keys and servers are written into it,
    // and the module is loaded last, so whatever it looks up finds them in place. A failed ASSERT
    // leaves at once, with module_ still null.
    void SetUp() override {
        ScriptedTest::SetUp();
        root_ = std::make_unique<qvt::test::ComSystemRoot>();
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        // Both product keys name the same folder, so the paths expected below all start at
        // install_. Nothing here creates that folder; the settings test does so when it needs a
        // program in it.
        for (const char* key : {"Software\\Quenda Technologies\\quenda QVT",
                                "Software\\Quenda Technologies\\Tarvisk Office"}) {
            qvt::win::RegKey product;
            ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
            ASSERT_EQ(product.WriteString("InstallDirectory", install_.string()), ERROR_SUCCESS);
        }
        for (const char* server : {ZULBNR_MODULE, ZEDIVAZ_MODULE, VQWBUTIL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        module_ = LoadLibrary(ZULOFFICE_MODULE);
        ASSERT_NE(module_, nullptr);
    }
    // Undoes SetUp backwards: the module goes while the root it was registered against still
    // exists. googletest runs this even after a fatal failure in SetUp, hence the null check.
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
        root_.reset();
        ScriptedTest::TearDown();
    }

    // Looks the export up afresh on each use. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value; the streamed name tells which export was missing.
    FARPROC Bound(const char* name) {
        FARPROC bound = GetProcAddress(module_, name);
        EXPECT_NE(bound, nullptr) << name;
        return bound;
    }

    // What the certificate and key utility says of a code.
    static std::string UtilityText(HRESULT code) {
        // Expected texts are asked of the utility itself, so the tests do not fix its wording,
        // only that the exports show the same text.
        ComPtr<IVqWBUtil> utility;
        EXPECT_EQ(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   utility.OutVoid()),
                  S_OK);
        LPSTR text = nullptr;
        // A failure gives an empty string, so a caller that relies on the text should first check
        // that it is not empty.
        if (!utility || FAILED(utility->FormatErrorMessage(static_cast<DWORD>(code), &text))) {
            return {};
        }
        // Copied before the buffer goes back to the utility, which allocated it and must free it.
        // A null text reads as empty, since a std::string cannot be built from null.
        std::string copy = text != nullptr ? text : "";
        utility->VqWBUtilFree(eByteArr, text);
        return copy;
    }

    std::unique_ptr<qvt::test::ComSystemRoot> root_;
    qvt::test::TempDir folder_{"zuloffice"};
    // Initialised from folder_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const fs::path install_ = folder_.Path() / "install";
    HMODULE module_ = nullptr;
};

// Walks the export list, whose useful lines hold an ordinal and a name, and asks the loaded module
// for each export both ways. The two answers must be the same address.
TEST_F(ZulOfficeTest, EveryExportIsBoundByNameAndByItsOrdinal) {
    std::ifstream list(ZULOFFICE_EXPORTS);
    ASSERT_TRUE(list);
    std::string line;
    int ordinals = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        int ordinal = 0;
        std::string name;
        // Blank lines, # lines and lines that do not start with a number and a name are passed
        // over without a failure. The count after the loop is what notices an entry lost this way.
        if (line.empty() || line[0] == '#' || !(fields >> ordinal >> name)) continue;
        ++ordinals;
        const FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
        // Needed beside the comparison below: if neither lookup found anything, two nulls would
        // compare equal.
        EXPECT_NE(byOrdinal, nullptr) << ordinal;
        EXPECT_EQ(byOrdinal, GetProcAddress(module_, name.c_str())) << ordinal << " " << name;
    }
    // Fixed on purpose: adding or removing an export means changing this number together with the
    // list.
    EXPECT_EQ(ordinals, 40);
    // The ordinals the library does not use.
    for (const int unused : {28, 36, 41, 48}) {
        EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(unused)), nullptr) << unused;
    }
}

TEST_F(ZulOfficeTest, TheVerificationsControlLivesUntilTheVerificationIsComplete) {
    // A missing document: a failure shown only when asked for.
    EXPECT_EQ(EXPORT(ZulOfficeVerifyCompoundDocument)("a.doc", FALSE), kZulOfficeCancelled);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    // This reference is kept to the end of the comparisons, well past the completion of the
    // verification.
    IDispatch* first = EXPORT(ZulOfficeGetNrDispatch)();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(EXPORT(ZulOfficeGetSignatureCount)(), 0);
    VARIANT id{};
    id.vt = VT_I4;  // the export must empty it
    // Index -1 with no signatures at all. The unsigned constant does not fit an int, so the cast
    // brings it to the export's signed result, -1073741824.
    EXPECT_EQ(EXPORT(ZulOfficeGetSignerIdAndVerfResult)(-1, &id), static_cast<int>(0xC0000000));
    EXPECT_EQ(id.vt, VT_EMPTY);
    IDispatch* again = EXPORT(ZulOfficeGetNrDispatch)();
    EXPECT_EQ(again, first);
    // Each dispatch pointer handed out is a reference of the caller's own, so asking twice means
    // releasing twice.
    again->Release();
    EXPORT(ZulOfficeVerifyComplete)();
    IDispatch* next = EXPORT(ZulOfficeGetNrDispatch)();
    ASSERT_NE(next, nullptr);
    // The comparison means something only because first is still referenced: had it been released
    // already, the new control could have been given the same address.
    EXPECT_NE(next, first);
    next->Release();
    first->Release();

    // The box has to be queued before the call that shows it. The same missing file now gives
    // kZulOfficeFailed, where the silent call above gave kZulOfficeCancelled.
    script().ExpectMessageBox(UtilityText(STG_E_FILENOTFOUND), IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeVerifyCompoundDocument)("a.doc", TRUE), kZulOfficeFailed);
    EXPORT(ZulOfficeVerifyComplete)();
}

// A document that is not there: each export explains it as its flow does.
TEST_F(ZulOfficeTest, AMissingDocumentIsExplainedByEachExportsRule) {
    const std::string missing = UtilityText(STG_E_FILENOTFOUND);
    // Without this, a utility that failed would give an empty text, and the expectations below
    // would wait for an empty box.
    ASSERT_FALSE(missing.empty());
    script().ExpectMessageBox(missing, IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeSignCompoundDocument)("a.doc", "", "", "", ""), kZulOfficeFailed);
    // This export does not pass on the utility's text: it shows a fixed one and returns 1. With an
    // empty name, two lines down, it returns 0 and no box is queued for it.
    script().ExpectMessageBox("General Fail", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeSaveStoredResponse)("a.doc"), 1);
    EXPECT_EQ(EXPORT(ZulOfficeSaveStoredResponse)(""), 0);
    // The batch export hands the storage error itself to its caller, so no box is queued here
    // either.
    EXPECT_EQ(EXPORT(ZulOfficeBatchVerifyDocument)("a.doc", TRUE, FALSE), STG_E_FILENOTFOUND);
    script().ExpectMessageBox(missing, IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeDeleteLastSignature)("a.doc"), kZulOfficeFailed);
    // The deletion leaves the controls to the export that follows; this one releases them.
    EXPORT(ZulOfficeVerifyComplete)();
    EXPECT_EQ(EXPORT(ZulOfficeReturnStream)("a.doc", "b.qvt"), E_FAIL);
    EXPECT_EQ(EXPORT(ZulOfficeGetQVTFromCompoundFile)("a.doc", nullptr), E_FAIL);
    // The queued boxes have all been shown; one left over would mean that an export kept silent.
    EXPECT_TRUE(script().Empty());
    for (const auto& shown : qvt::ui::ShownMessageBoxes()) EXPECT_EQ(shown.caption, kCaption);
}

TEST_F(ZulOfficeTest, AControlThatCannotBeCreatedIsExplainedOnce) {
    // Takes away the ProgID that SetUp registered, so this one control can no longer be found by
    // it while the other servers stay registered.
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "ZEDIVAZ.ZedivazCtrl.1"), ERROR_SUCCESS);
    script().ExpectMessageBox("Initialization of controls failed  ", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeSignCompoundDocument)("a.doc", "", "", "", ""), kZulOfficeFailed);
    // A failed creation is not remembered: each of the three exports tries again and explains it
    // once, which makes the three boxes counted below. The two spaces at the end belong to the
    // text.
    script().ExpectMessageBox("Initialization of controls failed  ", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeGetNrDispatch)(), nullptr);
    script().ExpectMessageBox("Initialization of controls failed  ", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeGetLastSignerId)("a.doc").vt, VT_EMPTY);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), 3u);
    // No call goes through a missing control.
    EXPECT_EQ(EXPORT(ZulOfficeGetSignatureCount)(), 0);
    EXPECT_EQ(EXPORT(ZulOfficeClearState)(), 0);
}

// First checks that an unknown kind leaves the clipboard alone, then that each known kind puts a
// 16 by 16 picture there.
TEST_F(ZulOfficeTest, IconsGoToTheClipboardOnTheMenuColour) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // Clipboard memory must be movable. Once SetClipboardData succeeds the system owns the block,
    // so it is not freed here. The two bytes are "x" and its terminator.
    HGLOBAL mark = GlobalAlloc(GMEM_MOVEABLE, 2);
    std::memcpy(GlobalLock(mark), "x", 2);
    GlobalUnlock(mark);
    ASSERT_NE(SetClipboardData(CF_TEXT, mark), nullptr);
    ASSERT_TRUE(CloseClipboard());
    // One below the known kinds, the gap between them and one above. The text put there before
    // must survive, so the export has to refuse the kind before it empties the clipboard.
    for (const int unknown : {0, 3, 12}) {
        EXPECT_EQ(EXPORT(ZulOfficeCopyIconToClipboard)(unknown), 1) << unknown;
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT)) << "kind " << unknown << " emptied it";
    }
    for (const int kind : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(OpenClipboard(nullptr));
        // Emptied for each kind, so a picture found afterwards cannot be the one the previous kind
        // left.
        EmptyClipboard();
        CloseClipboard();
        EXPECT_EQ(EXPORT(ZulOfficeCopyIconToClipboard)(kind), 0);
        ASSERT_TRUE(OpenClipboard(nullptr));
        // The handle still belongs to the clipboard: it is used only until CloseClipboard and
        // never deleted here.
        auto picture = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
        BITMAP size{};
        EXPECT_NE(GetObject(picture, sizeof size, &size), 0);
        EXPECT_EQ(size.bmWidth, 16);
        EXPECT_EQ(size.bmHeight, 16);
        // The icon's corner is its white ground, not the menu colour: something was drawn.
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, picture);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
        // The picture must be out of the device context before that is deleted and the clipboard
        // closed.
        SelectObject(dc, old);
        DeleteDC(dc);
        CloseClipboard();
    }
}

// A 24-bit BMP file of the size given.
std::string Bitmap(int width, int height) {
    // Rows of a BMP are padded to a multiple of four bytes: a width of 250 gives 750 bytes,
    // rounded up to 752, so 100 rows take 75200 bytes and the whole file 75254.
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t data = static_cast<uint32_t>(stride * height);
    std::string file(54 + data, '\x7f');
    // Writes the lowest byte first, as the format wants on any host: 75254 becomes F6 25 01 00.
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, 54 + data, 4);
    put(6, 0, 4);
    // The pixels start right after the 14-byte file header and the 40-byte information header.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(30, 0, 4);
    put(34, data, 4);
    put(38, 2835, 4);
    put(42, 2835, 4);
    put(46, 0, 4);
    put(50, 0, 4);
    return file;
}

TEST_F(ZulOfficeTest, SmallExports) {
    // A new empty temporary file.
    VARIANT temporary = EXPORT(ZulOfficeGetTempFileName)();
    ASSERT_EQ(temporary.vt, VT_BSTR);
    // Converted before VariantClear, which frees the string.
    const fs::path made = qvt::com::BstrToUtf8(temporary.bstrVal);
    VariantClear(&temporary);
    // parent_path() drops the separator that TempFolder() ends with, so it is put back for the
    // comparison.
    EXPECT_EQ(made.parent_path().string() + "/", qvt::win::TempFolder());
    EXPECT_EQ(made.filename().string().rfind("Zul", 0), 0u) << made;
    EXPECT_EQ(made.extension(), ".tmp");
    EXPECT_TRUE(fs::is_regular_file(made));
    EXPECT_EQ(fs::file_size(made), 0u);

    // Copies and shredding.
    const fs::path source = folder_.Path() / "source.bmp";
    const fs::path target = folder_.Path() / "target.bmp";
    qvt::test::WriteFile(source, Bitmap(250, 100));
    // The target already exists, so the copy has to replace what it holds.
    qvt::test::WriteFile(target, "old");
    EXPECT_EQ(EXPORT(ZulOfficeCopyFile)(source.c_str(), target.c_str()), 1);
    EXPECT_EQ(qvt::test::ReadText(target), qvt::test::ReadText(source));
    EXPECT_EQ(EXPORT(ZulOfficeCopyFile)(source.c_str(), nullptr), 0);
    EXPECT_EQ(EXPORT(ZulOfficeCopyFile)((folder_.Path() / "none").c_str(), target.c_str()), 0);
    EXPECT_EQ(EXPORT(ZulOfficeShredFile)(nullptr), 0);
    EXPECT_EQ(EXPORT(ZulOfficeShredFile)(""), 0);
    EXPECT_EQ(EXPORT(ZulOfficeShredFile)(target.c_str()), 1);
    EXPECT_FALSE(fs::exists(target));

    // A bitmap's size.
    int width = 0;
    int height = 0;
    EXPECT_EQ(EXPORT(ZulOfficeGetBMPWidthHt)(source.c_str(), &width, &height), 1);
    EXPECT_EQ(width, 250);
    EXPECT_EQ(height, 100);
    // The empty temporary file made above has no header to read, so the call must report 0.
    EXPECT_EQ(EXPORT(ZulOfficeGetBMPWidthHt)(made.c_str(), &width, &height), 0);

    // The about box, and the help of the add-in and of the product.
    script().ExpectMessageBox("MS Office Add-In", IDOK);
    EXPECT_EQ(EXPORT(ZulOfficeAboutBox)(), 1);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes().back().caption, "Inkwright MS Office Add-In");
    const std::string addinHelp = install_.string() + "\\inkwright.CHM";
    // The box names the file as this system names it, never with a backslash.
    script().ExpectMessageBox(install_.string() + "/inkwright.CHM", IDOK);
    // Both help calls are recorded in order, but a box is expected only for the add-in's own file.
    // The recorder keeps the name with its backslash, the box shows it with a slash.
    EXPORT(ZulOfficeHelp)();
    EXPORT(HelpDisplay)();
    const auto& help = qvt::ui::HelpCalls();
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].file, addinHelp);
    EXPECT_EQ(help[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(help[0].data, 1806u);
    EXPECT_EQ(help[1].file, install_.string() + "\\qvt.CHM>$global_show");
    EXPECT_EQ(help[1].data, 2100u);

    EXPECT_EQ(EXPORT(ZulOfficeIsDocumentSigned)(source.c_str()), FALSE);
    EXPECT_EQ(EXPORT(ZulOfficeGetModuleHandle)(), module_);
}

TEST_F(ZulOfficeTest, SettingsStartTheConfigurationManagerAndWaitForIt) {
    // Not installed: the start fails and nothing is shown.
    EXPORT(ZulOfficeSettings)();
    // The attempt is recorded even though the program could not be started.
    ASSERT_EQ(qvt::ui::StartedPrograms().size(), 1u);
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].file, install_.string() + "\\ZulConfig.exe");
    EXPECT_EQ(qvt::ui::StartedPrograms()[0].parameters, "-active zuloffice.dll 1");
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());

    // Installed: it runs in the install directory with its arguments, and the export
    // returns once it has ended.
    const fs::path program = install_ / "bin" / "ZulConfig";
    fs::create_directories(program.parent_path());
    const fs::path record = folder_.Path() / "started.txt";
    // The pause makes the waiting visible: an export that returned at once would be back before
    // the script had written its record. The record holds the working directory and the arguments.
    qvt::test::WriteFile(program,
                         "#!/bin/sh\nsleep 0.2\necho \"$(pwd) $*\" > '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    EXPORT(ZulOfficeSettings)();
    EXPECT_EQ(qvt::test::ReadText(record), install_.string() + " -active zuloffice.dll 1\n");
}

// Pins the results as callers get them: 0 for an argument of 2, then 2 for an argument of 1. One
// release answers both calls; the second finds nothing to release and returns FALSE.
TEST_F(ZulOfficeTest, LocksAreTheLibrarysOwn) {
    EXPECT_EQ(EXPORT(ZulOfficeGetLock)(2, FALSE), 0);
    EXPECT_EQ(EXPORT(ZulOfficeGetLock)(1, FALSE), 2);
    EXPECT_EQ(EXPORT(ZulOfficeReleaseLock)(), TRUE);
    EXPECT_EQ(EXPORT(ZulOfficeReleaseLock)(), FALSE);
}

}  // namespace
