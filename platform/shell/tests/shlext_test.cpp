// The dropped-file list and its data object, the file operation and the file managers' Exec
// quoting, and the page handles a shell extension hands out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "shell/filemanager.h"
#include "shell/prsht.h"
#include "shell/shellapi.h"
#include "shell/shlext.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellDropFiles, TheDataObjectHandsOutTheNamesAsGiven) {
    const std::vector<std::string> names = {"/home/ann/Mixed/Case.TXT", "/tmp/a b.qvt", "/x"};
    qvt::com::ComPtr<IDataObject> data;
    ASSERT_EQ(qvt::shell::CreateFileDataObject(names, &data), S_OK);
    FORMATETC text{1, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    ASSERT_EQ(data->GetData(&drop, &medium), S_OK);
    ASSERT_EQ(DragQueryFile(medium.hGlobal, 0xFFFFFFFF, nullptr, 0), 3u);
    for (UINT index = 0; index < 3; ++index) {
        char name[64];
        EXPECT_EQ(DragQueryFile(medium.hGlobal, index, name, sizeof name), names[index].size());
        EXPECT_EQ(name, names[index]);
    }
    char small[5];
    EXPECT_EQ(DragQueryFile(medium.hGlobal, 1, small, sizeof small), names[1].size());
    EXPECT_STREQ(small, "/tmp");
    EXPECT_EQ(DragQueryFile(medium.hGlobal, 3, small, sizeof small), 0u);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(medium.hGlobal, nullptr);
}

TEST(ShellDropFiles, AListWithoutItsEndIsReadUpToTheBlock) {
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + 4);
    auto* bytes = static_cast<char*>(GlobalLock(block));
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    std::memcpy(bytes, &head, sizeof head);
    const char name[] = {'/', 'a', 'b', 'c'};  // no terminator
    std::memcpy(bytes + sizeof head, name, sizeof name);
    GlobalUnlock(block);
    EXPECT_EQ(DragQueryFile(block, 0xFFFFFFFF, nullptr, 0), 0u);
    GlobalFree(block);
}

TEST(ShellExec, ArgumentsAreQuotedAsTheDesktopEntrySpecificationAsks) {
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"/opt/qvt/bin/qvt-shell", "/opt/qvt/bin/qvt-shell"},
        {"/home/ann lee/bin/qvt-shell", "\"/home/ann lee/bin/qvt-shell\""},
        {"/a$b/\"c\"", "\"/a\\$b/\\\"c\\\"\""},
        {"/100%/x", "/100%%/x"},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(qvt::shell::ExecArgument(c.argument), c.quoted);
    EXPECT_EQ(qvt::shell::WithoutAccelerators("Sign && enc&rypt"), "Sign & encrypt");
}

class ShellFileOperation : public qvt::test::SystemRootTest {};

TEST_F(ShellFileOperation, AnExistingTargetIsNotReplaced) {
    const fs::path from = root_ / "a.txt", target = root_ / "target";
    fs::create_directories(target);
    qvt::test::WriteFile(from, "new");
    qvt::test::WriteFile(target / "a.txt", "old");
    const std::string list = from.string() + std::string(2, '\0');
    for (UINT operation : {FO_COPY, FO_MOVE}) {
        SHFILEOPSTRUCT op{};
        op.wFunc = operation;
        op.pFrom = list.c_str();
        const std::string to = target.string();
        op.pTo = to.c_str();
        EXPECT_EQ(SHFileOperation(&op), static_cast<int>(ERROR_ALREADY_EXISTS));
        EXPECT_TRUE(op.fAnyOperationsAborted);
        EXPECT_EQ(qvt::test::ReadText(target / "a.txt"), "old");
        EXPECT_EQ(qvt::test::ReadText(from), "new");
    }
}

TEST_F(ShellFileOperation, DeletingWithUndoKeepsEachFileInTheTrash) {
    const std::string trash = qvt::shell::TrashFolder();
    EXPECT_TRUE(trash.starts_with(root_.string()));
    for (int round = 0; round < 2; ++round) {
        qvt::test::WriteFile(root_ / "same.txt", "round " + std::to_string(round));
        const std::string list = (root_ / "same.txt").string() + std::string(2, '\0');
        SHFILEOPSTRUCT op{};
        op.wFunc = FO_DELETE;
        op.pFrom = list.c_str();
        op.fFlags = FOF_ALLOWUNDO;
        ASSERT_EQ(SHFileOperation(&op), 0);
        EXPECT_FALSE(fs::exists(root_ / "same.txt"));
    }
    EXPECT_EQ(qvt::test::ReadText(fs::path(trash) / "files" / "same.txt"), "round 0");
    EXPECT_EQ(qvt::test::ReadText(fs::path(trash) / "files" / "same.1.txt"), "round 1");
    EXPECT_TRUE(fs::exists(fs::path(trash) / "info" / "same.1.txt.trashinfo"));
}

}  // namespace

