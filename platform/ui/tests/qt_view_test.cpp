// The Qt view of a dialog, offscreen: widgets stand where the dialog units put them, the
// picture of the dialog shows what the model painted, and input on the widgets reaches the
// dialog's handlers as the same model operations the script performs; message boxes take the
// dialogs' font and face.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QShortcut>
#include <QToolButton>
#include <QAbstractItemView>
#include <QIcon>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "dialog_ids.h"
#include "res/resources.h"
#include "test_dialog.h"
#include "ui/afxdlgs.h"
#include "ui/testing/scripted_test.h"
#include "win/memory.h"

using namespace qvt::ui;

namespace {

class QtViewTest : public qvt::ui::testing::ScriptedTest {
protected:
    QtViewTest() : ScriptedTest(BackendKind::Qt) {}
};

QWidget* DialogWidget(const char* caption) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == caption) return w;
    return nullptr;
}

template <typename T = QWidget>
T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString("control%1").arg(id));
}

// Calls back with every widget Qt shows while it lives.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void(QWidget*)> shown) : shown_(std::move(shown)) {
        qApp->installEventFilter(this);
    }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType())
            shown_(static_cast<QWidget*>(object));
        return false;
    }

private:
    std::function<void(QWidget*)> shown_;
};

}  // namespace

TEST_F(QtViewTest, ControlsStandAtTheirDialogUnitRectanglesAndThePictureShowsThePainting) {
    const qvt::res::DialogTemplate* t = qvt::res::FindDialog(nullptr, IDD_TEST);
    ASSERT_NE(t, nullptr);
    const std::string png =
        (std::filesystem::path(::testing::TempDir()) / "qvt_ui_choose_signer.png").string();
    std::filesystem::remove(png);
    CTestDialog dialog;
    script()
        .On(IDD_TEST)
        .SelectRow(IDC_LIST, "Bob")
        .Do([&](HWND hwnd) {
            QWidget* widget = DialogWidget("Choose a Signer");
            ASSERT_NE(widget, nullptr);
            RECT client{0, 0, t->cx, t->cy};
            MapDialogRect(hwnd, &client);
            EXPECT_EQ(widget->size(), QSize(client.right, client.bottom));
            EXPECT_EQ(client.right, 360);   // 240 dialog units at 6 / 4
            EXPECT_EQ(client.bottom, 276);  // 170 dialog units at 13 / 8
            int checked = 0;
            for (const qvt::res::DialogControl& c : t->Controls()) {
                if (c.id <= 0) continue;
                QWidget* control = Control(widget, c.id);
                ASSERT_NE(control, nullptr) << c.id;
                RECT r{c.x, c.y, c.x + c.cx, c.y + c.cy};
                MapDialogRect(hwnd, &r);
                const QRect g = control->geometry();
                EXPECT_EQ(g.left(), r.left) << c.id;
                EXPECT_EQ(g.top(), r.top) << c.id;
                EXPECT_EQ(g.width(), r.right - r.left) << c.id;
                // A combo shows its closed height; its template height is the open list's.
                if (c.id != IDC_COMBO) {
                    EXPECT_EQ(g.height(), r.bottom - r.top) << c.id;
                }
                ++checked;
            }
            EXPECT_EQ(checked, 11);
            // The list shows the model's rows, sorted, with Bob selected.
            auto* list = Control<QAbstractItemView>(widget, IDC_LIST);
            ASSERT_NE(list, nullptr);
            const QAbstractItemModel* rows = list->model();
            ASSERT_EQ(rows->rowCount(), 3);
            EXPECT_EQ(rows->index(1, 0).data().toString(), "Bob");
            EXPECT_TRUE(list->selectionModel()->isSelected(rows->index(1, 0)));
            EXPECT_FALSE(rows->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
            EXPECT_FALSE(Control(widget, IDC_VIEW)->isEnabled());
            ASSERT_TRUE(SaveScreenshot(hwnd, png));
        })
        .Click(IDOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);

    QImage picture(QString::fromStdString(png));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(360, 276));
    // The header band OnPaint drew: the dark blue bar at the left, white after it.
    EXPECT_EQ(picture.pixel(3, 10) & 0xFFFFFF, 0x000080u);
    EXPECT_EQ(picture.pixel(100, 10) & 0xFFFFFF, 0xFFFFFFu);
    // Below the band the dialog's face colour.
    EXPECT_EQ(picture.pixel(355, 200) & 0xFFFFFF, 0xD4D0C8u);
}

