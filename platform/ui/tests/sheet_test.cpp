// Property sheets: a three-page wizard with Back, Next and Finish and a page that refuses to
// be left, and a tabbed sheet that applies its pages.
#include <gtest/gtest.h>

#include "dialog_ids.h"
#include "ui/afxdlgs.h"
#include "ui/testing/scripted_test.h"

using namespace qvt::ui;

namespace {

// Plays property sheets through modal runs whose answers are queued beforehand: a test builds its
// pages and sheet, adds steps through script(), and then calls DoModal, during which the steps act
// on the page named by each On. The pages leave what happened in public members such as firstName,
// option and finished, which are checked once DoModal has returned. The page objects belong to the
// test, so these members outlive the windows. The cases run against both the scripted and the Qt
// backend.
class SheetTest : public qvt::ui::testing::ScriptedTest,
                  public ::testing::WithParamInterface<BackendKind> {
protected:
    // GetParam is static in WithParamInterface, so it can be called here although that base is
    // constructed after ScriptedTest.
    SheetTest() : ScriptedTest(GetParam()) {}
};

// Page 1: a name that must not be empty.
class CNamePage : public CPropertyPage {
public:
    CNamePage() : CPropertyPage(IDD_PAGE_NAME) {}
    CString firstName;
    // Counts arrivals at the page, not creations of it: coming back with Back adds one too.
    int activations = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_FIRST_NAME, firstName); }
    BOOL OnSetActive() override {
        ++activations;
        // The buttons belong to the sheet, so each page sets its own choice whenever it becomes
        // active. The cast relies on the page's parent being a CPropertySheet. Leaving out
        // PSWIZB_BACK is what disables Back on this page.
        static_cast<CPropertySheet*>(GetParent())->SetWizardButtons(PSWIZB_NEXT);
        return CPropertyPage::OnSetActive();
    }
    LRESULT OnWizardNext() override {
        // Brings the edit's text into firstName first; the check below reads the member, not the
        // control.
        UpdateData(TRUE);
        if (firstName.Trim().IsEmpty()) {
            MessageBox("Please enter your first name.", "Wizard", MB_ICONEXCLAMATION);
            GetDlgItem(IDC_FIRST_NAME)->SetFocus();
            // -1 keeps the wizard on this page, 0 goes to the next one in order, and any other
            // value is the template id of the page to go to.
            return -1;
        }
        return 0;
    }
};

// Page 2: one of three options; option C skips to the last page's template by id.
class COptionsPage : public CPropertyPage {
public:
    COptionsPage() : CPropertyPage(IDD_PAGE_OPTIONS) {}
    // Zero-based position in the radio group that starts at IDC_OPTION_A: A is 0, B is 1, C is 2.
    int option = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Radio(dx, IDC_OPTION_A, option); }
    BOOL OnSetActive() override {
        static_cast<CPropertySheet*>(GetParent())->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        return CPropertyPage::OnSetActive();
    }
    LRESULT OnWizardNext() override {
        UpdateData(TRUE);
        // With C ticked, DDX_Radio stores 2 and the wizard is sent to IDD_PAGE_DONE by id; A or B
        // gives 0, the next page in order.
        return option == 2 ? IDD_PAGE_DONE : 0;
    }
};

class CDonePage : public CPropertyPage {
public:
    CDonePage() : CPropertyPage(IDD_PAGE_DONE) {}
    CString summary;
    bool finished = false;

protected:
    BOOL OnSetActive() override {
        static_cast<CPropertySheet*>(GetParent())->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        // The summary is written on every activation and not through data exchange, so a test must
        // set the member before the page is shown.
        SetDlgItemText(IDC_SUMMARY, summary);
        return CPropertyPage::OnSetActive();
    }
    BOOL OnWizardFinish() override {
        // Set only by Finish, so a cancelled wizard leaves it false.
        finished = true;
        return TRUE;
    }
};

// The sheet is handed the addresses of its sibling members, so a Wizard must stay where it was
// built. The pages are declared before the sheet and are therefore destroyed after it.
struct Wizard {
    CNamePage name;
    COptionsPage options;
    CDonePage done;
    CPropertySheet sheet{"New Credential Wizard"};
    Wizard() {
        sheet.AddPage(&name);
        sheet.AddPage(&options);
        sheet.AddPage(&done);
        sheet.SetWizardMode();
    }
};

}  // namespace

