// The Qt backend: real widgets that mirror the control model. Each window of a modal dialog
// gets a widget at its model rectangle; model changes update the widgets (with their
// signals blocked), and what a person does with a widget becomes the same model operation
// the script player performs. Painted windows (dialogs, statics drawn on, custom windows)
// show their model surface. With a script queued, the script is played in the dialog's own
// event loop; without one, a person answers.
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDialog>
#include <QFocusEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimerEvent>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "../backend.h"
#include "../gdi_internal.h"
#include "control_view.h"
#include "qt_text.h"
#include "ui/afxdlgs.h"
#include "ui/script.h"

namespace qvt::ui::detail {

namespace {

QRect Geometry(const Window& w) {
    return QRect(w.rect.left, w.rect.top, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top);
}

// A widget that shows a window's painted surface and passes mouse input to its procedure.
class SurfaceWidget : public QWidget {
public:
    SurfaceWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {}

protected:
    void paintEvent(QPaintEvent*) override {
        Window* w = Find(hwnd_);
        if (!w) return;
        if (w->invalid) PaintIfInvalid(hwnd_);
        if ((w = Find(hwnd_)) == nullptr || w->surface.isNull()) return;
        QPainter painter(this);
        const RECT area = ClientAreaInWindow(*w);
        painter.drawImage(QPoint(area.left, area.top), w->surface);
    }
    void mousePressEvent(QMouseEvent* e) override {
        Send(e, e->button() == Qt::LeftButton ? WM_LBUTTONDOWN : WM_RBUTTONDOWN);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        Send(e, e->button() == Qt::LeftButton ? WM_LBUTTONUP : WM_RBUTTONUP);
    }
    void mouseMoveEvent(QMouseEvent* e) override { Send(e, WM_MOUSEMOVE); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Send(e, WM_LBUTTONDBLCLK); }
    // A pen on a window with a tablet sink: a sample in the sink's extent, y up from the
    // bottom; without a sink Qt makes mouse events of it.
    void tabletEvent(QTabletEvent* e) override {
        SIZE extent{};
        if (!TabletExtent(hwnd_, &extent) || width() <= 0 || height() <= 0) {
            e->ignore();
            return;
        }
        const QPointF p = e->position();
        TabletSample sample;
        sample.buttons = (e->pressure() > 0 || (e->buttons() & Qt::LeftButton)) ? 1 : 0;
        sample.x = static_cast<LONG>(p.x() * extent.cx / width());
        sample.y = static_cast<LONG>((height() - p.y()) * extent.cy / height());
        SendTabletSample(hwnd_, sample);
        e->accept();
    }

private:
    void Send(QMouseEvent* e, UINT message) {
        UINT keys = 0;
        if (e->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
        if (e->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
        if (e->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
        if (e->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
        const QPoint p = e->position().toPoint();
        SendMessage(hwnd_, message, keys,
                    MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
    }
    HWND hwnd_;
};

// The dialog: paints its surface behind its controls; closing goes through the model.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(HWND hwnd) : hwnd_(hwnd) {}
    void reject() override {
        // Escape and the close box act as WM_CLOSE, which the dialog may refuse.
        if (Find(hwnd_))
            SendMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
        else
            QDialog::reject();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        Window* w = Find(hwnd_);
        if (!w) return;
        if (w->invalid) PaintIfInvalid(hwnd_);
        if ((w = Find(hwnd_)) == nullptr || w->surface.isNull()) return;
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), w->surface);
    }

private:
    HWND hwnd_;
};

const LOGFONT& FontOr(HFONT font) {
    static const LOGFONT fallback = DialogLogFont();
    const LOGFONT* lf = FindFont(font);
    return lf ? *lf : fallback;
}

// The property that marks the widget of a modeless dialog.
constexpr const char* kModeless = "qvtModeless";

// The property that names a control's window on its widget.
constexpr const char* kWindowProperty = "qvtWindow";

// Reports the focus a person gives a control (with Tab, the mouse or a mnemonic) to the view.
class FocusWatcher : public QObject {
public:
    FocusWatcher(std::function<void(QWidget*)> given, QObject* application)
        : QObject(application), given_(std::move(given)) {}

protected:
    bool eventFilter(QObject* object, QEvent* e) override {
        if (e->type() != QEvent::FocusIn || !object->isWidgetType()) return false;
        switch (static_cast<QFocusEvent*>(e)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::MouseFocusReason:
            case Qt::ShortcutFocusReason:
                given_(static_cast<QWidget*>(object));
                break;
            default:
                break;
        }
        return false;
    }

private:
    std::function<void(QWidget*)> given_;
};

class QtView : public ModelObserver {
public:
    QtView() { AddObserver(this); }
    ~QtView() override { RemoveObserver(this); }

    QWidget* WidgetOf(HWND hwnd) {
        auto it = widgets_.find(hwnd);
        return it == widgets_.end() ? nullptr : it->second.data();
    }

    // The dialog's widget tree. Qt owns the widgets: a widget is deleted with its parent, and
    // the dialog widget when its window is destroyed.
    DialogWidget* Build(HWND dialog) {
        Window* w = Find(dialog);
        if (auto* built = dynamic_cast<DialogWidget*>(WidgetOf(dialog))) return built;
        auto* widget = new DialogWidget(dialog);
        widget->setWindowTitle(Text(w->text));
        const RECT client = ClientRectOf(*w);
        widget->setFixedSize(client.right, client.bottom);
        widget->setFont(MakeQFont(FontOr(w->font)));
        widgets_[dialog] = widget;
        BuildChildren(dialog, widget);
        Sync(dialog);
        WatchFocus();
        // The dialog opens with the focus where the model put it (its first control, or the
        // one its start chose).
        shownFocus_ = nullptr;
        FollowModelFocus();
        return widget;
    }

    void WindowChanged(HWND hwnd, Change change) override {
        if (!WidgetOf(hwnd)) return;
        if (change == Change::Children)
            BuildChildren(hwnd, WidgetOf(hwnd));
        else
            Sync(hwnd);
        FollowModelFocus();
    }

    void WindowDestroyed(HWND hwnd) override {
        auto it = widgets_.find(hwnd);
        if (it == widgets_.end()) return;
        QPointer<QWidget> widget = it->second;
        widgets_.erase(it);
        if (!widget) return;
        widget->hide();
        // A modal dialog goes when its modal run is over. A control, or a modeless dialog,
        // may be destroyed from a signal of its own, so it goes when the event loop next turns.
        if (dynamic_cast<DialogWidget*>(widget.data()) && !widget->property(kModeless).toBool())
            delete widget.data();
        else
            widget->deleteLater();
    }

    void BuildChildren(HWND parent, QWidget* parentWidget) {
        Window* p = Find(parent);
        if (!p || !parentWidget) return;
        for (HWND child : std::vector<HWND>(p->children)) {
            if (WidgetOf(child)) continue;
            // A dialog it owns (one run from a page) gets its own dialog widget when it runs,
            // with its controls; as a child here, it would keep them from that widget.
            if (const Window* c = Find(child);
                c && c->kind == Kind::Dialog && (c->style & WS_CHILD) == 0) {
                continue;
            }
            QWidget* widget = Create(child, parentWidget);
            if (!widget) continue;
            widgets_[child] = widget;
            if (Window* c = Find(child); c && c->kind == Kind::Dialog) BuildChildren(child, widget);
            Sync(child);
        }
    }

private:
    QWidget* Create(HWND hwnd, QWidget* parent) {
        Window* w = Find(hwnd);
        if (!w) return nullptr;
        const ControlView* view = FindControlView(w->kind);
        // Dialogs (pages) and windows of no registered kind show their painted surface.
        QWidget* widget = view ? view->create(hwnd, *w, parent) : new SurfaceWidget(hwnd, parent);
        widget->setObjectName(Text("control" + std::to_string(w->id)));
        widget->setProperty(kWindowProperty,
                            QVariant::fromValue(static_cast<qulonglong>(HandleValue(hwnd))));
        return widget;
    }

    static uintptr_t HandleValue(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

    // The model's focus, once it moved, goes to its control's widget when the widget is shown.
    void FollowModelFocus() {
        HWND focus = GetFocus();
        if (focus == shownFocus_) return;
        QWidget* widget = WidgetOf(focus);
        if (!widget || !widget->isVisible() || !widget->isEnabled()) return;
        shownFocus_ = focus;
        if (!widget->hasFocus()) widget->setFocus(Qt::OtherFocusReason);
    }

    // A control a person gave the focus to has it in the model too (WM_SETFOCUS and the
    // control's notification, as the dialog's handlers expect).
    void PersonFocused(QWidget* widget) {
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            const QVariant value = w->property(kWindowProperty);
            if (!value.isValid()) continue;
            auto* hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value.toULongLong()));
            if (WidgetOf(hwnd) != w || !Find(hwnd)) return;
            shownFocus_ = hwnd;
            if (GetFocus() != hwnd) SetFocus(hwnd);
            return;
        }
    }

