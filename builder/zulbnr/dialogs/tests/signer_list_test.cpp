// The signer list over result trees made for each case: the result icon of a signer by its
// verification, certificate and time-stamp results, under both templates; the signer shown
// first; the comment or the no-comment picture; the signature block.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "dialogs/SignerListDlg.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr {
namespace {

using engine::CVerfResult;
using qvt::ui::WindowSnapshot;

constexpr DWORD kValidStatus = 0x2A;    // not expired, trusted, good
constexpr DWORD kUnknownStatus = 0x4A;  // not expired, trusted, revocation unknown
constexpr HRESULT kUnchecked = static_cast<HRESULT>(0x83ff0a05);

CVerfResult Signer(const char* name, DWORD status, const char* id = "", const char* comment = "") {
    CVerfResult result;
    result.m_strSignerName = name;
    result.m_strReason = "Approval";
    result.m_strSigningTime = "Friday, January 05 2024,11:20:30";
    result.m_strLocation = "Rome";
    result.m_dwCertStatus = status;
    result.m_hrDataIntegrity = S_OK;
    result.m_strSignerId = id;
    result.m_strComments = comment;
    return result;
}

// A tree of one whole-document section holding one level with the signers, newest first.
engine::VerfTree TreeOf(std::vector<CVerfResult> signers, const char* description = "whole") {
    engine::VerfTree tree;
    tree.emplace_back(std::span<const BYTE>(), description);
    engine::SignerResults level(signers.begin(), signers.end());
    tree.back().m_Levels.push_back(std::move(level));
    return tree;
}

class SignerListTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit SignerListTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void Show(engine::VerfTree& tree, UINT templateId, const std::string& firstId,
              const std::function<void(const WindowSnapshot&)>& probe) {
        QVT_HANDLE file = 0;
        CSignerListDlg dialog(&tree, &file, templateId, firstId);
        script().On(templateId).Inspect(probe).Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }

    qvt::test::ComSystemRoot root_;
};

enum class Verdict { Valid, Invalid, Neither };
enum class Stamp { None, Good, Unchecked, Failed, TokenFailed };

struct IconCase {
    Verdict verdict;
    Stamp stamp;
    int qvtIcon;   // 0 tick, 1 cross, 2 question mark
    int npkiIcon;  // the non-PKI list looks at the verification code only
};

TEST_F(SignerListTest, TheIconFollowsTheVerdictAndTheTimestamp) {
    const IconCase cases[] = {
        {Verdict::Valid, Stamp::None, 0, 0},
        {Verdict::Valid, Stamp::Good, 0, 0},
        {Verdict::Valid, Stamp::Unchecked, 2, 0},
        {Verdict::Valid, Stamp::Failed, 1, 0},
        {Verdict::Invalid, Stamp::None, 1, 1},
        {Verdict::Invalid, Stamp::Good, 1, 1},
        {Verdict::Invalid, Stamp::Unchecked, 1, 1},
        {Verdict::Invalid, Stamp::Failed, 1, 1},
        {Verdict::Neither, Stamp::None, 2, 0},
        {Verdict::Neither, Stamp::Good, 2, 0},
        {Verdict::Neither, Stamp::Unchecked, 2, 0},
        {Verdict::Neither, Stamp::Failed, 1, 0},
        // A token checked and found wrong (the plug-in's own family) is a failure, not an
        // undetermined stamp.
        {Verdict::Valid, Stamp::TokenFailed, 1, 0},
        {Verdict::Neither, Stamp::TokenFailed, 1, 0},
    };
    std::vector<CVerfResult> signers;
    for (const IconCase& c : cases) {
        CVerfResult signer =
            Signer("Signer", c.verdict == Verdict::Neither ? kUnknownStatus : kValidStatus);
        // An invalid signer here is one whose contents were altered.
        if (c.verdict == Verdict::Invalid) signer.m_hrDataIntegrity = engine::NR_E_CONTENTS_ALTERED;
        signer.m_bTSPresent = c.stamp == Stamp::None ? 0 : 1;
        signer.m_TSResult.m_hrResult = c.stamp == Stamp::Good        ? S_OK
                                       : c.stamp == Stamp::Unchecked ? kUnchecked
                                       : c.stamp == Stamp::Failed    ? E_FAIL
                                       : c.stamp == Stamp::TokenFailed
                                           ? static_cast<HRESULT>(0x83ff0a0b)
                                           : S_OK;
        signers.push_back(signer);
    }
    for (const UINT templateId : {IDD_SIGNER_LIST, IDD_SIGNER_LIST_NPKI}) {
        engine::VerfTree tree = TreeOf(signers);
        Show(tree, templateId, "", [&](const WindowSnapshot& s) {
            const WindowSnapshot& list = s.Control(IDC_SIGNER_LIST);
            EXPECT_EQ(list.columns,
                      (std::vector<std::string>{"Signer", "Reason", "Signing Time", "Location"}));
            ASSERT_EQ(list.items.size(), std::size(cases));
            for (size_t i = 0; i < std::size(cases); ++i) {
                const int expected =
                    templateId == IDD_SIGNER_LIST ? cases[i].qvtIcon : cases[i].npkiIcon;
                EXPECT_EQ(list.items[i].image, expected) << templateId << " row " << i;
            }
            EXPECT_EQ(list.items[0].cells,
                      (std::vector<std::string>{"Signer", "Approval",
                                                "Friday, January 05 2024,11:20:30", "Rome"}));
        });
    }
}

