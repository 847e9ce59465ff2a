// The smallest window (900×640), in English and in Chinese, in a wide face (DejaVu, Debian's
// default) and in the pictures' face: words the pages show are whole, measured from the fonts.
// The activity page's route cells (a system proxy state and the outbound mode's title were cut
// in a quarter of the row), the settings cards' status badges (the listeners' badge gave up its
// width to the card's text), and the configuration page's refusal of a save over an outside
// change (a column a few words wide beside the action buttons, its own buttons cut).
#include "ui/pages/activity/ActivityPageTexts.h"
#include "ui/pages/activity/RouteRowCard.h"
#include "ui/pages/config/ConfigTexts.h"
#include "ui/pages/config/ConfigView.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreStateInjector.h"
#include "engine/Pane.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/window/MainWindow.h"

#include "Platform/Localization.h"

#include "MainWindowFixture.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

using namespace Qt::StringLiterals;

class TestMinimumWindowWords : public QObject, MainWindowFixture {
    Q_OBJECT

    IdleCoreActions actions;

    void useLanguageAndFace()
    {
        QFETCH(bool, english);
        QFETCH(QString, family);
        useInterface(english, family);
    }

    // A fresh window on a showcase whose desktop keeps a system proxy setting or not (Xfce).
    void onDesktop(bool desktopSetting)
    {
        tearDown();
        setUp(actions);
        m_showcase = std::make_unique<Showcase::ShowcaseCore>(!desktopSetting);
        m_context = std::make_unique<UiContext>(UiContext { core(), actions, m_clipboard });
    }

    MainWindow &smallest(Pane pane)
    {
        MainWindow &w = window();
        w.setPane(pane);
        w.resize(MainWindow::minWidth, MainWindow::minHeight);
        QCoreApplication::processEvents();
        return w;
    }

    static void languagesAndFaces()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("family");
        QTest::newRow("English, DejaVu") << true << u"DejaVu Sans"_s;
        QTest::newRow("English, Noto") << true << u"Noto Sans CJK SC"_s;
        QTest::newRow("Chinese, DejaVu") << false << u"DejaVu Sans"_s;
        QTest::newRow("Chinese, Noto") << false << u"Noto Sans CJK SC"_s;
    }