// A message box looks like the dialogs: their font and face, and the standard picture of its
// kind (none without one).
TEST_F(QtViewTest, MessageBoxesTakeTheDialogsFontAndShowTheirKindsPicture) {
    struct Seen {
        std::string family;
        int pixelSize = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QImage picture;
        QRect iconPlace;
    };
    std::vector<Seen> seen;
    const auto watch = [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr) return;
        Seen s;
        s.family = QFontInfo(box->font()).family().toStdString();
        s.pixelSize = QFontInfo(box->font()).pixelSize();
        s.icon = box->icon();
        s.picture = box->grab().toImage();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull()) s.iconPlace = label->geometry();
        }
        seen.push_back(s);
    };
    const struct {
        UINT type;
        QMessageBox::Icon icon;
    } kinds[] = {{MB_OK | MB_ICONINFORMATION, QMessageBox::Information},
                 {MB_OK | MB_ICONWARNING, QMessageBox::Warning},
                 {MB_OK | MB_ICONERROR, QMessageBox::Critical},
                 {MB_YESNO | MB_ICONQUESTION, QMessageBox::Question},
                 {MB_OK, QMessageBox::NoIcon}};
    std::string dialogFamily;
    int dialogPixelSize = 0;
    CTestDialog dialog;
    script().On(IDD_TEST).Do([&](HWND hwnd) {
        QWidget* widget = DialogWidget("Choose a Signer");
        ASSERT_NE(widget, nullptr);
        dialogFamily = QFontInfo(widget->font()).family().toStdString();
        dialogPixelSize = QFontInfo(widget->font()).pixelSize();
        const ShowWatcher watcher(watch);
        for (const auto& k : kinds) ::MessageBox(hwnd, "The file was signed.", "Sign", k.type);
    });
    for (const auto& k : kinds)
        script().ExpectMessageBox("The file was signed.", k.type & MB_YESNO ? IDYES : IDOK);
    script().On(IDD_TEST).Click(IDCANCEL);
    ASSERT_EQ(dialog.DoModal(), IDCANCEL);

    EXPECT_EQ(dialogFamily, "Liberation Sans");
    ASSERT_EQ(seen.size(), std::size(kinds));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(kinds[i].type);
        EXPECT_EQ(seen[i].family, dialogFamily);
        EXPECT_EQ(seen[i].pixelSize, dialogPixelSize);
        EXPECT_EQ(seen[i].icon, kinds[i].icon);
        ASSERT_FALSE(seen[i].picture.isNull());
        // The dialogs' face around the box's text.
        EXPECT_EQ(seen[i].picture.pixel(2, 2) & 0xFFFFFF, 0xD4D0C8u);
        if (kinds[i].icon == QMessageBox::NoIcon) {
            EXPECT_TRUE(seen[i].iconPlace.isNull());
            continue;
        }
        // The picture is drawn: coloured pixels where the box shows it.
        ASSERT_FALSE(seen[i].iconPlace.isNull());
        int coloured = 0;
        for (int x = seen[i].iconPlace.left(); x <= seen[i].iconPlace.right(); ++x) {
            for (int y = seen[i].iconPlace.top(); y <= seen[i].iconPlace.bottom(); ++y) {
                const QColor c(seen[i].picture.pixel(x, y));
                coloured += std::max({c.red(), c.green(), c.blue()}) -
                                        std::min({c.red(), c.green(), c.blue()}) >
                                    60
                                ? 1
                                : 0;
            }
        }
        EXPECT_GT(coloured, 40);
    }
}