// No column cuts its texts at the widths the list opens with: the signing time, the longest,
// fits its column under both templates.
TEST_F(SignerListTest, EveryCellFitsItsColumn) {
    for (const UINT templateId : {IDD_SIGNER_LIST, IDD_SIGNER_LIST_NPKI}) {
        engine::VerfTree tree = TreeOf({Signer("Alice", kValidStatus, "alice")});
        QVT_HANDLE file = 0;
        CSignerListDlg dialog(&tree, &file, templateId, "");
        script()
            .On(templateId)
            .Do([&](HWND hwnd) {
                HWND list = GetDlgItem(hwnd, IDC_SIGNER_LIST);
                ASSERT_NE(list, nullptr);
                HDC dc = GetDC(list);
                for (int column = 0; column < 4; ++column) {
                    char text[128] = {};
                    LVITEM item{};
                    item.iSubItem = column;
                    item.pszText = text;
                    item.cchTextMax = sizeof(text);
                    SendMessage(list, LVM_GETITEMTEXT, 0, reinterpret_cast<LPARAM>(&item));
                    SIZE size{};
                    GetTextExtentPoint32(dc, text, static_cast<int>(std::strlen(text)), &size);
                    const auto width =
                        static_cast<int>(SendMessage(list, LVM_GETCOLUMNWIDTH, column, 0));
                    EXPECT_GT(width, size.cx) << templateId << " " << text;
                }
                ReleaseDC(list, dc);
            })
            .Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
}

TEST_F(SignerListTest, TheSignerNamedFirstIsSelected) {
    const struct {
        const char* id;
        int row;
    } cases[] = {{"", 0}, {"nobody", 0}, {"bob", 1}, {"carol", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Two signers share "carol": the later row is taken.
        engine::VerfTree tree = TreeOf(
            {Signer("Alice", kValidStatus, "alice"), Signer("Bob", kValidStatus, "bob"),
             Signer("Carol", kValidStatus, "carol"), Signer("Carol", kValidStatus, "carol")});
        Show(tree, IDD_SIGNER_LIST, c.id, [&](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_SIGNER_LIST).SelectedRow(), c.row);
            EXPECT_EQ(s.Control(IDC_SIGNER_SECTIONS).text, "whole");
            EXPECT_TRUE(s.Control(IDC_SIGNER_DETAILS).enabled);
            EXPECT_TRUE(s.Control(IDC_SIGNER_VALIDATE).enabled);
        });
    }
}

TEST_F(SignerListTest, ACommentOrTheNoCommentPictureAndTheComposedBlock) {
    engine::VerfTree tree = TreeOf({Signer("Alice", kValidStatus, "alice", "Read and approved."),
                                    Signer("Bob", kValidStatus, "bob")});
    // Alice's comment is shown; Bob has none: the picture stands in its place.
    QVT_HANDLE file = 0;
    CSignerListDlg dialog(&tree, &file, IDD_SIGNER_LIST, "alice");
    script()
        .On(IDD_SIGNER_LIST)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_SIGNER_COMMENT).text, "Read and approved.");
            EXPECT_TRUE(s.Control(IDC_SIGNER_COMMENT).visible);
            EXPECT_FALSE(s.Control(IDC_SIGNER_NO_COMMENT).visible);
            EXPECT_FALSE(s.Control(IDC_SIGNER_BLOCK).image.Empty());
        })
        .SelectRow(IDC_SIGNER_LIST, 1)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_FALSE(s.Control(IDC_SIGNER_COMMENT).visible);
            EXPECT_TRUE(s.Control(IDC_SIGNER_NO_COMMENT).visible);
            EXPECT_FALSE(s.Control(IDC_SIGNER_NO_COMMENT).image.Empty());
            // The block is composed for the signer shown.
            EXPECT_FALSE(s.Control(IDC_SIGNER_BLOCK).image.Empty());
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(dialog.ResponseStored());
}

