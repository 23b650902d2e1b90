// The Qt view of statics: a label that shows the static's text, picture, frame or filled
// rectangle, or what was drawn into it.
#include <QLabel>
#include <QPainter>

#include "../gdi_internal.h"
#include "control_view.h"
#include "qt_text.h"

namespace qvt::ui::detail {

namespace {

// Paints from the model's window, found again by its handle on each paint. What was drawn into the
// static wins over the style's rectangle or frame, and plain text and pictures are left to QLabel.
class StaticWidget : public QLabel {
public:
    StaticWidget(HWND hwnd, QWidget* parent) : QLabel(parent), hwnd_(hwnd) {}

protected:
    void paintEvent(QPaintEvent* e) override {
        Window* w = Find(hwnd_);
        if (w && w->drawnOn && !w->surface.isNull()) {
            QPainter painter(this);
            const RECT area = ClientAreaInWindow(*w);
            painter.drawImage(QPoint(area.left, area.top), w->surface);
            return;
        }
        // With the window gone, SS_LEFT leads to QLabel's own painting below.
        const DWORD type = w ? (w->style & SS_TYPEMASK) : SS_LEFT;
        if (type == SS_WHITERECT || type == SS_BLACKRECT || type == SS_GRAYRECT) {
            QPainter painter(this);
            painter.fillRect(rect(), type == SS_WHITERECT   ? QColor(255, 255, 255)
                                     : type == SS_BLACKRECT ? QColor(0, 0, 0)
                                                            : QColor(128, 128, 128));
            return;
        }
        if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME ||
            type == SS_GRAYFRAME || type == SS_BLACKFRAME || type == SS_WHITEFRAME) {
            QPainter painter(this);
            painter.setPen(QColor(128, 128, 128));
            // A one-pixel pen draws the right and bottom edges just outside the rectangle's size,
            // so it is made one pixel smaller to stay within the widget.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            return;
        }
        QLabel::paintEvent(e);
    }

private:
    HWND hwnd_;
};

void SyncStatic(const Window& w, QWidget* widget) {
    auto* label = static_cast<QLabel*>(widget);
    const DWORD type = w.style & SS_TYPEMASK;
    const auto bitmap =
        reinterpret_cast<HBITMAP>(SendMessage(w.handle, STM_GETIMAGE, IMAGE_BITMAP, 0));
    const auto icon = reinterpret_cast<HICON>(SendMessage(w.handle, STM_GETICON, 0, 0));
    // A known bitmap comes before an icon, and either before text. A static of a picture style
    // without a picture matches no branch and keeps what the label showed.
    if (BitmapObject* b = FindBitmap(bitmap)) {
        label->setPixmap(QPixmap::fromImage(b->image));
    } else if (icon) {
        label->setPixmap(QPixmap::fromImage(IconToImage(icon)));
    } else if (type != SS_BITMAP && type != SS_ICON) {
        label->setText(LabelText(w.text, (w.style & SS_NOPREFIX) != 0));
        label->setWordWrap(type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE);
        label->setAlignment(Qt::AlignTop | (type == SS_CENTER  ? Qt::AlignHCenter
                                            : type == SS_RIGHT ? Qt::AlignRight
                                                               : Qt::AlignLeft));
    }
    ApplyColors(w.handle, widget);
    // paintEvent also reads the style and the drawn surface, which QLabel knows nothing of, so a
    // repaint is asked for even when no label property changed.
    label->update();
}

const ViewRegistration kStatic{{Kind::Static,
                                [](HWND hwnd, const Window&, QWidget* parent) -> QWidget* {
                                    return new StaticWidget(hwnd, parent);
                                },
                                SyncStatic}};

}  // namespace

}  // namespace qvt::ui::detail
