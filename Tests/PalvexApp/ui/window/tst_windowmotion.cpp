// The main window's small motions with motion allowed: the detail column covered until its first
// page is built, then fading in; the sidebar's hover mark fading, the banners moving in from the top
// edge and out to it, the update banner's sparkles bouncing; and that each jumps to its end with
// reduce motion or while the window is hidden.
#include "ui/window/MainWindow.h"
#include "ui/window/Sidebar.h"
#include "ui/window/UpdateAvailableBanner.h"
#include "ui/window/WindowBanners.h"

#include "engine/CoreStateInjector.h"
#include "shell/Updater.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "MainWindowFixture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

// Whether the picture has anything drawn on it.
bool inked(const QPixmap &picture)
{
    const QImage image = picture.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                return true;
    return false;
}

// Runs the animation to its end at once (its finished handlers included).
void finish(QVariantAnimation *animation)
{
    QVERIFY(animation);
    QCOMPARE(animation->state(), QAbstractAnimation::Running);
    animation->setCurrentTime(animation->duration());
}

} // namespace

class WindowMotionTest : public QObject, MainWindowFixture {
    Q_OBJECT

    IdleCoreActions m_actions;

    QList<SlideGhost *> ghosts() const
    {
        QList<SlideGhost *> live;
        for (SlideGhost *ghost : m_window->banners()->findChildren<SlideGhost *>(Qt::FindDirectChildrenOnly))
            if (!ghost->isHidden())
                live << ghost;
        return live;
    }

private Q_SLOTS:
    void initTestCase() { setUpTestCase(); }

    void init()
    {
        setUp(m_actions);
        DS::setReduceMotion(false);
    }

    void cleanup()
    {
        DS::setReduceMotion(true);
        tearDown();
    }

    void cleanupTestCase() { tearDownTestCase(); }

    // The detail column is covered on the first frame; its page is built once the window is on
    // screen (the pane chosen before that included), under the cover, and the column then fades
    // in from it.
    void firstPageAfterTheFirstFrame()
    {
        MainWindow &w = window(false);
        QWidget *column = w.detailColumn();
        const auto covers = [column] { return column->findChildren<FadeOverlay *>(Qt::FindDirectChildrenOnly); };
        QCOMPARE(covers().size(), 1);
        QCOMPARE(covers().front()->cover(), 1.0);
        w.setPane(Pane::overview);
        QVERIFY(!column->findChild<QWidget *>(u"overviewView"_s));

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(column->findChild<QWidget *>(u"overviewView"_s));
        QCOMPARE(covers().size(), 1);
        FadeOverlay *cover = covers().front();
        QWidget *page = column->findChild<QWidget *>(u"overviewView"_s);
        QVERIFY(column->children().indexOf(cover) > column->children().indexOf(page));
        QCOMPARE(cover->cover(), 1.0);
        QTRY_VERIFY(cover->findChild<QVariantAnimation *>());
        QVariantAnimation *fade = cover->findChild<QVariantAnimation *>();
        QTRY_COMPARE(fade->state(), QAbstractAnimation::Running);
        fade->setCurrentTime(fade->duration() / 4);
        QVERIFY(cover->cover() > 0 && cover->cover() < 1);
        finish(fade);
        QTRY_VERIFY(covers().isEmpty());
        QCOMPARE(w.page(), page);
    }