TEST_P(SheetTest, WizardRunsBackNextAndFinish) {
    Wizard w;
    w.done.summary = "Credential created successfully.";
    script().On(IDD_PAGE_NAME).Inspect([](const WindowSnapshot& s) {
        // The step is chosen by the active page's template id, but the snapshot is of the whole
        // sheet: its text is the sheet's caption, and the wizard buttons are found in it beside
        // the page's controls.
        EXPECT_EQ(s.text, "New Credential Wizard");
        EXPECT_FALSE(s.Control(ID_WIZBACK).enabled);
        EXPECT_TRUE(s.Control(ID_WIZNEXT).visible);
        EXPECT_FALSE(s.Control(ID_WIZFINISH).visible);
    });
    script().On(IDD_PAGE_NAME).Type(IDC_FIRST_NAME, "Ann").Next();
    script().On(IDD_PAGE_OPTIONS).Check(IDC_OPTION_B).Back();
    script()
        .On(IDD_PAGE_NAME)
        .Inspect([](const WindowSnapshot& s) {
            // Back on page 1: the typed name is still there.
            EXPECT_EQ(s.Control(IDC_FIRST_NAME).text, "Ann");
        })
        .Next();
    // Nothing is ticked on this second visit, so option can end as 1 only if the B ticked before
    // Back was kept.
    script().On(IDD_PAGE_OPTIONS).Next();
    script()
        .On(IDD_PAGE_DONE)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_SUMMARY).text, "Credential created successfully.");
            EXPECT_TRUE(s.Control(ID_WIZFINISH).visible);
            EXPECT_TRUE(s.Control(ID_WIZFINISH).enabled);
            EXPECT_FALSE(s.Control(ID_WIZNEXT).visible);
        })
        .Finish();
    EXPECT_EQ(w.sheet.DoModal(), ID_WIZFINISH);
    EXPECT_TRUE(w.done.finished);
    EXPECT_EQ(w.name.firstName, "Ann");
    EXPECT_EQ(w.options.option, 1);
    // One activation when the wizard opened and one when Back returned to the page.
    EXPECT_EQ(w.name.activations, 2);
}

// Return presses the wizard's default button: Next while it shows, Finish on the last page
// (where Return used to do nothing).
TEST_P(SheetTest, ReturnGoesOnThroughAWizardAndFinishesIt) {
    Wizard w;
    script().On(IDD_PAGE_NAME).Type(IDC_FIRST_NAME, "Ann").Enter();
    // No option is chosen here, so option stays 0, OnWizardNext returns 0 and the last page
    // follows in order.
    script().On(IDD_PAGE_OPTIONS).Enter();
    script().On(IDD_PAGE_DONE).Enter();
    EXPECT_EQ(w.sheet.DoModal(), ID_WIZFINISH);
    EXPECT_TRUE(w.done.finished);
    EXPECT_EQ(w.name.firstName, "Ann");
}

TEST_P(SheetTest, Wizard97HeaderShowsTheActivePagesTitles) {
    CNamePage name;
    name.m_strHeaderTitle = "Registration Information";
    name.m_strHeaderSubTitle = "Please enter the following information to create your credential.";
    CDonePage done;
    // Page and sheet flags are set before DoModal, which builds the windows from them.
    done.m_psp.dwFlags |= PSP_HIDEHEADER;
    CBitmap header;
    header.CreateBitmap(8, 8, 1, 32, nullptr);
    CPropertySheet sheet("New Credential Wizard", nullptr, 0, nullptr, nullptr, header);
    sheet.AddPage(&name);
    sheet.AddPage(&done);
    // This flag takes the place of SetWizardMode here and brings the header band with it.
    sheet.m_psh.dwFlags |= PSH_WIZARD97;
    script()
        .On(IDD_PAGE_NAME)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(0x3032).text, "Registration Information");
            EXPECT_EQ(s.Control(0x3033).text,
                      "Please enter the following information to create your credential.");
            EXPECT_TRUE(s.Control(0x3032).visible);
            EXPECT_EQ(s.Control(0x3034).image.width, 8);
            // The page stands below the band.
            const WindowSnapshot* page = nullptr;
            // The page's window is one of the sheet's children and is recognized by its template
            // id; the pointer is good only as long as the snapshot.
            for (const WindowSnapshot& c : s.children)
                if (c.templateId == IDD_PAGE_NAME) page = &c;
            // A failed ASSERT returns from this lambda alone, so the steps after it are still
            // played.
            ASSERT_NE(page, nullptr);
            EXPECT_GE(page->rect.top, s.Control(0x3030).rect.bottom);
        })
        .Type(IDC_FIRST_NAME, "Ann")
        .Next();
    script()
        .On(IDD_PAGE_DONE)
        .Inspect([](const WindowSnapshot& s) { EXPECT_FALSE(s.Control(0x3032).visible); })
        .Finish();
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
}