namespace {

// What a page's callback was told, and how it answers PSPCB_CREATE.
struct CallbackLog {
    std::vector<UINT> messages;
    UINT createAnswer = 1;
};
// A changed association rebuilds the desktop's type caches from the user's MIME packages and
// application entries; a notification with nothing changed (one comes after every command)
// starts no rebuild.
TEST(ShellChangeNotify, OnlyAChangedAssociationRebuildsTheTypeCaches) {
    if (!fs::exists("/usr/bin/update-mime-database") ||
        !fs::exists("/usr/bin/update-desktop-database")) {
        GTEST_SKIP() << "the desktop's cache tools are not installed";
    }
    const qvt::test::TempDir data;
    const qvt::test::ScopedEnv home("XDG_DATA_HOME", data.Path().string());
    const fs::path package = data.Path() / "mime/packages/qvt-test.xml";
    const fs::path entry = data.Path() / "applications/qvt-test.desktop";
    fs::create_directories(package.parent_path());
    fs::create_directories(entry.parent_path());
    qvt::test::WriteFile(package,
                         "<?xml version=\"1.0\"?>\n<mime-info "
                         "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                         "<mime-type type=\"application/x-qvt-test\"><glob pattern=\"*.qvtt\"/>"
                         "</mime-type>\n</mime-info>\n");
    qvt::test::WriteFile(entry,
                         "[Desktop Entry]\nType=Application\nName=Test\nExec=true %f\n"
                         "MimeType=application/x-qvt-test;\n");
    const fs::path globs = data.Path() / "mime/globs2";
    const fs::path applications = data.Path() / "applications/mimeinfo.cache";

    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
    ASSERT_TRUE(fs::exists(globs));
    ASSERT_TRUE(fs::exists(applications));

    // Nothing changed: what a rebuild would write again stays missing.
    fs::remove(globs);
    qvt::test::WriteFile(applications, "left alone");
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(data.Path() / "mime/mime.cache", later);
    fs::last_write_time(applications, later);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
    EXPECT_FALSE(fs::exists(globs));
    EXPECT_EQ(qvt::test::ReadText(applications), "left alone");

    // A package or entry newer than its cache is rebuilt.
    fs::last_write_time(package, later + std::chrono::hours(1));
    fs::last_write_time(entry, later + std::chrono::hours(1));
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
    EXPECT_TRUE(fs::exists(globs));
    EXPECT_NE(qvt::test::ReadText(applications), "left alone");
}

CallbackLog g_callbacks;

UINT RecordingCallback(HWND, UINT message, PROPSHEETPAGE*) {
    g_callbacks.messages.push_back(message);
    return message == PSPCB_CREATE ? g_callbacks.createAnswer : 0;
}

TEST(ShellPropertyPages, TheHandleHoldsTheParentReferenceUntilItIsReleased) {
    g_callbacks = {};
    CPropertyPage page;
    UINT references = 0;
    PROPSHEETPAGE description = page.m_psp;
    description.lParam = reinterpret_cast<LPARAM>(&page);
    description.dwFlags |= PSP_USEREFPARENT | PSP_USECALLBACK;
    description.pcRefParent = &references;
    description.pfnCallback = RecordingCallback;
    HPROPSHEETPAGE first = CreatePropertySheetPage(&description);
    HPROPSHEETPAGE second = CreatePropertySheetPage(&description);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(references, 2u);
    EXPECT_TRUE(DestroyPropertySheetPage(first));
    EXPECT_EQ(references, 1u);
    EXPECT_EQ(g_callbacks.messages, std::vector<UINT>{PSPCB_RELEASE});
    // A page whose callback refuses its creation is not shown; the sheet releases every
    // handle it was given.
    g_callbacks = {{}, 0};
    EXPECT_EQ(qvt::shell::ShowPropertySheet("file.qvt", {second}), IDCANCEL);
    EXPECT_EQ(g_callbacks.messages, (std::vector<UINT>{PSPCB_CREATE, PSPCB_RELEASE}));
    EXPECT_EQ(references, 0u);
    // Without a page, or without a reference flag, nothing is counted.
    description.lParam = 0;
    EXPECT_EQ(CreatePropertySheetPage(&description), nullptr);
    EXPECT_FALSE(DestroyPropertySheetPage(nullptr));
    EXPECT_EQ(references, 0u);
}

}  // namespace
