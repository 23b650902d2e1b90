// The Qt views of edits (a line, or a text of several lines) and rich edits (formatted
// text).
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cstring>

#include "../backend.h"
#include "../gdi_internal.h"
#include "../kinds/edit.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

// What a person typed into an edit, which may be a password: its UTF-8 bytes are wiped after
// the model took them.
void TypeFromWidget(HWND hwnd, const QString& text) {
    // The string view passed on points into bytes, so this buffer has to outlive the call and can
    // be wiped only after it returns.
    QByteArray bytes = text.toUtf8();
    UserTypeText(hwnd, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    qvt::win::CleanseMemory(bytes.data(), static_cast<size_t>(bytes.size()));
}

// ES_MULTILINE is read once, here: it picks the widget class, and SyncEdit later tells the two
// apart by that class, not by the style.
QWidget* CreateEdit(HWND hwnd, const Window& w, QWidget* parent) {
    if (w.style & ES_MULTILINE) {
        auto* edit = new QPlainTextEdit(parent);
        // QPlainTextEdit has no signal for a person's edits alone. textChanged also fires when
        // SyncEdit sets the text, so this relies on signals being blocked during a sync.
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                         [hwnd, edit] { UserTypeText(hwnd, Utf8(edit->toPlainText())); });
        return edit;
    }
    auto* edit = new QLineEdit(parent);
    // textEdited fires for typing but not for setText, so text coming from the model is not sent
    // back to it.
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [hwnd](const QString& text) { TypeFromWidget(hwnd, text); });
    return edit;
}

Qt::ScrollBarPolicy ScrollBar(bool shown) {
    return shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
}

void SyncEdit(const Window& w, QWidget* widget) {
    if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        const QString text = Text(TextOf(w));
        // Setting equal text again would still move the cursor to the end and drop the selection
        // and undo history, so a sync in the middle of typing leaves matching text alone.
        if (edit->text() != text) edit->setText(text);
        edit->setReadOnly((w.style & ES_READONLY) != 0);
        edit->setEchoMode((w.style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
        const auto limit = static_cast<int>(SendMessage(w.handle, EM_GETLIMITTEXT, 0, 0));
        // A limit of zero or less leaves the widget's own maximum as it is.
        if (limit > 0) edit->setMaxLength(limit);
    } else if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        if (text->toPlainText() != Text(w.text)) text->setPlainText(Text(w.text));
        text->setReadOnly((w.style & ES_READONLY) != 0);
        text->setVerticalScrollBarPolicy(ScrollBar(w.showVScroll || (w.style & WS_VSCROLL)));
        text->setHorizontalScrollBarPolicy(ScrollBar(w.showHScroll || (w.style & WS_HSCROLL)));
    }
    ApplyColors(w.handle, widget);
}

// Starts from the dialog font, so a format without a face name or a positive height keeps the
// dialog's.
QTextCharFormat QtFormat(const CHARFORMAT& cf) {
    LOGFONT lf = DialogLogFont();
    if (cf.szFaceName[0]) std::memcpy(lf.lfFaceName, cf.szFaceName, LF_FACESIZE);
    // yHeight is in twips, 1440 to the inch, and becomes pixels at 96 to the inch: 200 gives 13,
    // stored as -13 because a negative lfHeight means character height. A height of 10 would round
    // down to 0, which asks for a default size, so the minimum is 1.
    if (cf.yHeight > 0) lf.lfHeight = -std::max(1, static_cast<int>(cf.yHeight) * 96 / 1440);
    lf.lfWeight = (cf.dwEffects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (cf.dwEffects & CFE_ITALIC) ? 1 : 0;
    lf.lfUnderline = (cf.dwEffects & CFE_UNDERLINE) ? 1 : 0;
    QTextCharFormat format;
    format.setFont(MakeQFont(lf));
    if (!(cf.dwEffects & CFE_AUTOCOLOR) && (cf.dwMask & CFM_COLOR))
        format.setForeground(ToQColor(cf.crTextColor));
    return format;
}

// Rebuilds the whole document on each sync: the runs are inserted in order, and the text between
// and after them takes the default format.
void SyncRichEdit(const Window& w, QWidget* widget) {
    auto* edit = static_cast<QTextEdit*>(widget);
    const auto& rich = *StateOf<RichEditState>(w);
    edit->clear();
    edit->setReadOnly((w.style & ES_READONLY) != 0);
    // As on Windows: a frame only with a border, scroll bars only when asked for, and a
    // control of one line never wraps.
    edit->setFrameShape((w.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
    edit->setVerticalScrollBarPolicy(ScrollBar(w.showVScroll || (w.style & WS_VSCROLL)));
    edit->setHorizontalScrollBarPolicy(ScrollBar(w.showHScroll || (w.style & WS_HSCROLL)));
    edit->setLineWrapMode((w.style & ES_MULTILINE) ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    QTextCursor cursor(edit->document());
    LONG at = 0;
    // The state is const here, so a copy is sorted. The loop below needs ascending starts to find
    // the gaps.
    std::vector<TextRun> runs = rich.runs;
    std::sort(runs.begin(), runs.end(),
              [](const TextRun& a, const TextRun& b) { return a.start < b.start; });
    // Offsets count bytes of w.text and the end is exclusive, so the cut is made before the
    // conversion to QString.
    auto segment = [&](LONG from, LONG to) {
        return Text(w.text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    };
    // With 10 bytes of text and runs 2-5 and 7-9, the pieces are 0-2 default, 2-5 run, 5-7
    // default, 7-9 run, and 9-10 default after the loop. Runs must not overlap, since each is
    // inserted whole.
    for (const TextRun& run : runs) {
        if (run.start > at) cursor.insertText(segment(at, run.start), QtFormat(rich.defaultFormat));
        cursor.insertText(segment(run.start, run.end), QtFormat(run.format));
        at = run.end;
    }
    if (at < static_cast<LONG>(w.text.size()))
        cursor.insertText(segment(at, static_cast<LONG>(w.text.size())),
                          QtFormat(rich.defaultFormat));
    if (rich.background != CLR_DEFAULT) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, ToQColor(rich.background));
        edit->setPalette(palette);
    }
}

const ViewRegistration kEdit{{Kind::Edit, CreateEdit, SyncEdit}};
const ViewRegistration kRichEdit{
    {Kind::RichEdit,
     [](HWND, const Window&, QWidget* parent) -> QWidget* { return new QTextEdit(parent); },
     SyncRichEdit}};

}  // namespace

}  // namespace qvt::ui::detail