    // The watcher stands on the application that runs now and goes with it (a program may end
    // one and start another).
    void WatchFocus() {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application || watched_ == application) return;
        // Qt owns it, as the application's child.
        auto* watcher = new FocusWatcher([this](QWidget* w) { PersonFocused(w); }, application);
        application->installEventFilter(watcher);
        watched_ = application;
    }

public:
    void Sync(HWND hwnd) {
        Window* w = Find(hwnd);
        QWidget* widget = WidgetOf(hwnd);
        if (!w || !widget) return;
        const QSignalBlocker blocker(widget);
        if (auto* dialog = dynamic_cast<DialogWidget*>(widget)) {
            dialog->setWindowTitle(Text(w->text));
            if (w->ended && dialog->isVisible()) dialog->done(static_cast<int>(w->result));
            // A modeless dialog shows and hides with its window.
            if (dialog->property(kModeless).toBool())
                dialog->setVisible((w->style & WS_VISIBLE) != 0);
            dialog->update();
            return;
        }
        widget->setGeometry(Geometry(*w));
        widget->setVisible((w->style & WS_VISIBLE) != 0);
        widget->setEnabled(!(w->style & WS_DISABLED));
        if (w->font) widget->setFont(MakeQFont(FontOr(w->font)));
        if (const ControlView* view = FindControlView(w->kind))
            view->sync(*w, widget);
        else
            widget->update();
    }

private:
    std::unordered_map<HWND, QPointer<QWidget>> widgets_;
    HWND shownFocus_ = nullptr;  // the model's focus the widgets last showed
    QPointer<QCoreApplication> watched_;
};

QtView& View() {
    static QtView view;
    return view;
}

}  // namespace

