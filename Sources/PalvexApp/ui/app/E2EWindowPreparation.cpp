/*
 * Prepares a preview launch's main window. follow installs an event filter, so each Show, or a
 * window that is already visible, cancels the running preparation and starts a new one with a
 * fresh CancelToken. prepareWindow polls every pass interval for a visible normal top-level
 * window, then sizes, centres, titles and raises it. Once E2EReadiness reports the destination's
 * data as live, it waits the settle time, writes the readiness report and emits finished with the
 * outcome. An expired deadline or a cancellation prints a timeout line and emits finished(false).
 */
#include "ui/app/E2EWindowPreparation.h"

#include "shell/E2EReadiness.h"

#include "Platform/Sleep.h"
#include "engine/Core.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

E2EWindowPreparation::E2EWindowPreparation(
    Core &core, E2ELaunch launch, bool helperBundled, Durations durations, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_launch(std::move(launch))
    , m_helperBundled(helperBundled)
    , m_durations(durations)
{
}

E2EWindowPreparation::~E2EWindowPreparation()
{
    // Cancels an unfinished preparation, so its coroutine stops at its next check.
    m_current.cancel();
}

void E2EWindowPreparation::follow(QWidget *window)
{
    // A window made anew (after it was closed) is followed anew; its first appearance is past.
    if (m_followed == window)
        return;
    m_followed = window;
    window->installEventFilter(this);
    // A window that is already showing would never send Show, so a null event starts its
    // preparation at once.
    if (window->isVisible())
        eventFilter(window, nullptr);
}

bool E2EWindowPreparation::eventFilter(QObject *watched, QEvent *event)
{
    // A null event is the direct call made from follow.
    if (event == nullptr || event->type() == QEvent::Show) {
        m_current.cancel();
        m_current = CancelToken::create();
        // The task is not awaited; it runs on its own and is stopped through m_current.
        prepareWindow(m_current);
    }
    return QObject::eventFilter(watched, event);
}

QWidget *E2EWindowPreparation::mainWindowCandidate()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        // Qt::Widget covers a plain top-level QWidget that has no window flags.
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Widget))
            return widget;
    }
    return nullptr;
}

QCoro::Task<> E2EWindowPreparation::prepareWindow(CancelToken token)
{
    // The coroutine keeps running across suspensions, and the QPointer tells whether this object
    // was destroyed meanwhile.
    QPointer<E2EWindowPreparation> self(this);
    const QDeadlineTimer deadline(m_durations.deadline);
    const QString destination = m_launch.destination;
    for (;;) {
        if (!self)
            co_return;
        // A preparation superseded by a new Show also ends here, printing a timeout line and
        // emitting finished(false).
        if (deadline.hasExpired() || token.isCancelled()) {
            std::fprintf(stderr, "%s\n", qPrintable(E2EReadiness::timeoutLine(destination)));
            std::fflush(stderr);
            Q_EMIT finished(false);
            co_return;
        }
        if (QWidget *window = mainWindowCandidate()) {
            window->resize(1120, 860);
            if (QScreen *screen = window->screen())
                window->move(screen->availableGeometry().center() - window->rect().center());
            window->setWindowTitle(u"Palvex E2E — "_s + destination);
            if (!window->isActiveWindow()) {
                window->raise();
                window->activateWindow();
            }
            if (E2EReadiness::dataLive(m_core, destination)) {
                QPointer<QWidget> prepared(window);
                // The window may be destroyed while settling, so its id is read through a QPointer
                // and is 0 when it is gone.
                co_await sleepUnlessCancelled(m_durations.settle, token);
                if (!self)
                    co_return;
                const qint64 id = prepared ? qint64(prepared->winId()) : 0;
                const QByteArray bytes = E2EReadiness::report(m_core, destination, id, m_helperBundled);
                if (const std::optional<QString> error = E2EReadiness::write(m_launch.ready, bytes)) {
                    std::fprintf(stderr, "E2E readiness: %s\n", qPrintable(*error));
                    std::fflush(stderr);
                    Q_EMIT finished(false);
                    co_return;
                }
                Q_EMIT finished(true);
                co_return;
            }
        }
        // Waits one pass before looking for the window and live data again.
        co_await sleepUnlessCancelled(m_durations.pass, token);
    }
}