TEST_P(SheetTest, PageThatRefusesToBeLeftStays) {
    Wizard w;
    // Three spaces trim to an empty string, so OnWizardNext shows its message and returns -1.
    script().On(IDD_PAGE_NAME).Type(IDC_FIRST_NAME, "   ").Next();
    // The box opens inside OnWizardNext, while Next is still being handled, so its answer must be
    // queued between the two visits to the page.
    script().ExpectMessageBox("Please enter your first name.", IDOK);
    script().On(IDD_PAGE_NAME).Inspect([](const WindowSnapshot& s) {
        EXPECT_TRUE(s.Control(IDC_FIRST_NAME).focused);
    });
    script().On(IDD_PAGE_NAME).Type(IDC_FIRST_NAME, "Ann").Next();
    // Option C jumps to the last page by its template id.
    script().On(IDD_PAGE_OPTIONS).Check(IDC_OPTION_C).Next();
    script().On(IDD_PAGE_DONE).Click(IDCANCEL);
    EXPECT_EQ(w.sheet.DoModal(), IDCANCEL);
    EXPECT_FALSE(w.done.finished);
    // OnWizardNext had already read the choice when the page was left, so the later Cancel does
    // not undo it.
    EXPECT_EQ(w.options.option, 2);
}

TEST_P(SheetTest, ActionForAnotherPageFails) {
    std::vector<std::string> failures;
    // Collects failures instead of failing this test, which provokes one on purpose. The handler
    // refers to a local vector, so it has to be replaced before the test returns.
    SetFailureHandler([&](const std::string& m) { failures.push_back(m); });
    Wizard w;
    script().On(IDD_PAGE_OPTIONS).Next();  // the wizard starts on the name page
    // A step that does not fit the active page ends the modal loop with IDCANCEL instead of
    // leaving it waiting.
    EXPECT_EQ(w.sheet.DoModal(), IDCANCEL);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("page 200"), std::string::npos) << failures[0];
    script().Clear();
    SetFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
}

TEST_P(SheetTest, Wizard97WelcomeAndCompletionPagesShowTheWatermark) {
    constexpr COLORREF kSeal = RGB(0, 64, 128);
    CBitmap watermark;
    watermark.CreateBitmap(40, 150, 1, 32, nullptr);
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap* old = dc.SelectObject(&watermark);
        dc.FillSolidRect(0, 0, 40, 150, kSeal);
        // The bitmap is deselected before the DC goes, as a bitmap still selected into one DC
        // cannot be selected into another for drawing.
        dc.SelectObject(old);
    }
    CBitmap header;
    header.CreateBitmap(8, 8, 1, 32, nullptr);
    CPropertyPage welcome(IDD_PAGE_WELCOME);
    welcome.m_psp.dwFlags |= PSP_HIDEHEADER;
    CNamePage name;
    name.m_strHeaderTitle = "Registration Information";
    CDonePage done;
    done.m_psp.dwFlags |= PSP_HIDEHEADER;
    CPropertySheet sheet("New Credential Wizard", nullptr, 0, watermark, nullptr, header);
    sheet.AddPage(&welcome);
    sheet.AddPage(&name);
    sheet.AddPage(&done);
    sheet.m_psh.dwFlags |= PSH_WIZARD97;

    // What a page shows at a point of its client area, once painted.
    auto shown = [](HWND page, int x, int y) {
        // Forces any pending paint now; otherwise GetPixel could read the page before it was
        // drawn.
        UpdateWindow(page);
        HDC dc = GetDC(page);
        const COLORREF color = GetPixel(dc, x, y);
        ReleaseDC(page, dc);
        return color;
    };
    script()
        .On(IDD_PAGE_WELCOME)
        .Do([&](HWND) {
            // The welcome page stands over the header's place: white, the watermark at its left.
            RECT rect{};
            GetWindowRect(welcome.m_hWnd, &rect);
            POINT topLeft{rect.left, rect.top};
            // GetWindowRect answers in screen coordinates; converted to the sheet's client area, a
            // y of 0 means that no band lies above the page.
            ScreenToClient(sheet.m_hWnd, &topLeft);
            EXPECT_EQ(topLeft.y, 0);
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(sheet.m_hWnd, 0x3030)));
            // The four points straddle the edges of the 40 by 150 bitmap: (39, 149) is its last
            // pixel, while x = 40 and y = 150 lie just outside. They show that it is drawn from
            // the corner, neither stretched nor tiled.
            EXPECT_EQ(shown(welcome.m_hWnd, 0, 0), kSeal);
            EXPECT_EQ(shown(welcome.m_hWnd, 39, 149), kSeal);
            EXPECT_EQ(shown(welcome.m_hWnd, 40, 10), GetSysColor(COLOR_WINDOW));
            EXPECT_EQ(shown(welcome.m_hWnd, 20, 150), GetSysColor(COLOR_WINDOW));
            // Its plain statics are white too.
            HDC dc = GetDC(welcome.m_hWnd);
            // Asks the page as a static control does before painting itself. The brush returned is
            // a system one, so it can be compared by handle and is not deleted here.
            const auto brush = reinterpret_cast<HBRUSH>(SendMessage(
                welcome.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                reinterpret_cast<LPARAM>(GetDlgItem(welcome.m_hWnd, IDC_WELCOME_TITLE))));
            ReleaseDC(welcome.m_hWnd, dc);
            EXPECT_EQ(brush, GetSysColorBrush(COLOR_WINDOW));
        })
        .Next();
    script()
        .On(IDD_PAGE_NAME)
        .Do([&](HWND) {
            // An inner page keeps the header and the dialog's face, with no watermark.
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(sheet.m_hWnd, 0x3030)));
            // The same corner showed the watermark on the welcome page.
            EXPECT_EQ(shown(name.m_hWnd, 0, 0), GetSysColor(COLOR_BTNFACE));
        })
        .Type(IDC_FIRST_NAME, "Ann")
        .Next();
    script()
        .On(IDD_PAGE_DONE)
        .Do([&](HWND) { EXPECT_EQ(shown(done.m_hWnd, 5, 5), kSeal); })
        .Finish();
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
}

