// The KqRndrSg module as an installer and its hosts meet it: the keys its registration writes
// and removes, its members found by name at their DISPIDs, the members that wait for client
// installation, and the bitmaps its signature-data path makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RenderFixture.h"
#include "SignatureBitmap.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/variant.h"
#include "testing/Registry.h"
#include "ui/gdi_owners.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "log/DirectLog.h"
#include "win/registry.h"

namespace qvt::kqrndrsg::test {
namespace {

using ModuleTest = RenderTest;

// Checks the module from the outside, as a server whose exports write registry keys and as a
// control driven through a host, and calls ComposeSignatureBitmap directly for the bitmap path.
// The tests take host_, driver_ and the helpers from the RenderTest fixture. The registration test
// works by comparison: it unregisters, exports the classes as a baseline, registers, checks each
// key, then unregisters and expects the baseline again. The logging test depends on order too,
// since the registry value has to be written before the level is set from it.
TEST_F(ModuleTest, RegistersTheControlPageAndLibraryAndUnregistersThem) {
    // Keys left by an earlier registration would otherwise enter the baseline, and the last
    // comparison would fail once they are removed.
    ASSERT_EQ(qvt::test::CallServerExport(KQRNDRSG_MODULE, "DllUnregisterServer"), S_OK);
    const std::string before = qvt::test::ExportClasses();
    ASSERT_EQ(qvt::test::RegisterServer(KQRNDRSG_MODULE), S_OK);
    // The registered path is compared as exact text, so a relative path or one through a link has
    // to be resolved first.
    const std::string path = std::filesystem::canonical(KQRNDRSG_MODULE).string();
    const std::string control = "CLSID\\" + com::GuidToString(CLSID_KqRndrSg);
    const std::string page = "CLSID\\" + com::GuidToString(CLSID_KqRndrSgPropPage);
    const std::string library = com::GuidToString(LIBID_KQRNDRSGLib);
    // An empty value name stands for the default value of the key. "<no value>" and "<no key>" are
    // different results: Control must exist without a default value, while Insertable must not
    // exist at all.
    const struct {
        std::string key;
        const char* value;
        std::string text;
    } expected[] = {
        {control, "", "KqRndrSg Control"},
        {control + "\\ProgID", "", "KQRNDRSG.KqRndrSgCtrl.1"},
        {control + "\\InprocServer32", "", path},
        {control + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {control + "\\Control", "", "<no value>"},
        {control + "\\Insertable", "", "<no key>"},
        {control + "\\MiscStatus\\1", "", "131473"},  // 0x20191
        {control + "\\ToolboxBitmap32", "", path + ", 1"},
        {control + "\\TypeLib", "", library},
        {control + "\\Version", "", "1.0"},
        {"KQRNDRSG.KqRndrSgCtrl.1\\CLSID", "", com::GuidToString(CLSID_KqRndrSg)},
        {page, "", "KqRndrSg Property Page"},
        {page + "\\InprocServer32", "", path},
        {"KQRNDRSG.KqRndrSgPropPage.1\\CLSID", "", com::GuidToString(CLSID_KqRndrSgPropPage)},
        {"TypeLib\\" + library + "\\1.0", "", "KqRndrSg ActiveX Control module"},
        {"Interface\\" + com::GuidToString(DIID__DKqRndrSg), "", "_DKqRndrSg"},
        {"Interface\\" + com::GuidToString(DIID__DKqRndrSgEvents), "", "_DKqRndrSgEvents"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(qvt::test::ClassesText(e.key, e.value), e.text) << e.key << " " << e.value;
    }
    ASSERT_EQ(qvt::test::CallServerExport(KQRNDRSG_MODULE, "DllUnregisterServer"), S_OK);
    // Comparing the whole export finds keys left behind as well as keys of others removed by
    // mistake.
    EXPECT_EQ(qvt::test::ExportClasses(), before);
}

TEST_F(ModuleTest, MembersAreFoundByNameAndASetupOverHttpIsRefused) {
    TestWindow window(20, 20);
    Embed(window);
    // This is the number registered as text under MiscStatus\1: 0x20191 = 131072 + 401 = 131473.
    // Change both together, or the registry and the running object disagree.
    EXPECT_EQ(host_.MiscStatus(), 0x20191u);
    const std::pair<const char*, DISPID> members[] = {
        {"ErrorDescription", 1}, {"RenderElectronicSign", 2},
        {"GetFileName", 3},      {"ReadBinaryFile", 4},
        {"GetErrorCode", 5},     {"RefreshDisplay", 6},
        {"ClearDisplay", 7},     {"SetBackColor", 8},
        {"InstallClient", 9},    {"CheckInstallCompletion", 10},
    };
    for (const auto& [name, expected] : members) {
        // The start value is none of the expected 1 to 10, so an id left unset by a failed lookup
        // cannot match.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(driver_.GetIDOfName(name, &id), S_OK) << name;
        EXPECT_EQ(id, expected) << name;
    }
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(ErrorDescription(), "SUCCESS");
    com::Variant answer;
    // The .invalid domain is reserved and never resolves, so nothing can be downloaded. The
    // refusal is not a failed call: the call returns S_OK, the answer is VARIANT_FALSE and the
    // reason is in ErrorDescription.
    ASSERT_EQ(driver_.InvokeMethod(dispid::InstallClient, &answer, "http://example.invalid/s.exe"),
              S_OK);
    EXPECT_EQ(answer.vt, VT_BOOL);
    EXPECT_EQ(answer.boolVal, VARIANT_FALSE);
    EXPECT_EQ(ErrorDescription(), "Cannot install Quenda Stampel Plug-In. ");
    ASSERT_EQ(driver_.InvokeMethod(dispid::CheckInstallCompletion, &answer), S_OK);
    EXPECT_EQ(answer.boolVal, VARIANT_FALSE);
}

// The bitmap a signature-data path makes, and its size: stroke data keeps its own output
// size whatever the control shows of it.
TEST_F(ModuleTest, SignatureDataBecomesABitmapOfItsOwnSize) {
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    // The second case has an area of 300 x 120 but an output of 64 x 32, which shows that the
    // output size decides. In the third, a row takes 17 * 3 = 51 bytes and is padded to 52.
    const struct {
        const char* name;
        std::vector<BYTE> data;
        LONG width;
        LONG height;
    } cases[] = {
        {"strokes 300x120", StrokeImage({0, 0, 300, 120}, 2, 300, 120, {{1, 1, 0}, {50, 50, 1}}),
         300, 120},
        {"strokes without points", StrokeImage({0, 0, 300, 120}, 2, 64, 32, {}), 64, 32},
        {"a 24-bit bitmap", BitmapImage(17, 5, [](int, int) { return 0x123456u; }), 17, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP made = nullptr;
        ASSERT_EQ(ComposeSignatureBitmap(c.data, screen.Get(), &made), S_OK);
        // Owned before the next assertion, so that a failure there still frees the bitmap.
        const ui::BitmapOwner bitmap(made);
        BITMAP shape{};
        ASSERT_EQ(GetObject(bitmap.Get(), sizeof shape, &shape), static_cast<int>(sizeof shape));
        EXPECT_EQ(shape.bmWidth, c.width);
        EXPECT_EQ(shape.bmHeight, c.height);
    }
}

// Stroke data is traced in the older log form under the control's tag when the level mask
// read by the control's rule asks for it; refused data is logged as an error.
TEST_F(ModuleTest, StrokeDataIsTracedWithItsResultWhenTheMaskAsks) {
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    const std::string logFile = win::MapPath("C:\\qvtlog.txt");
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    const std::vector<BYTE> strokes =
        StrokeImage({0, 0, 300, 120}, 2, 300, 120, {{1, 1, 0}, {50, 50, 1}});
    // A refused input leaves `made` null, and DeleteObject on null merely returns zero.
    auto compose = [&](const std::vector<BYTE>& data) {
        HBITMAP made = nullptr;
        const HRESULT hr = ComposeSignatureBitmap(data, screen.Get(), &made);
        DeleteObject(made);
        return hr;
    };
    // Without the value the mask is 1: nothing is written.
    DirectLogSetLevel(kDirectLogRendering);
    ASSERT_EQ(compose(strokes), S_OK);
    EXPECT_FALSE(std::filesystem::exists(logFile));

    // The mask becomes 10. The level is then set again, because the earlier call ran without this
    // value.
    ASSERT_EQ(key.WriteDword("LogLevel", 2 | 8), ERROR_SUCCESS);
    DirectLogSetLevel(kDirectLogRendering);
    ASSERT_EQ(compose(strokes), S_OK);
    EXPECT_EQ(compose({'x'}), KQRNDRSG_E_INVALID_DATA);
    // The level is global to the process, so a mask left set would carry over into later tests.
    g_dwDirectLogLevel = 0;
    const std::string log = qvt::test::ReadText(logFile);
    for (const char* expected :
         {":INF:KQRNDRSG:", "Entered GetCompositeDDBFromSigData : sub = (), time =(), reason =()",
          "leaving GetCompositeDDBFromSigData err = 0", ":ERR:KQRNDRSG:"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " in\n" << log;
    }
}

}  // namespace
}  // namespace qvt::kqrndrsg::test