TEST_F(QtViewTest, InputOnWidgetsReachesTheHandlers) {
    CTestDialog dialog;
    script()
        .On(IDD_TEST)
        .Do([&](HWND) {
            QWidget* widget = DialogWidget("Choose a Signer");
            ASSERT_NE(widget, nullptr);
            // A click on the check box: the model checks it and the dialog enables View.
            Control<QAbstractButton>(widget, IDC_ENABLE_VIEW)->click();
            EXPECT_TRUE(Control(widget, IDC_VIEW)->isEnabled());
            // Choosing a row: LVN_ITEMCHANGED reaches the dialog with the row's item data.
            auto* list = Control<QAbstractItemView>(widget, IDC_LIST);
            list->setCurrentIndex(list->model()->index(2, 0));
            QCoreApplication::processEvents();
            ASSERT_FALSE(dialog.changes.empty());
            EXPECT_EQ(dialog.changes.back().data, 0);
            EXPECT_EQ(dialog.changes.back().newState, LVIS_SELECTED | LVIS_FOCUSED);
            // A combo choice: CBN_SELCHANGE.
            auto* combo = Control<QComboBox>(widget, IDC_COMBO);
            combo->activated(2);
            EXPECT_EQ(dialog.comboChanges, 1);
        })
        .Click(IDC_VIEW);
    script().ExpectMessageBox("You chose Carol (data 0)", IDOK);
    script().On(IDD_TEST).Click(IDOK);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.chosen, 0);
}