private Q_SLOTS:
    void initTestCase() { setUpTestCase(); }
    void cleanupTestCase() { tearDownTestCase(); }
    void init() { setUp(actions); }

    void cleanup()
    {
        tearDown();
        DS::pinFontFamilies({}, {});
        MainWindowFixture::setUpTestCase(); // the Chinese texts again
    }

    void routeCellsAreWhole_data() { languagesAndFaces(); }

    // Each state of the system proxy cell, on a desktop without a system proxy setting (Xfce)
    // and with one; the titles of all three cells.
    void routeCellsAreWhole()
    {
        useLanguageAndFace();
        for (const bool desktopSetting : { false, true }) {
            onDesktop(desktopSetting);
            CoreStateInjector inject(core());
            for (const bool running : { true, false }) {
                MainWindow &w = smallest(Pane::activity);
                // Set after the window's own read of the desktop, which would take the proxy back.
                inject.setState(running ? CoreState::running() : CoreState::stopped());
                inject.setSystemProxyOn(true);
                QCoreApplication::processEvents();
                auto *row = w.page()->findChild<RouteRowCard *>();
                QVERIFY(row);
                const QString state = !desktopSetting ? ActivityPageTexts::noDesktopProxy
                    : running                         ? ActivityPageTexts::takenOver
                                                      : ActivityPageTexts::proxyWithoutCore;
                QCOMPARE(row->proxyFact()->cell().value, Localization::translate(state));
                for (RouteFact *fact : { row->modeFact(), row->nodeFact(), row->proxyFact() }) {
                    const QString where = u"%1 (desktop setting %2, running %3)"_s.arg(
                        fact->objectName(), desktopSetting ? u"yes"_s : u"no"_s, running ? u"yes"_s : u"no"_s);
                    QVERIFY2(fact->shownTitle() == Localization::translate(fact->title()),
                        qPrintable(where + u": "_s + fact->shownTitle()));
                    QVERIFY2(fact->shownValue() == fact->cell().value,
                        qPrintable(where + u": "_s + fact->shownValue() + u" for "_s + fact->cell().value));
                }
            }
        }
    }

    void settingsBadgesAreWhole_data() { languagesAndFaces(); }

    // Every card's status badge shows its text at its own width (up to the badge's bound), the
    // listeners' too on ports of five digits (the ephemeral range's), on a desktop with a system
    // proxy setting and without one (whose card offers the terminal command); and no card
    // reaches past the page's right edge.
    void settingsBadgesAreWhole()
    {
        useLanguageAndFace();
        for (const bool desktopSetting : { true, false }) {
            onDesktop(desktopSetting);
            ConfigSummary summary = core().config().summary();
            summary.httpListen = u"127.0.0.1:46252"_s;
            summary.socksListen = u"127.0.0.1:46253"_s;
            CoreStateInjector(core()).setSummary(summary);
            MainWindow &w = smallest(Pane::overview);
            QWidget *page = w.page();
            const QList<StatusBadge *> badges = page->findChildren<StatusBadge *>();
            int checked = 0;
            for (StatusBadge *badge : badges) {
                if (!badge->isVisibleTo(page) || badge->text().isEmpty())
                    continue;
                const int wanted = std::min(badge->sizeHint().width(), badge->maximumWidth());
                // A row whose controls moved under its texts lays them out on the next turn.
                QTRY_VERIFY2(badge->width() >= wanted,
                    qPrintable(u"%1: %2 < %3"_s.arg(badge->text()).arg(badge->width()).arg(wanted)));
                ++checked;
            }
            QVERIFY(checked >= 5);
            auto *scroll = page->findChild<QScrollArea *>();
            QVERIFY(scroll);
            const int right = scroll->viewport()->width();
            for (QWidget *child : scroll->widget()->findChildren<QWidget *>()) {
                if (!child->isVisibleTo(scroll->widget()) || child->isWindow())
                    continue;
                const int edge = child->mapTo(scroll->viewport(), QPoint(child->width() - 1, 0)).x();
                QVERIFY2(edge < right, qPrintable(u"%1 %2 ends at %3 of %4"_s.arg(
                    QString::fromLatin1(child->metaObject()->className()), child->objectName()).arg(edge).arg(right)));
            }
        }
    }

    void configResultIsWhole_data() { languagesAndFaces(); }

    // The longest success line (loaded from disk while the core runs) wraps in the page's width,
    // every line of it in view, instead of losing its end to an ellipsis.
    void configResultIsWhole()
    {
        useLanguageAndFace();
        MainWindow &w = smallest(Pane::profile);
        w.configDraft().setMessage(ConfigDraft::Message { ConfigTexts::restoredNotApplied, true });
        QCoreApplication::processEvents();
        auto *view = qobject_cast<ConfigView *>(w.page());
        if (!view)
            view = w.page()->findChild<ConfigView *>();
        QVERIFY(view);
        QWidget *result = nullptr;
        QTRY_VERIFY((result = [view]() -> QWidget * {
            for (QWidget *candidate : view->findChildren<QWidget *>(u"configResult"_s))
                if (candidate->isVisible())
                    return candidate;
            return nullptr;
        }()));
        const QString text = Localization::translate(ConfigTexts::restoredNotApplied);
        const QFontMetrics metrics(DS::font(DS::FontToken::smallStrong));
        // The symbol and its spacing take 22 px before the text.
        const int needed = metrics.boundingRect(QRect(0, 0, result->width() - 22, 100000), Qt::TextWordWrap, text).height();
        QVERIFY2(result->height() >= needed, qPrintable(u"%1 < %2 at %3"_s.arg(result->height()).arg(needed).arg(result->width())));
    }

    void configConflictIsReadable_data() { languagesAndFaces(); }

    // A save refused over an outside change, with the disk notice shown: the sentence has the
    // page's width to wrap in, every line of it in view, and its two buttons their whole titles.
    void configConflictIsReadable()
    {
        useLanguageAndFace();
        MainWindow &w = smallest(Pane::profile);
        ConfigDraft &draft = w.configDraft();
        draft.setChangedOnDisk(true);
        draft.setMessage(ConfigDraft::Message { ConfigOperations::changedOnDiskMessage, false });
        QCoreApplication::processEvents();
        auto *view = qobject_cast<ConfigView *>(w.page());
        if (!view)
            view = w.page()->findChild<ConfigView *>();
        QVERIFY(view);
        // The result a refresh replaced goes later: the one shown is the one.
        const auto shownResult = [view]() -> QWidget * {
            for (QWidget *candidate : view->findChildren<QWidget *>(u"configResult"_s))
                if (candidate->isVisible())
                    return candidate;
            return nullptr;
        };
        QTRY_VERIFY(shownResult());
        QWidget *result = shownResult();
        QVERIFY2(result->width() > view->width() / 2, qPrintable(u"%1 of %2"_s.arg(result->width()).arg(view->width())));
        auto *headline = result->findChild<TokenLabel *>(u"errorHeadline"_s);
        QVERIFY(headline);
        const QLabel *label = headline->label();
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
            qPrintable(u"%1 < %2"_s.arg(label->height()).arg(label->heightForWidth(label->width()))));
        for (const char *name : { "configResultLoadDisk", "configResultCopyDraft" }) {
            auto *button = result->findChild<CapsuleButton *>(QString::fromLatin1(name));
            QVERIFY(button);
            QVERIFY2(button->width() >= button->sizeHint().width(), name);
        }
    }
};

PALVEX_TEST_MAIN(TestMinimumWindowWords)
#include "tst_minimumwindowwords.moc"
