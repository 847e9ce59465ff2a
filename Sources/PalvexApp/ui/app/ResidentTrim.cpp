#include "ResidentTrim.h"

#include "Platform/ResidentMemory.h"

#include <QEvent>
#include <QPixmapCache>
#include <QPointer>
#include <QWidget>

namespace {

// Long enough for the first paint and the live data that follows it at the start.
constexpr std::chrono::milliseconds settleDelay { 3000 };
const QString watchName = QStringLiteral("residentTrimWatch");

// Starts the settle wait each time the followed window is shown (not on a taskbar restore).
class ShowWatch : public QObject {
public:
    ShowWatch(ResidentTrim *trim, QWidget *window)
        : QObject(window)
        , m_trim(trim)
    {
        setObjectName(watchName);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous() && m_trim)
            m_trim->painted();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<ResidentTrim> m_trim;
};

} // namespace

ResidentTrim::ResidentTrim(QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleDelay);
    connect(&m_settle, &QTimer::timeout, this, &ResidentTrim::settled);
}

void ResidentTrim::follow(QWidget *window)
{
    if (!window || window->findChild<QObject *>(watchName, Qt::FindDirectChildrenOnly))
        return;
    new ShowWatch(this, window);
    // After the deletions the closing started (its pages, its backing store).
    connect(window, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &ResidentTrim::windowGone); });
    if (window->isVisible())
        painted();
}

void ResidentTrim::painted()
{
    m_settle.start();
}

void ResidentTrim::setSettleDelay(std::chrono::milliseconds delay)
{
    m_settle.setInterval(delay);
}

void ResidentTrim::settled()
{
    Q_EMIT released(ResidentMemory::releaseFontFilePages(), false);
}

void ResidentTrim::windowGone()
{
    m_settle.stop();
    // The window's pixmaps (icons, cached pictures) are drawn again when it opens again.
    QPixmapCache::clear();
    const std::size_t fonts = ResidentMemory::releaseFontFilePages();
    ResidentMemory::trimHeap();
    Q_EMIT released(fonts, true);
}