TEST_P(SheetTest, TabbedSheetAppliesTheMadePagesOnOK) {
    class CCountingPage : public CPropertyPage {
    public:
        explicit CCountingPage(UINT id) : CPropertyPage(id) {}
        int applied = 0;
        int initialized = 0;

    protected:
        BOOL OnInitDialog() override {
            ++initialized;
            return CPropertyPage::OnInitDialog();
        }
        BOOL OnApply() override {
            ++applied;
            return CPropertyPage::OnApply();
        }
    };
    CCountingPage first(IDD_PAGE_NAME);
    CCountingPage second(IDD_PAGE_OPTIONS);
    CCountingPage third(IDD_PAGE_DONE);
    CPropertySheet sheet("Settings");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.AddPage(&third);
    script()
        .On(IDD_PAGE_NAME)
        .Inspect([](const WindowSnapshot& s) {
            // The pages were given only template ids, so these labels come from the templates.
            EXPECT_EQ(s.Control(AFX_IDC_TAB_CONTROL).entries,
                      (std::vector<std::string>{"Your Name", "Options", "Done"}));
            // No page has reported a change, so there is nothing to apply yet.
            EXPECT_FALSE(s.Control(ID_APPLY_NOW).enabled);
        })
        .ShowPage(1);
    script().On(IDD_PAGE_OPTIONS).Click(IDOK);
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // A page is made when first shown; the page never shown is neither made nor applied.
    EXPECT_EQ(first.initialized, 1);
    EXPECT_EQ(second.initialized, 1);
    EXPECT_EQ(third.initialized, 0);
    EXPECT_EQ(first.applied, 1);
    EXPECT_EQ(second.applied, 1);
    EXPECT_EQ(third.applied, 0);
}

// Pages are often members of a derived sheet, which destroys them before the sheet's own
// destructor runs: the sheet then names them no more.
TEST_P(SheetTest, PagesMayGoBeforeTheirSheet) {
    CPropertySheet sheet("Settings");
    {
        CPropertyPage first(IDD_PAGE_NAME);
        CPropertyPage second(IDD_PAGE_OPTIONS);
        sheet.AddPage(&first);
        sheet.AddPage(&second);
        script().On(IDD_PAGE_NAME).Click(IDOK);
        EXPECT_EQ(sheet.DoModal(), IDOK);
        // Closing the sheet does not drop its pages; the count falls to 0 only when the page
        // objects are destroyed at the end of this block.
        EXPECT_EQ(sheet.GetPageCount(), 2);
    }
    EXPECT_EQ(sheet.GetPageCount(), 0);
    EXPECT_EQ(sheet.GetPage(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, SheetTest,
                         ::testing::Values(BackendKind::Scripted, BackendKind::Qt),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             // Test name suffixes must be unique and made of letters, digits or
                             // underscores. A third backend kind would need a name of its own
                             // here, as everything but Qt is called Scripted.
                             return info.param == BackendKind::Qt ? "Qt" : "Scripted";
                         });
