/*
 * Provides test hooks that are active only when PALVEX_TEST_HOOKS is 1. Window openings, page
 * changes, core state changes, quitting and quit are appended as lines to the file named by
 * PALVEX_TEST_EVENTS. Further variables close the windows once the first window opens, start the
 * core once it is idle, and start a ChipPaintProbe once the core runs. statusChanged runs at
 * construction and on every Core status change, and it drives these one-time actions.
 */
#include "ui/app/LaunchHooks.h"

#include "ui/app/ChipPaintProbe.h"
#include "ui/app/WidgetWindowHost.h"
#include "ui/window/MainWindow.h"

#include "engine/Core.h"
#include "engine/Pane.h"
#include "shell/ApplicationDelegate.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString stateWord(const CoreState &state)
{
    switch (state.kind()) {
    case CoreState::Kind::stopped:
        return u"stopped"_s;
    case CoreState::Kind::starting:
        return u"starting"_s;
    case CoreState::Kind::running:
        return u"running"_s;
    case CoreState::Kind::failed:
        return u"failed"_s;
    }
    // Reached only if kind() holds a value outside the enum; it yields an empty word.
    return {};
}

} // namespace

LaunchHooks::LaunchHooks(Core &core, WidgetWindowHost &windows, ApplicationDelegate &delegate, QObject *parent)
    : QObject(parent)
    , m_core(core)
{
    // Without this switch the object connects nothing and writes nothing.
    if (qEnvironmentVariable("PALVEX_TEST_HOOKS") != u"1")
        return;
    m_events = qEnvironmentVariable("PALVEX_TEST_EVENTS");
    m_startCore = qEnvironmentVariable("PALVEX_TEST_START_CORE") == u"1";
    m_closeWindows = qEnvironmentVariable("PALVEX_TEST_CLOSE_WINDOWS") == u"1";
    if (qEnvironmentVariable("PALVEX_TEST_POLICY_CHIPS") == u"1")
        m_chips = new ChipPaintProbe([this](const QString &line) { note(line); }, this);
    connect(&windows, &WidgetWindowHost::windowOpened, this, [this, &windows](const QString &id) {
        note(u"opened "_s + id);
        // A whole-process bench tells from these which pages its keys really opened.
        auto *main = qobject_cast<MainWindow *>(windows.window(id));
        // Only a MainWindow not seen before gets the page hook, so the same window is not
        // connected twice.
        if (main && main != m_main) {
            m_main = main;
            // No pane shows the activity page.
            const auto notePage = [this, main] { note(u"page "_s + Panes::toString(main->pane().value_or(Pane::activity))); };
            connect(main, &MainWindow::pageChanged, this, notePage);
            // Records the current page at once, not only after the first change.
            notePage();
        }
        if (!m_closeWindows)
            return;
        m_closeWindows = false;
        // Runs on a later event-loop pass, so the opening completes before every visible window is
        // closed. The flag is cleared first, so the closing happens only once.
        QTimer::singleShot(0, this, [this] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (window->isVisible())
                    window->close();
            }
            note(u"closed windows"_s);
        });
    });
    connect(&delegate, &ApplicationDelegate::quitting, this, [this] { note(u"quitting"_s); });
    connect(&core, &Core::statusChanged, this, &LaunchHooks::statusChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { note(u"quit"_s); });
    statusChanged();
}

void LaunchHooks::note(const QString &line) const
{
    if (m_events.isEmpty())
        return;
    // Opens the file in append mode and closes it again for each line, so nothing stays open
    // between notes; write failures are ignored.
    const int fd = ::open(QFile::encodeName(m_events).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
}

void LaunchHooks::statusChanged()
{
    const QString word = stateWord(m_core.state());
    // Logs only when the state word changes, so repeated status signals in the same state write
    // nothing.
    if (word != m_lastState) {
        m_lastState = word;
        note(u"state "_s + word);
    }
    if (m_chips && m_core.state().kind() == CoreState::Kind::running) {
        // The page is built while the core's groups and the catalogue still arrive.
        m_core.setRequestedPane(Pane::policy);
        m_chips->start();
        // The pointer is cleared so the probe starts only once; this object stays the probe's
        // QObject parent.
        m_chips = nullptr;
    }
    // Starts the core at most once: after discovery has finished and only while the core is not
    // running.
    if (m_startCore && !m_core.discovering() && !m_core.coreRunning()) {
        m_startCore = false;
        m_core.run().start(true);
    }
}