void SyncView(HWND hwnd) { View().Sync(hwnd); }

// WM_CTLCOLOR answers become the widget's palette.
void ApplyColors(HWND hwnd, QWidget* widget) {
    const ControlColors colors = ColorsOf(hwnd);
    Window* w = Find(hwnd);
    if (!w) return;
    QPalette palette = widget->palette();
    // A disabled control's text is grayed whatever colour the dialog answers, as the system
    // draws it.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, ToQColor(colors.text));
        palette.setColor(group, QPalette::Text, ToQColor(colors.text));
    }
    const QColor gray = ToQColor(GetSysColor(COLOR_GRAYTEXT));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, gray);
    palette.setColor(QPalette::Disabled, QPalette::Text, gray);
    const bool ownBackground = colors.background != GetSysColor(COLOR_BTNFACE);
    if (ownBackground || w->kind == Kind::Edit) {
        palette.setColor(QPalette::Base, ToQColor(colors.background));
        palette.setColor(QPalette::Window, ToQColor(colors.background));
    }
    widget->setAutoFillBackground(ownBackground && w->kind == Kind::Static);
    widget->setPalette(palette);
}

namespace {

// A box type's buttons in the order the type lists them (MB_DEFBUTTONn names the n-th).
std::vector<QMessageBox::StandardButton> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {QMessageBox::Ok, QMessageBox::Cancel};
        case MB_ABORTRETRYIGNORE:
            return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
        case MB_YESNOCANCEL:
            return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        case MB_YESNO:
            return {QMessageBox::Yes, QMessageBox::No};
        case MB_RETRYCANCEL:
            return {QMessageBox::Retry, QMessageBox::Cancel};
        default:
            return {QMessageBox::Ok};
    }
}

