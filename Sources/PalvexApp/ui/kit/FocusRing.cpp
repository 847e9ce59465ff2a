#include "FocusRing.h"

#include "DesignSystem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

namespace {

// Follows the kind of the last input across the application.
class InputMode : public QObject {
public:
    static InputMode &instance()
    {
        static InputMode *mode = [] {
            auto *m = new InputMode;
            if (qApp)
                qApp->installEventFilter(m);
            return m;
        }();
        return *mode;
    }
    bool keyboard() const { return m_keyboard; }
    void set(bool keyboard)
    {
        if (keyboard == m_keyboard)
            return;
        m_keyboard = keyboard;
        // The focused control shows or drops its ring now, not at its next repaint.
        if (QWidget *w = QApplication::focusWidget())
            w->update();
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
            set(true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            set(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A window opening focuses its first control without anyone asking: no ring until a key.
    bool m_keyboard = false;
};

// Watches the input from the start, so that the first key already counts.
void watchInput()
{
    InputMode::instance();
}
Q_COREAPP_STARTUP_FUNCTION(watchInput)

} // namespace

bool FocusRing::shown(const QWidget *widget)
{
    return widget && widget->hasFocus() && InputMode::instance().keyboard();
}

void FocusRing::setKeyboardMode(bool on)
{
    InputMode::instance().set(on);
}

void FocusRing::paint(QPainter &p, const QWidget *widget, const QRectF &rect, double radius)
{
    if (!shown(widget))
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(1);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DS::color(DS::ColorToken::accent, widget), 2));
    const QRectF r = rect.adjusted(1, 1, -1, -1);
    const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
    p.drawRoundedRect(r, rr, rr);
    p.restore();
}

void FocusRing::paintOver(QWidget *widget, double radius)
{
    if (!shown(widget))
        return;
    QPainter p(widget);
    paint(p, widget, QRectF(widget->rect()), radius);
}
