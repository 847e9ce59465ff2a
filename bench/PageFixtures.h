// What several offscreen page benchmarks build alike: a subscription catalogue of many nodes, and
// the main window's transitions run to their end.
#pragma once

#include "api/SubscriptionModels.h"
#include "ui/kit/Motion.h"
#include "ui/window/MainWindow.h"
#include "ui/window/Sidebar.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace benchpage {

using namespace Qt::StringLiterals;

inline const char *const regions[] = { "HK", "JP", "SG", "US", "TW", "DE", "GB", "KR" };

// `count` nodes spread over the subscriptions "Sub0"… "Sub<subscriptions - 1>".
inline QList<SubscriptionNode> catalogue(int count, int subscriptions)
{
    QList<SubscriptionNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString source = u"Sub%1"_s.arg(i % subscriptions);
        const QString name = u"%1 %2"_s.arg(QLatin1StringView(regions[i % 8])).arg(i);
        nodes.append(SubscriptionNode { u"@"_s + source + u"/"_s + QString(name).replace(u' ', u"%20"_s), name, source,
            u"vmess"_s, u"n%1.%2.example"_s.arg(i).arg(source.toLower()), quint16(443), std::nullopt });
    }
    return nodes;
}

// Whether a transition is still under way: the highlight gliding, or an entrance or the column's
// fade still covering something (a scroll area's faded edge holds no animation).
inline bool moving(const MainWindow &window)
{
    if (window.sidebar()->gliding())
        return true;
    for (const FadeOverlay *overlay : window.findChildren<FadeOverlay *>())
        if (overlay->findChild<QAbstractAnimation *>())
            return true;
    return false;
}

// Runs the event loop, frames, deferred layouts and loads included, in steps of `step` ms until
// the transitions have ended (5 s at most): looking costs next to nothing.
inline void settle(const MainWindow &window, int step = 100)
{
    QElapsedTimer wall;
    wall.start();
    do {
        QEventLoop loop;
        QTimer::singleShot(step, &loop, &QEventLoop::quit);
        loop.exec();
    } while (moving(window) && wall.elapsed() < 5000);
    // Finished overlays delete themselves later; the last frame is painted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace benchpage