int IdOf(int button) {
    switch (button) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Abort:
            return IDABORT;
        case QMessageBox::Retry:
            return IDRETRY;
        case QMessageBox::Ignore:
            return IDIGNORE;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

// "Name (*.a;*.b)|*.a;*.b|" to Qt's "Name (*.a *.b)" list.
QString QtFilter(const std::string& mfc) {
    const QStringList parts = Text(mfc).split('|', Qt::SkipEmptyParts);
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        QString name = parts[i];
        const qsizetype open = name.indexOf('(');
        if (open >= 0) name = name.left(open).trimmed();
        filters << name + " (" + patterns + ")";
    }
    return filters.join(";;");
}

bool Scripted() { return ScriptHasActions() || ScriptAborted(); }

// A message box as the dialogs look: their font and face, and the standard picture of the
// box's kind.
std::unique_ptr<QMessageBox> NewMessageBox(QWidget* owner, const std::string& text,
                                           const std::string& caption, UINT type) {
    const std::vector<QMessageBox::StandardButton> buttons = ButtonsOf(type);
    QMessageBox::StandardButtons shown;
    for (const QMessageBox::StandardButton button : buttons) shown |= button;
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::NoIcon, Text(caption), Text(text), shown, owner);
    // Return presses the button the type names (the first one unless it names another): a
    // question whose Yes destroys something asks with No as its default.
    const size_t chosen = (type & MB_DEFMASK) / MB_DEFBUTTON2;
    box->setDefaultButton(buttons[chosen < buttons.size() ? chosen : 0]);
    box->setFont(MakeQFont(DialogLogFont()));
    QPalette palette = box->palette();
    const QColor face = ToQColor(GetSysColor(COLOR_BTNFACE));
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, face);
    palette.setColor(QPalette::WindowText, ToQColor(GetSysColor(COLOR_WINDOWTEXT)));
    palette.setColor(QPalette::ButtonText, ToQColor(GetSysColor(COLOR_BTNTEXT)));
    box->setPalette(palette);
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            box->setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box->setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box->setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box->setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    return box;
}

void AddMenuEntries(QMenu& menu, const std::vector<MenuEntry>& items) {
    for (const MenuEntry& e : items) {
        if (e.flags & MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        const QString text = Text(e.text);  // '&' marks mnemonics in both
        if (e.flags & MF_POPUP) {
            QMenu* sub = menu.addMenu(text);
            AddMenuEntries(*sub, e.children);
            sub->setEnabled(!(e.flags & (MF_GRAYED | MF_DISABLED)));
            continue;
        }
        QAction* action = menu.addAction(text);
        action->setData(QVariant::fromValue(static_cast<qulonglong>(e.id)));
        action->setEnabled(!(e.flags & (MF_GRAYED | MF_DISABLED)));
        action->setCheckable((e.flags & MF_CHECKED) != 0);
        action->setChecked((e.flags & MF_CHECKED) != 0);
    }
}

// Delivers the posted messages when the Qt loop next turns: each queued delivery is an event
// of its own kind, posted to this receiver of the GUI thread.
class PumpReceiver : public QObject {
public:
    static PumpReceiver& Instance() {
        static PumpReceiver receiver;
        return receiver;
    }
    // The receiver belongs to the application's thread, whichever thread posted first.
    PumpReceiver() { moveToThread(QCoreApplication::instance()->thread()); }
    void Queue() {
        // Qt takes the event and deletes it once delivered.
        QCoreApplication::postEvent(this, std::make_unique<QEvent>(EventType()).release());
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != EventType()) return QObject::event(e);
        PumpMessages();
        return true;
    }

private:
    static QEvent::Type EventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};