TEST_F(SignerListTest, TheTemplateFollowsTheLastGroupsFirstSigner) {
    CVerfResult nonPki = Signer("Clerk", 0);
    nonPki.m_bNonPKI = 1;
    engine::VerfTree tree = TreeOf({Signer("Alice", kValidStatus)});
    EXPECT_EQ(SignerListTemplate(tree), static_cast<UINT>(IDD_SIGNER_LIST));
    tree.back().m_Levels.push_back({nonPki, Signer("Alice", kValidStatus)});
    EXPECT_EQ(SignerListTemplate(tree), static_cast<UINT>(IDD_SIGNER_LIST_NPKI));
    tree.back().m_Levels.push_back({});  // an empty group does not count
    EXPECT_EQ(SignerListTemplate(tree), static_cast<UINT>(IDD_SIGNER_LIST_NPKI));
    EXPECT_EQ(SignerListTemplate(engine::VerfTree{}), static_cast<UINT>(IDD_SIGNER_LIST));
}

class SignerListPictureTest : public SignerListTest {
protected:
    SignerListPictureTest() : SignerListTest(qvt::ui::BackendKind::Qt) {}
};

// Pixels of the rectangle for which `is` holds.
template <class Test>
int Count(const QImage& picture, const RECT& r, Test is) {
    int n = 0;
    for (int x = std::max(0, static_cast<int>(r.left)); x < r.right && x < picture.width(); ++x) {
        for (int y = std::max(0, static_cast<int>(r.top)); y < r.bottom && y < picture.height();
             ++y) {
            n += is(QColor(picture.pixel(x, y))) ? 1 : 0;
        }
    }
    return n;
}

// Two signers, one over intact data and one over altered data: their rows' icons, the
// composed block and the header band in the picture of the dialog.
TEST_F(SignerListPictureTest, RowsShowTheirVerdicts) {
    CVerfResult altered = Signer("Bob", kValidStatus, "bob");
    altered.m_hrDataIntegrity = engine::NR_E_CONTENTS_ALTERED;
    engine::VerfTree tree = TreeOf({Signer("Alice", kValidStatus, "alice"), altered});
    QVT_HANDLE file = 0;
    CSignerListDlg dialog(&tree, &file, IDD_SIGNER_LIST, "");
    const qvt::test::TempDir folder("signer_list");
    const auto png = folder.Path() / "203.png";
    RECT list{}, block{}, band{}, subtitle{}, expected{0, 0, 321, 260};
    script()
        .On(IDD_SIGNER_LIST)
        .Do([&](HWND hwnd) {
            const auto place = [&](int id, RECT* r) {
                GetWindowRect(GetDlgItem(hwnd, id), r);
                MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(r), 2);
            };
            place(IDC_SIGNER_LIST, &list);
            place(IDC_SIGNER_BLOCK, &block);
            place(IDC_SIGNER_BANNER, &band);
            place(IDC_SIGNER_SUBTITLE, &subtitle);
            MapDialogRect(hwnd, &expected);
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right);
    EXPECT_EQ(picture.height(), expected.bottom);
    const auto green = [](const QColor& c) {
        return c.green() > c.red() + 50 && c.green() > c.blue() + 30;
    };
    const auto red = [](const QColor& c) {
        return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
    };
    const auto dark = [](const QColor& c) { return qGray(c.rgb()) < 128; };
    // The icon column of the list: a green badge and a red one.
    RECT icons = list;
    icons.right = icons.left + 24;
    EXPECT_GT(Count(picture, icons, green), 20);
    EXPECT_GT(Count(picture, icons, red), 20);
    // The composed block has text; the band shows the header bitmap.
    EXPECT_GT(Count(picture, block, dark), 20);
    EXPECT_GT(Count(picture, band, [](const QColor& c) { return qGray(c.rgb()) < 200; }), 50);
    // The subtitle ends left of the band's coloured bitmap: no text runs under its line.
    const auto coloured = [](const QColor& c) { return c.saturation() > 80; };
    int bitmapLeft = band.right;
    for (int x = band.left; x < band.right && bitmapLeft == band.right; ++x) {
        for (int y = band.top; y < band.bottom; ++y) {
            if (coloured(QColor(picture.pixel(x, y)))) {
                bitmapLeft = x;
                break;
            }
        }
    }
    EXPECT_LT(bitmapLeft, band.right) << "no bitmap in the band";
    EXPECT_LE(subtitle.right, bitmapLeft);
}

}  // namespace
}  // namespace qvt::zulbnr
