// Resources compiled into this test program by qvt_add_resources, read back at run time.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "res/resources.h"
#include "resource.h"
#include "win/module.h"

namespace {

HMODULE Self() {
    static const int anchor = 0;
    return qvt::win::ModuleFromAddress(&anchor);
}

TEST(Resources, LoadStringCopiesAndCutsAtCharacterBoundaries) {
    char buffer[64];
    EXPECT_EQ(LoadString(Self(), IDS_HELLO, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Hello");
    // A null module is the program itself.
    EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, buffer, sizeof buffer), 5);

    const std::string full = "Grüße aus 𝄞 Notenschlüssel";
    struct Case {
        int size;
        std::string expected;
    };
    const Case cases[] = {
        {64, full}, {4, "Gr"},           // "ü" would need bytes 3 and 4: cut before it
        {5, "Grü"}, {13, "Grüße aus "},  // the 4-byte clef does not fit
        {1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(LoadString(Self(), IDS_LONG, buffer, c.size),
                  static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer), c.expected);
    }
    EXPECT_EQ(LoadString(Self(), 9999, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(Resources, LoadStringWideFormsAndSurrogates) {
    WCHAR buffer[64];
    const std::u16string full = u"Grüße aus 𝄞 Notenschlüssel";
    EXPECT_EQ(LoadStringW(Self(), IDS_LONG, buffer, 64), static_cast<int>(full.size()));
    EXPECT_EQ(std::u16string(buffer), full);
    // Cut before the second half of the surrogate pair would be: the pair goes whole.
    EXPECT_EQ(LoadStringW(Self(), IDS_LONG, buffer, 12), 10);
    EXPECT_EQ(std::u16string(buffer), u"Grüße aus ");
    const WCHAR* direct = nullptr;
    EXPECT_EQ(LoadStringW(Self(), IDS_HELLO, reinterpret_cast<LPWSTR>(&direct), 0), 5);
    EXPECT_EQ(std::u16string(direct, 5), u"Hello");
}

TEST(Resources, DialogTemplateReadsBack) {
    const qvt::res::DialogTemplate* dialog = qvt::res::FindDialog(Self(), IDD_CREDENTIAL);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->extended);
    EXPECT_EQ(dialog->cx, 202);
    EXPECT_EQ(dialog->cy, 202);
    EXPECT_STREQ(dialog->caption, "Credential");
    EXPECT_STREQ(dialog->fontName, "MS Sans Serif");
    EXPECT_EQ(dialog->fontSize, 8);
    ASSERT_EQ(dialog->controlCount, 5u);
    EXPECT_EQ(dialog->controls[0].id, -1);
    EXPECT_STREQ(dialog->controls[0].text, "&Name:");
    const qvt::res::DialogControl* tree = dialog->FindControl(1002);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->windowClass, "SysTreeView32");
    EXPECT_EQ(tree->cx, 188);
    EXPECT_EQ(tree->style & 0x2u, 0x2u);  // TVS_HASLINES
    const qvt::res::DialogControl* ok = dialog->FindControl(1);
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok->windowClass, "BUTTON");
    EXPECT_EQ(ok->style & 0xFu, 1u);  // BS_DEFPUSHBUTTON
    EXPECT_EQ(qvt::res::FindDialog(Self(), 5013), nullptr);
}

TEST(Resources, BinaryResourcesKeepTheirFiles) {
    std::ifstream file(TEST_BITMAP_FILE, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const auto bitmap = qvt::res::FindBitmap(Self(), IDB_HEADER);
    ASSERT_EQ(bitmap.size(), bytes.size());
    EXPECT_EQ(std::memcmp(bitmap.data(), bytes.data(), bytes.size()), 0);

    HRSRC found = FindResource(Self(), MAKEINTRESOURCE(IDB_HEADER), RT_BITMAP);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(Self(), found), bytes.size());
    EXPECT_EQ(LockResource(LoadResource(Self(), found)), bitmap.data());

    // Custom types by name and "#id" forms, without regard to case.
    HRSRC script = FindResource(Self(), "#102", "registry");
    ASSERT_NE(script, nullptr);
    const std::string_view text = qvt::res::FindRegistryScript(Self(), IDR_REGISTRY);
    EXPECT_EQ(text.substr(0, 4), "HKCR");
    EXPECT_EQ(SizeofResource(Self(), script), text.size());
    EXPECT_EQ(FindResource(Self(), MAKEINTRESOURCE(IDB_HEADER), "REGISTRY"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(Resources, VersionInfo) {
    const qvt::res::VersionInfo* version = qvt::res::FindVersionInfo(Self());
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->fileVersion[0], 7);
    EXPECT_EQ(version->fileVersion[3], 12);
    ASSERT_EQ(version->stringCount, 1u);
    EXPECT_STREQ(version->strings[0].key, "ProductName");
    EXPECT_STREQ(version->strings[0].value, "Quenda QVT");
    ASSERT_EQ(version->translationCount, 1u);
    EXPECT_EQ(version->translations[0], 0x040904B0u);
}

}  // namespace