    // Asked for before the window is shown, the page is built at once and the column's fade takes
    // over the cover; with reduce motion the page is there from the start and nothing covers it.
    void firstPageOnRequest_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce motion") << true;
    }
    void firstPageOnRequest()
    {
        QFETCH(bool, reduceMotion);
        DS::setReduceMotion(reduceMotion);
        MainWindow &w = window(false);
        QWidget *column = w.detailColumn();
        QCOMPARE(column->findChild<QWidget *>(u"activityView"_s) != nullptr, reduceMotion);
        QWidget *page = w.page();
        QVERIFY(page);
        QCOMPARE(page->objectName(), u"activityView"_s);
        QCOMPARE(column->findChild<QWidget *>(u"activityView"_s), page);
        const QList<FadeOverlay *> covers = column->findChildren<FadeOverlay *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(covers.size(), reduceMotion ? 0 : 1);
        if (!reduceMotion)
            QVERIFY(column->children().indexOf(covers.front()) > column->children().indexOf(page));
    }

    // The new row's mark fades in while the old one fades out from where it stood; a late leave of
    // the old row changes nothing.
    void sidebarHoverFades()
    {
        Sidebar *sidebar = window().sidebar();
        hover(sidebar->row(Pane::requests), true);
        QCOMPARE(sidebar->hovered(), std::optional(Pane::requests));
        QVERIFY(sidebar->hoverLevel(Pane::requests) < 1);
        sidebar->hoverFade()->setCurrentTime(75);
        const double halfway = sidebar->hoverLevel(Pane::requests);
        QVERIFY2(halfway > 0 && halfway < 1, qPrintable(QString::number(halfway)));

        hover(sidebar->row(Pane::policy), true);
        hover(sidebar->row(Pane::requests), false);
        QCOMPARE(sidebar->hoverLevel(Pane::requests), halfway);
        QCOMPARE(sidebar->hoverLevel(Pane::policy), 0.0);
        finish(sidebar->hoverFade());
        QCOMPARE(sidebar->hoverLevel(Pane::requests), 0.0);
        QCOMPARE(sidebar->hoverLevel(Pane::policy), 1.0);
        QCOMPARE(sidebar->hoverFade()->state(), QAbstractAnimation::Stopped);

        // Leaving the last row fades its mark out; nothing runs afterwards.
        hover(sidebar->row(Pane::policy), false);
        QCOMPARE(sidebar->hoverLevel(Pane::policy), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->hoverLevel(Pane::policy), 0.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->hoverFade()->state(), QAbstractAnimation::Stopped, 10000);
    }

    void sidebarHoverJumps_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("shown");
        QTest::newRow("reduce motion") << true << true;
        QTest::newRow("window hidden") << false << false;
    }
    void sidebarHoverJumps()
    {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, shown);
        DS::setReduceMotion(reduceMotion);
        Sidebar *sidebar = window(shown).sidebar();
        hover(sidebar->row(Pane::dns), true);
        QCOMPARE(sidebar->hoverLevel(Pane::dns), 1.0);
        hover(sidebar->row(Pane::logs), true);
        QCOMPARE(sidebar->hoverLevel(Pane::dns), 0.0);
        QCOMPARE(sidebar->hoverLevel(Pane::logs), 1.0);
        QCOMPARE(sidebar->hoverFade()->state(), QAbstractAnimation::Stopped);
    }

    // The error banner arrives from the top edge: its picture grows into its place, fading in,
    // and the banner itself shows once it has arrived. Dismissed, it leaves the same way, though
    // the window forgets it at once.
    void bannerMovesInAndOut()
    {
        WindowBanners *banners = window().banners();
        core().setLastActionError(u"代理模式没有切换：端口被占用"_s);
        ErrorBanner *banner = banners->errorBanner();
        QVERIFY(banner);
        QCOMPARE(ghosts().size(), 1);
        SlideGhost *in = ghosts().first();
        QVERIFY(in->entering());
        QCOMPARE(Motion::ghostOf(banner), in);
        QVERIFY(banner->isHidden());
        QCOMPARE(in->sizeHint().height(), 0);
        // The picture shows the banner as it will stand, at the column's width, though it was hidden.
        QCOMPARE(in->picture().deviceIndependentSize().toSize().width(), banners->width());
        QVERIFY(inked(in->picture()));

        // Halfway: part of its height, its picture shifted up, half transparent.
        in->animation()->setCurrentTime(in->animation()->duration() / 8);
        QVERIFY(in->progress() > 0 && in->progress() < 1);
        QVERIFY(in->sizeHint().height() > 0);

        QSignalSpy inGone(in, &QObject::destroyed);
        finish(in->animation());
        QVERIFY(!banner->isHidden());
        QVERIFY(inGone.wait(10000));
        QVERIFY(ghosts().isEmpty());
        QTRY_VERIFY(banner->isVisible());
        const int restingHeight = banner->height();
        QVERIFY(restingHeight > 0);

        Q_EMIT banner->dismissRequested();
        QCOMPARE(banners->errorBanner(), nullptr);
        QCOMPARE(ghosts().size(), 1);
        SlideGhost *out = ghosts().first();
        QVERIFY(!out->entering());
        QCOMPARE(out->sizeHint().height(), restingHeight);
        QSignalSpy outGone(out, &QObject::destroyed);
        finish(out->animation());
        QVERIFY(outGone.wait(10000));
        QVERIFY(ghosts().isEmpty());
    }

    // A banner that goes while still arriving turns back from where it stands; one deleted on its
    // way in leaves nothing behind.
    void bannerLeavingWhileArriving()
    {
        WindowBanners *banners = window().banners();
        core().setLastActionError(u"x"_s);
        SlideGhost *ghost = ghosts().value(0);
        QVERIFY(ghost);
        ghost->animation()->setCurrentTime(ghost->animation()->duration() / 8);
        const double reached = ghost->progress();
        core().setLastActionError(std::nullopt);
        QCOMPARE(banners->errorBanner(), nullptr);
        QCOMPARE(ghosts(), QList<SlideGhost *> { ghost });
        QVERIFY(!ghost->entering());
        QCOMPARE(ghost->progress(), reached);
        QSignalSpy gone(ghost, &QObject::destroyed);
        finish(ghost->animation());
        QVERIFY(gone.wait(10000));

        // The other banners follow Core the same way.
        CoreStateInjector(core()).setSwitchingProfile(u"Work"_s);
        QVERIFY(banners->switchingNotice());
        QCOMPARE(ghosts().size(), 1);
        CoreStateInjector(core()).setSwitchingProfile(std::nullopt);
        QCOMPARE(banners->switchingNotice(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(ghosts().isEmpty(), 10000);
    }

    // The switching notice's spinner turns only while the window shows it.
    void spinnerTurnsWhileShown()
    {
        MainWindow &w = window();
        CoreStateInjector(core()).setSwitchingProfile(u"Work"_s);
        SwitchingNotice *notice = w.banners()->switchingNotice();
        QVERIFY(notice);
        QTRY_VERIFY(notice->spinner()->turning());
        w.hide();
        QVERIFY(!notice->spinner()->turning());
        w.show();
        QVERIFY(notice->spinner()->turning());
        DS::setReduceMotion(true);
        w.hide();
        w.show();
        QVERIFY(!notice->spinner()->turning());
    }

    void bannersJump_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("shown");
        QTest::newRow("reduce motion") << true << true;
        QTest::newRow("window hidden") << false << false;
    }
    void bannersJump()
    {
        QFETCH(bool, reduceMotion);
        QFETCH(bool, shown);
        DS::setReduceMotion(reduceMotion);
        WindowBanners *banners = window(shown).banners();
        core().setLastActionError(u"x"_s);
        QVERIFY(banners->errorBanner());
        QVERIFY(!banners->errorBanner()->isHidden());
        QVERIFY(ghosts().isEmpty());
        m_updater->setAvailableVersion(u"2.1"_s);
        QVERIFY(!banners->updateBanner()->isHidden());
        QVERIFY(ghosts().isEmpty());
        m_updater->setAvailableVersion(u"2.2"_s);
        QVERIFY(!banners->updateBanner()->symbol()->bouncing());
        core().setLastActionError(std::nullopt);
        QCOMPARE(banners->errorBanner(), nullptr);
        banners->updateBanner()->closeButton()->click();
        QVERIFY(banners->updateBanner()->isHidden());
        QVERIFY(ghosts().isEmpty());
    }

    // The first version arrives without a bounce; a newer one bounces the sparkles; the same
    // version turning ready changes the texts in place; dismissing moves the banner out.
    void updateBannerSparklesAndDismissal()
    {
        UpdateAvailableBanner *banner = window().banners()->updateBanner();
        m_updater->setAvailableVersion(u"2.1"_s);
        SlideGhost *in = Motion::ghostOf(banner);
        QVERIFY(in);
        QVERIFY(!banner->symbol()->bouncing());
        finish(in->animation());
        QVERIFY(!banner->isHidden());
        QTRY_VERIFY(ghosts().isEmpty());

        m_updater->setAvailableVersion(u"2.2"_s);
        QVERIFY(banner->symbol()->bouncing());
        QVERIFY(ghosts().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!banner->symbol()->bouncing(), 10000);
        QCOMPARE(banner->symbol()->scale(), 1.0);

        m_updater->setAvailableReady(true);
        QCOMPARE(banner->look()->message, u"Palvex 2.2 已下载，退出时自动安装"_s);
        QVERIFY(!banner->symbol()->bouncing());
        QVERIFY(ghosts().isEmpty());

        QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
        QVERIFY(banner->isHidden());
        SlideGhost *out = Motion::ghostOf(banner);
        QVERIFY(out);
        QVERIFY(!out->entering());
        finish(out->animation());
        QTRY_VERIFY(ghosts().isEmpty());
        QVERIFY(banner->isHidden());
    }
};

PALVEX_TEST_MAIN(WindowMotionTest)
#include "tst_windowmotion.moc"