// A box ticked in a list view (as a click on it ticks it, through the view's model) changes the
// control's row, and the view's row in place: no row of the view is removed or made afresh
// while the tick is under way, so the click that made it never works on a row that is gone.
TEST_F(QtViewTest, ATickInAListViewChangesTheRowInPlace) {
    CTestDialog dialog;
    script()
        .On(IDD_TEST)
        .Do([&](HWND) {
            dialog.m_list.SetExtendedStyle(LVS_EX_CHECKBOXES);
            auto* list = Control<QAbstractItemView>(DialogWidget("Choose a Signer"), IDC_LIST);
            ASSERT_NE(list, nullptr);
            QAbstractItemModel* rows = list->model();
            int dropped = 0;
            const QMetaObject::Connection reset = QObject::connect(
                rows, &QAbstractItemModel::modelAboutToBeReset, [&dropped] { ++dropped; });
            const QMetaObject::Connection removed = QObject::connect(
                rows, &QAbstractItemModel::rowsAboutToBeRemoved, [&dropped] { ++dropped; });
            EXPECT_TRUE(rows->setData(rows->index(1, 0), Qt::Checked, Qt::CheckStateRole));
            QObject::disconnect(reset);
            QObject::disconnect(removed);
            EXPECT_EQ(dropped, 0);
            EXPECT_TRUE(dialog.m_list.GetCheck(1));
            EXPECT_FALSE(dialog.m_list.GetCheck(0));
            EXPECT_EQ(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
        })
        .Click(IDCANCEL);
    ASSERT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(QtViewTest, WaitCursorOverridesTheApplicationCursor) {
    CTestDialog dialog;
    script()
        .On(IDD_TEST)
        .Do([&](HWND) {
            {
                CWaitCursor wait;
                ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
                EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            }
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        })
        .Click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(QtViewTest, ClipboardPicturesReachTheDesktopClipboard) {
    HBITMAP bitmap = CreateBitmap(8, 4, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SetPixel(dc, 2, 1, RGB(200, 10, 30));
    SelectObject(dc, old);
    DeleteDC(dc);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    ASSERT_EQ(SetClipboardData(CF_BITMAP, bitmap), bitmap);
    CloseClipboard();
    const QImage shown = QGuiApplication::clipboard()->image();
    ASSERT_EQ(shown.size(), QSize(8, 4));
    EXPECT_EQ(shown.pixel(2, 1) & 0xFFFFFFu, 0xC80A1Eu);
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(QtViewTest, ClipboardTextsReachTheDesktopClipboard) {
    const std::string text = "Certificate 3F:A0 \xE2\x80\x94 valid";
    HGLOBAL memory = GlobalAlloc(GHND, text.size() + 1);
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    ASSERT_EQ(SetClipboardData(CF_TEXT, memory), memory);
    CloseClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromUtf8("Certificate 3F:A0 \u2014 valid"));
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(QtViewTest, Wizard97WelcomePageScreenshotShowsItsWatermark) {
    // A watermark of two bands, so that the picture shows it at its own size and place.
    CBitmap watermark;
    watermark.CreateBitmap(60, 180, 1, 32, nullptr);
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap* old = dc.SelectObject(&watermark);
        dc.FillSolidRect(0, 0, 60, 90, RGB(0, 64, 128));
        dc.FillSolidRect(0, 90, 60, 90, RGB(128, 0, 32));
        dc.SelectObject(old);
    }
    CBitmap header;
    header.CreateBitmap(8, 8, 1, 32, nullptr);
    CPropertyPage welcome(IDD_PAGE_WELCOME);
    welcome.m_psp.dwFlags |= PSP_HIDEHEADER;
    CPropertyPage inner(IDD_PAGE_OPTIONS);
    CPropertySheet sheet("New Credential Wizard", nullptr, 0, watermark, nullptr, header);
    sheet.AddPage(&welcome);
    sheet.AddPage(&inner);
    sheet.m_psh.dwFlags |= PSH_WIZARD97;

    const std::string welcomePng =
        (std::filesystem::path(::testing::TempDir()) / "qvt_ui_wizard_welcome.png").string();
    const std::string innerPng =
        (std::filesystem::path(::testing::TempDir()) / "qvt_ui_wizard_inner.png").string();
    std::filesystem::remove(welcomePng);
    std::filesystem::remove(innerPng);
    QRect title;
    script()
        .On(IDD_PAGE_WELCOME)
        .Do([&](HWND hwnd) {
            QWidget* widget = DialogWidget("New Credential Wizard");
            ASSERT_NE(widget, nullptr);
            title = Control(widget, IDC_WELCOME_TITLE)->geometry();
            ASSERT_TRUE(SaveScreenshot(hwnd, welcomePng));
        })
        .Next();
    script()
        .On(IDD_PAGE_OPTIONS)
        .Do([&](HWND hwnd) { ASSERT_TRUE(SaveScreenshot(hwnd, innerPng)); })
        .Click(IDCANCEL);
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);

    const QImage picture(QString::fromStdString(welcomePng));
    ASSERT_FALSE(picture.isNull());
    // The watermark from the sheet's top left corner, over the header's place, at its size.
    EXPECT_EQ(picture.pixel(0, 0) & 0xFFFFFF, 0x004080u);
    EXPECT_EQ(picture.pixel(59, 89) & 0xFFFFFF, 0x004080u);
    EXPECT_EQ(picture.pixel(30, 120) & 0xFFFFFF, 0x800020u);
    // White beside and below it, and behind the page's texts.
    EXPECT_EQ(picture.pixel(60, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(picture.pixel(30, 181) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(picture.pixel(title.right() - 1, title.bottom() - 1) & 0xFFFFFF, 0xFFFFFFu);
    // The title's text is drawn there: some pixel of its box is dark.
    bool ink = false;
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x)
            ink = ink || qGray(picture.pixel(x, y)) < 100;
    EXPECT_TRUE(ink);

    // An inner page has the white header band at the top and no watermark.
    const QImage innerPicture(QString::fromStdString(innerPng));
    ASSERT_FALSE(innerPicture.isNull());
    EXPECT_EQ(innerPicture.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(innerPicture.pixel(10, 120) & 0xFFFFFF, 0x800020u);
}

namespace {

// A modeless window that counts what reaches it.
class CModelessNotes : public CDialog {
public:
    CModelessNotes() : CDialog(IDD_DATA) {}
    int progress = 0;
    int flagClicks = 0;

protected:
    afx_msg LRESULT OnProgress(WPARAM, LPARAM) {
        ++progress;
        return 0;
    }
    afx_msg void OnFlag() { ++flagClicks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CModelessNotes, CDialog)
ON_MESSAGE(WM_APP + 1, OnProgress)
ON_BN_CLICKED(IDC_FLAG, OnFlag)
END_MESSAGE_MAP()

}  // namespace

TEST_F(QtViewTest, ModelessDialogTakesInputWhileAModalOneRuns) {
    CModelessNotes notes;
    ASSERT_TRUE(notes.Create(IDD_DATA));
    QPointer<QWidget> widget = DialogWidget("Data");
    ASSERT_NE(widget, nullptr);
    EXPECT_FALSE(widget->isModal());

    CTestDialog modal;
    script()
        .On(IDD_TEST)
        .Do([&](HWND) {
            // Beside the modal dialog the modeless one stays shown and takes clicks...
            ASSERT_TRUE(widget && widget->isVisible());
            Control<QAbstractButton>(widget, IDC_FLAG)->click();
            EXPECT_EQ(notes.flagClicks, 1);
            EXPECT_EQ(IsDlgButtonChecked(notes.m_hWnd, IDC_FLAG), BST_CHECKED);
            // ...and what a worker posts to it arrives while the modal dialog waits.
            std::thread([hwnd = notes.m_hWnd] { PostMessage(hwnd, WM_APP + 1, 0, 0); }).join();
        })
        .WaitUntil([&](const WindowSnapshot&) { return notes.progress == 1; })
        .Click(IDCANCEL);
    EXPECT_EQ(modal.DoModal(), IDCANCEL);

    // The widget follows the window: hidden, shown, and gone with it.
    ASSERT_TRUE(widget);
    EXPECT_TRUE(widget->isVisible());
    notes.ShowWindow(SW_HIDE);
    EXPECT_FALSE(widget->isVisible());
    notes.ShowWindow(SW_SHOW);
    EXPECT_TRUE(widget->isVisible());
    notes.DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
}

// A sheet with more tabs than its width holds: the tab bar takes the tab row only, its scroll
// arrows stand in that row and no page lies under them, no label is cut, and the usual keys
// change pages.
TEST_F(QtViewTest, TabsThatDoNotFitScrollInTheirRowAndKeysChangePages) {
    std::vector<std::unique_ptr<CPropertyPage>> pages;
    CPropertySheet sheet("Settings");
    for (int round = 0; round < 2; ++round) {
        for (UINT id : {IDD_PAGE_NAME, IDD_PAGE_OPTIONS, IDD_PAGE_DONE, IDD_PAGE_WELCOME}) {
            pages.push_back(std::make_unique<CPropertyPage>(id));
            sheet.AddPage(pages.back().get());
        }
    }
    const std::string png =
        (std::filesystem::path(::testing::TempDir()) / "qvt_ui_tab_row.png").string();
    std::vector<int> visited;
    script().On(IDD_PAGE_NAME).Do([&](HWND hwnd) {
        QWidget* widget = DialogWidget("Settings");
        ASSERT_NE(sheet.GetActivePage(), nullptr);
        ASSERT_NE(widget, nullptr);
        auto* tabs = Control<QTabBar>(widget, AFX_IDC_TAB_CONTROL);
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 8);
        const QRect row = tabs->geometry();
        EXPECT_LE(row.height(), tabs->sizeHint().height());
        // The tabs do not fit: the arrows are there, inside the row.
        int arrows = 0;
        for (QToolButton* arrow : tabs->findChildren<QToolButton*>()) {
            if (!arrow->isVisible()) continue;
            ++arrows;
            EXPECT_LE(arrow->geometry().bottom(), row.height()) << arrow->geometry().bottom();
        }
        EXPECT_EQ(arrows, 2);
        // No label is cut.
        for (int i = 0; i < tabs->count(); ++i) {
            EXPECT_GE(tabs->tabRect(i).width(),
                      tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)))
                << tabs->tabText(i).toStdString();
        }
        // The page stands below the row.
        HWND page = sheet.GetActivePage()->m_hWnd;
        RECT r{};
        GetWindowRect(page, &r);
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_GE(r.top, row.bottom());
        ASSERT_TRUE(SaveScreenshot(hwnd, png));

        // Ctrl+Tab and Ctrl+Page Down go forward, Ctrl+Page Up and Ctrl+Shift+Tab back: the
        // window's shortcuts for those keys, activated as the keys activate them.
        const auto press = [&](const QKeySequence& keys) {
            int found = 0;
            for (QShortcut* shortcut : tabs->findChildren<QShortcut*>()) {
                if (shortcut->key() != keys || !shortcut->isEnabled() ||
                    shortcut->context() != Qt::WindowShortcut) {
                    continue;
                }
                ++found;
                emit shortcut->activated();
            }
            EXPECT_EQ(found, 1) << keys.toString().toStdString();
            visited.push_back(sheet.GetActiveIndex());
        };
        press(QKeySequence(Qt::CTRL | Qt::Key_Tab));
        press(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
        press(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
        press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab));
    });
    script().On(IDD_PAGE_NAME).Click(IDCANCEL);
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 1, 0}));
    const QImage picture(QString::fromStdString(png));
    EXPECT_FALSE(picture.isNull());
}
