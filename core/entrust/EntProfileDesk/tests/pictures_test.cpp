// Pictures of the profile selection dialog and the settings page (Qt, offscreen), saved
// beside the test program for people to look at.
#include <QImage>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "EntDeskTest.h"
#include "ProfileDlg.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/testing/pictures.h"

namespace qvt::entprofile::test {
namespace {

// Drives the profile selection dialog and the settings page through scripted steps, saves each
// window as a PNG and checks the pixels of the saved files. Steps are queued before the modal call
// that runs them, so saving and measuring happen while the window is live and the picture checks
// after it has closed. Rectangles captured during the script tell those checks where a control
// lies. The selection is proved by comparing pictures taken before and after it, the settings page
// by counting dark pixels inside its boxes.
class EntPicturesTest : public EntDeskTest {
protected:
    EntPicturesTest() : EntDeskTest(ui::BackendKind::Qt) {}

    static std::filesystem::path PicturePath(const std::string& name) {
        return std::filesystem::path(ENTPROFILEDESK_PICTURES) / name;
    }
    static QImage Picture(const std::string& name) {
        return QImage(QString::fromStdString(PicturePath(name).string()));
    }

    // Saves the live window as a PNG named `name` and checks that it is one.
    static std::function<void(HWND)> Save(const std::string& name) {
        // The name is captured by copy because the step runs later, inside DoModal, when the
        // caller's temporary string is gone.
        return [name](HWND hwnd) {
            const std::filesystem::path png = PicturePath(name);
            // A picture left by an earlier run must go first, or it could pass the signature check
            // in place of a new one.
            std::filesystem::remove(png);
            ASSERT_TRUE(ui::SaveScreenshot(hwnd, png.string()));
            std::ifstream in(png, std::ios::binary);
            char signature[8] = {};
            in.read(signature, sizeof signature);
            // A PNG file starts with eight signature bytes, with the letters at offsets 1 to 3.
            // The buffer starts zeroed, so a short or unreadable file compares unequal.
            EXPECT_EQ(std::string(signature + 1, 3), "PNG") << name;
        };
    }
};

TEST_F(EntPicturesTest, ProfileSelectionAndSettingsPage) {
    const std::string ini = Ini("");
    ASSERT_EQ(AppendStoredProfile(Profile(File("ann.epf"), ini), CertIdentities{}), 0);
    ASSERT_EQ(AppendStoredProfile(Profile(File("bob.epf"), ini), CertIdentities{}), 0);
    char serial[] = "0103";
    char issuer[] = "cn=Acme CA, o=Acme";
    Cert_ID identity{serial, issuer};
    RECT profiles{};
    script()
        .On(IDD_ENT_PROFILES)
        .Do(Save("entrust_profile_selection_before.png"))
        .SelectRow(IDC_ENT_INI_LIST, ini)
        .SelectRow(IDC_ENT_PROFILE_MULTI, File("bob.epf"))
        .Inspect(
            [&](const ui::WindowSnapshot& s) { profiles = s.Control(IDC_ENT_PROFILE_MULTI).rect; })
        .Do(Save("entrust_profile_selection.png"))
        .Click(IDCANCEL);
    CEntProfileDlg dialog(0, 1, 1, &identity, 1);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The selection is drawn where the profile list lies: its selected row changes many of
    // the list's pixels, and the dialog keeps its size.
    const QImage before(Picture("entrust_profile_selection_before.png"));
    const QImage after(Picture("entrust_profile_selection.png"));
    ASSERT_FALSE(after.isNull());
    // With equal sizes, a coordinate valid in one picture is valid in the other, which the pixel
    // loop relies on.
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GT(profiles.right, profiles.left);
    ASSERT_LE(profiles.right, after.width());
    ASSERT_LE(profiles.bottom, after.height());
    int changed = 0;
    // Top and left are clamped to 0 here, while right and bottom were checked against the picture
    // above, so no pixel outside the images is read.
    for (int y = std::max<int>(profiles.top, 0); y < profiles.bottom; ++y) {
        for (int x = std::max<int>(profiles.left, 0); x < profiles.right; ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
        }
    }
    EXPECT_GT(changed, 50) << "the selected profile is not drawn in its list";

    SetSetting("EntINIFile", ini);
    SetSetting("EntDefProfile", File("ann.epf"));
    RECT defaultIni{}, defaultProfile{};
    script()
        .On(IDD_ENT_SETTINGS)
        .Do([&](HWND hwnd) {
            const ui::WindowSnapshot shown = ui::TakeSnapshot(hwnd);
            defaultIni = ui::testing::PlaceInPicture(shown, IDC_ENT_DEFAULT_INI);
            defaultProfile = ui::testing::PlaceInPicture(shown, IDC_ENT_DEFAULT_PROFILE);
        })
        .Do(Save("entrust_settings_page.png"))
        .Click(IDCANCEL);
    EntProfilePageList pages;
    ASSERT_EQ(Library().createPages(&pages), 1);
    {
        // The inner block ends the sheet's life before destroyPages, since the sheet still refers
        // to the pages added to it.
        CPropertySheet sheet("Configuration Manager");
        for (CPropertyPage* page : pages) sheet.AddPage(page);
        sheet.DoModal();
    }
    EXPECT_EQ(Library().destroyPages(&pages), 1);
    // The stored INI file and default profile are drawn in their boxes.
    const QImage settings(Picture("entrust_settings_page.png"));
    ASSERT_FALSE(settings.isNull());
    for (const RECT& box : {defaultIni, defaultProfile}) {
        // A box that the script never measured is still all zeros and stops here instead of being
        // counted as an empty area.
        ASSERT_GT(box.right, box.left);
        EXPECT_GT(ui::testing::CountPixels(settings, box, ui::testing::DarkInk, 3), 20);
    }
}

}  // namespace
}  // namespace qvt::entprofile::test