void QueuePump() { PumpReceiver::Instance().Queue(); }

// Posted messages are delivered when Qt's event loop (a dialog's) next turns: those posted
// from now on through the hook, and those already waiting by a delivery queued now. A dialog
// posts to itself while it is being shown (from WM_INITDIALOG or WM_SHOWWINDOW), before any
// loop runs; when it is the process's first window no hook was there to pass that on.
void DeliverPostsOnTheQtLoop() {
    SetPostHook(QueuePump);
    QueuePump();
}

// Plays the script in a dialog's modal run one action per turn of its event loop, so the
// widgets see each change as they would see a person's. It lives for the run: its timer goes
// with it.
class ScriptTurns : public QObject {
public:
    explicit ScriptTurns(HWND dialog) : dialog_(dialog) {}
    void Next(int delay = 0) { startTimer(delay); }

protected:
    void timerEvent(QTimerEvent* e) override {
        killTimer(e->timerId());
        const Window* w = Find(dialog_);
        if (w == nullptr || w->ended) return;
        // Inside a handler's message pump only the actions meant for it are taken; the
        // others wait for a later turn (not this one: a zero timer would come round again
        // within the same pass over the events).
        if (!NextActionMayPlay()) {
            Next(kPumpRetryMilliseconds);
            return;
        }
        if (PlayNextAction(dialog_) == PlayResult::Played) Next();
    }

private:
    static constexpr int kPumpRetryMilliseconds = 10;
    HWND dialog_;
};

class Qt6Backend : public Backend {
public:
    void RunModal(HWND dialog) override {
        EnsureGuiApplication();
        DeliverPostsOnTheQtLoop();
        const QPointer<DialogWidget> widget(View().Build(dialog));
        // Without a person to answer (no script, no real screen) the player reports the
        // dialog as unexpected, as the scripted backend does.
        ScriptTurns turns(dialog);
        if (Scripted() || !ShowsRealWindows()) turns.Next();
        Window* w = Find(dialog);
        if (w && !w->ended && widget) widget->exec();
        if (widget) widget->hide();
    }

    void ShowModeless(HWND dialog) override {
        EnsureGuiApplication();
        DeliverPostsOnTheQtLoop();
        DialogWidget* widget = View().Build(dialog);
        widget->setProperty(kModeless, true);
        View().Sync(dialog);
    }

