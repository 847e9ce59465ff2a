/*
 * Prepares the main window's tests in two layers. Per test case, it sets up rendering,
 * localization and fonts for the whole process. Per test, it creates a temporary home, the
 * showcase core, the UI context and an updater, while the window itself is made lazily on first
 * use. setUp creates these in dependency order, and tearDown resets them in reverse, window first,
 * so nothing outlives what it was built from.
 */
#include "MainWindowFixture.h"

#include "UiTestSupport.h"

#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "ui/kit/DesignSystem.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

void MainWindowFixture::setUpTestCase()
{
    UiTestSupport::setUpRendering();
    QApplication::setQuitOnLastWindowClosed(false);
    // Installs a Chinese localizer with no table entries; useInterface later replaces it with one
    // that reads the bundle's table.
    Localization::install(
        std::make_shared<Localizer>(false, StringsFile::Entries {}, PlatformWords(QStringLiteral("/opt/palvex"))));
}

void MainWindowFixture::useInterface(bool english, const QString &family)
{
    Localization::install(std::make_shared<Localizer>(english,
        LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
        PlatformWords(QStringLiteral("/opt/palvex"))));
    // Only DejaVu Sans gets DejaVu Sans Mono as its monospaced face; any other family, such as
    // "Noto Sans CJK SC", gets Noto Sans Mono CJK SC.
    const bool dejaVu = family == QStringLiteral("DejaVu Sans");
    DS::pinFontFamilies(family, dejaVu ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("Noto Sans Mono CJK SC"));
}

void MainWindowFixture::tearDownTestCase()
{
    // Removes the installed localizer, so the next test case starts from none.
    Localization::install(nullptr);
}

void MainWindowFixture::setUp(CoreActions &actions)
{
    m_home = std::make_unique<TestSupport::TempHome>();
    m_showcase = std::make_unique<Showcase::ShowcaseCore>();
    // core() dereferences m_showcase, so the showcase must exist before the context is made.
    m_context = std::make_unique<UiContext>(UiContext { core(), actions, m_clipboard });
    m_updater = std::make_unique<Updater>(Updater::Options {});
}

void MainWindowFixture::tearDown()
{
    // The window was built from the context and the updater, so it is destroyed before either of
    // them.
    m_window.reset();
    m_updater.reset();
    m_context.reset();
    m_showcase.reset();
    m_home.reset();
}

MainWindow &MainWindowFixture::window(bool show)
{
    if (!m_window) {
        // The window is built only on the first call; a later window(true) does not show a window
        // that was first made hidden.
        m_window = std::make_unique<MainWindow>(*m_context, MainWindowOptions { nullptr, false, {}, m_updater.get() });
        if (show) {
            m_window->show();
            if (!QTest::qWaitForWindowExposed(m_window.get()))
                qWarning("the main window was not exposed");
        }
    }
    return *m_window;
}

void MainWindowFixture::hover(QWidget *widget, bool enter)
{
    if (enter) {
        // The local, window and screen positions are all (5, 5), a point just inside the widget's
        // corner.
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(widget, &event);
    } else {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }
}
