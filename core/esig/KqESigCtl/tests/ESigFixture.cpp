/*
 * Runs the signature control for tests through its registered COM class and offers helpers to
 * inspect what it produces. SetUp registers the servers and creates the object that the other
 * methods call; TearDown releases it before the system root goes. A test that needs the tablet
 * library installs it before it opens a capture.
 */
#include "ESigFixture.h"

#include <algorithm>

#include "com/runtime.h"
#include "testing/Registry.h"
#include "ui/tablet.h"
#include "win/reg_key.h"

namespace esigtest {

std::vector<PointRow> PointsOf(const qvt::esig::st_ESIGN_DATA& record) {
    std::vector<PointRow> rows;
    for (const auto& p : record.points) rows.push_back({p.x, p.y, static_cast<int>(p.bLineTo)});
    return rows;
}

// The box starts inside out and grows with each pixel that is not white; the top byte is ignored.
// Right and bottom are exclusive: ink from x = 10 to 19 gives 10 and 20. A blank image returns -1
// for both.
RECT InkBox(const qvt::ui::ImageCopy& image) {
    RECT box{image.width, image.height, -1, -1};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if ((image.At(x, y) & 0xFFFFFF) == 0xFFFFFF) continue;
            box.left = std::min<LONG>(box.left, x);
            box.top = std::min<LONG>(box.top, y);
            box.right = std::max<LONG>(box.right, x + 1);
            box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    }
    return box;
}

// Only the pixel is masked, so rgb must have a zero top byte to match.
bool HasColour(const qvt::ui::ImageCopy& image, uint32_t rgb) {
    return std::any_of(image.pixels.begin(), image.pixels.end(),
                       [rgb](uint32_t p) { return (p & 0xFFFFFF) == rgb; });
}

void ESigTest::SetUp() {
    ScriptedTest::SetUp();
    root_ = std::make_unique<qvt::test::ComSystemRoot>();
    folder_ = std::make_unique<qvt::test::TempDir>("esig");
    ASSERT_EQ(qvt::test::RegisterServer(KQESIGCTL_SERVER), S_OK);
    ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"KqESigCtl.KqESig", &clsid), S_OK);
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKqESig, object_.OutVoid()),
        S_OK);
}

void ESigTest::TearDown() {
    qvt::ui::SetTabletAttached(std::nullopt);
    object_.Reset();
    root_.reset();
    ScriptedTest::TearDown();
}

Outcome ESigTest::Result() const {
    Outcome outcome;
    EXPECT_EQ(object_->GetErrorCode(&outcome.code), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(object_->get_ErrorDescription(&text), S_OK);
    outcome.text = qvt::com::BstrToUtf8(text);
    SysFreeString(text);
    return outcome;
}

// Builds the folder and registry value that InstalledModulePath reads. create_symlink throws if
// the link exists, so call this once per test.
void ESigTest::InstallTablet(bool attached) {
    qvt::ui::SetTabletAttached(attached);
    const auto lib = folder_->Path() / "install" / "lib";
    std::filesystem::create_directories(lib);
    std::filesystem::create_symlink(WINTAB_MODULE, lib / "wintab32.so");
    qvt::win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("InstallDirectory", (folder_->Path() / "install").string()),
              ERROR_SUCCESS);
}

Bytes ESigTest::CaptureStrokes(Outcome* outcome, LONG showBack) {
    BSTR data = nullptr;
    EXPECT_EQ(object_->GetElectronicSignData(showBack, Bstr::FromUtf8("Live").get(), &data), S_OK);
    Bytes bytes;
    if (data != nullptr) {
        const auto* p = reinterpret_cast<const uint8_t*>(data);
        // The data is binary, so its length comes from the BSTR and not from a terminator. A null
        // result leaves the bytes empty.
        bytes.assign(p, p + SysStringByteLen(data));
        SysFreeString(data);
    }
    *outcome = Result();
    return bytes;
}

}  // namespace esigtest