    int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        if (Scripted() || !ShowsRealWindows()) {
            // On a screen no one sees (the offscreen platform), the box stands as a person
            // would see it while the script answers it, as the dialogs do.
            std::unique_ptr<QMessageBox> shown;
            if (!ShowsRealWindows()) {
                shown = NewMessageBox(View().WidgetOf(owner), text, caption, type);
                shown->setAttribute(Qt::WA_ShowWithoutActivating);
                shown->show();
            }
            return ScriptedMessageBox(owner, text, caption, type);
        }
        const std::unique_ptr<QMessageBox> box =
            NewMessageBox(View().WidgetOf(owner), text, caption, type);
        const int answer = IdOf(box->exec());
        RecordMessageBox(caption, text, type, answer);
        return answer;
    }

    std::optional<std::string> FileDialog(const FileDialogRequest& request) override {
        if (Scripted() || !ShowsRealWindows()) return ScriptedFileDialog(request);
        QString start = Text(request.initialDirectory);
        if (!request.fileName.empty())
            start = start.isEmpty() ? Text(request.fileName) : start + "/" + Text(request.fileName);
        QFileDialog dialog(View().WidgetOf(request.owner), Text(request.title), start,
                           QtFilter(request.filter));
        dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        if (!request.okText.empty()) dialog.setLabelText(QFileDialog::Accept, Text(request.okText));
        const bool several = request.open && (request.flags & OFN_ALLOWMULTISELECT) != 0;
        dialog.setFileMode(several        ? QFileDialog::ExistingFiles
                           : request.open ? QFileDialog::ExistingFile
                                          : QFileDialog::AnyFile);
        // Patterns match names without regard to case, as on the system the programs come
        // from: "*.QVT" lists the ".qvt" files too. Qt's own dialog honours that; a desktop's
        // native one would not.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // A chosen name without an extension gets the default one, before the question below.
        if (!request.defaultExtension.empty())
            dialog.setDefaultSuffix(Text(request.defaultExtension));
        // The dialog asks before it answers a file that is there only when the caller wants
        // it to (OFN_OVERWRITEPROMPT); No returns to the dialog.
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         (request.flags & OFN_OVERWRITEPROMPT) == 0);
        dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
        std::optional<std::string> answer;
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            // Several files reach the caller as one text, their paths separated by NULs.
            std::string paths;
            for (const QString& file : dialog.selectedFiles()) {
                if (!paths.empty()) paths.push_back('\0');
                paths += Utf8(file);
            }
            answer = std::move(paths);
        }
        RecordFileDialog(request, answer);
        return answer;
    }

    std::optional<std::string> BrowseFolder(HWND owner, const std::string& title) override {
        if (Scripted() || !ShowsRealWindows()) return ScriptedFolder(title);
        const QString chosen =
            QFileDialog::getExistingDirectory(View().WidgetOf(owner), Text(title));
        if (chosen.isEmpty()) return std::nullopt;
        return Utf8(chosen);
    }

    std::optional<COLORREF> ChooseColor(HWND owner, COLORREF initial) override {
        if (Scripted() || !ShowsRealWindows()) return ScriptedColor();
        const QColor chosen = QColorDialog::getColor(ToQColor(initial), View().WidgetOf(owner));
        if (!chosen.isValid()) return std::nullopt;
        return RGB(chosen.red(), chosen.green(), chosen.blue());
    }

    UINT_PTR TrackMenu(const MenuRequest& request) override {
        if (Scripted() || !ShowsRealWindows()) return ScriptedMenu(request);
        QMenu menu(View().WidgetOf(request.owner));
        AddMenuEntries(menu, request.items);
        QAction* chosen = menu.exec(QPoint(request.at.x, request.at.y));
        return chosen ? static_cast<UINT_PTR>(chosen->data().value<qulonglong>()) : 0;
    }

    void ClipboardImage(const QImage& image) override {
        EnsureGuiApplication();
        QGuiApplication::clipboard()->setImage(image);
    }

    void ClipboardText(const std::string& text) override {
        EnsureGuiApplication();
        QGuiApplication::clipboard()->setText(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }

    void CursorChanged(bool wait) override {
        EnsureGuiApplication();
        if (wait)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else if (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    void DispatchPending() override {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    }

    bool ShowsRealWindows() const override {
        EnsureGuiApplication();
        const QString platform = QGuiApplication::platformName();
        return platform != "offscreen" && platform != "minimal";
    }
};

}  // namespace

Backend& QtBackend() {
    static Qt6Backend backend;
    return backend;
}

}  // namespace qvt::ui::detail

bool qvt::ui::SaveScreenshot(HWND hwnd, const std::string& pngPath) {
    using namespace qvt::ui::detail;
    if (CurrentBackend() != BackendKind::Qt) return false;
    QWidget* widget = View().WidgetOf(hwnd);
    if (!widget) return false;
    QCoreApplication::processEvents();
    return widget->grab().save(QString::fromStdString(pngPath), "PNG");
}
