// Entrances, the page fade-in and the faded top edge, drawn as overlays in the page colour.
#include "ui/kit/Motion.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "UiTestSupport.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QTest>

using DS::ColorToken;
using DS::Scheme;

class TestMotion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    void cleanup() { DS::setReduceMotion(true); }

    void reduceMotionShowsAtOnce()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {100, 100}));
        auto *item = new QWidget(page.get());
        QVERIFY(!Motion::entrance(item, 3));
        QVERIFY(!Motion::paneAppear(page.get()));
    }

    void entranceCoversThenGoes()
    {
        DS::setReduceMotion(false);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::dark, {120, 80}));
        auto *item = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, page.get());
        item->setGeometry(0, 0, 120, 80);
        page->show();
        FadeOverlay *overlay = Motion::entrance(item, 10);
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), item->rect());
        // At first the item is hidden under the page colour.
        QVERIFY(UiTestSupport::near(UiTestSupport::render(page.get()).pixelColor(60, 40), DS::color(ColorToken::page, Scheme::dark), 2));
        QSignalSpy gone(overlay, &QObject::destroyed);
        QVERIFY(gone.wait(10000));
        QVERIFY(UiTestSupport::near(UiTestSupport::render(page.get()).pixelColor(60, 40),
                                    DS::color(ColorToken::accentSolid, Scheme::dark), 1));
    }

    void entranceRisesSixPixels()
    {
        DS::setReduceMotion(false);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {120, 80}));
        auto *item = new QWidget(page.get());
        item->setGeometry(0, 0, 120, 80);
        auto *bar = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, item);
        bar->setGeometry(0, 0, 120, 10);
        page->show();
        FadeOverlay *overlay = Motion::entrance(item, 0);
        QVERIFY(overlay);
        QCOMPARE(overlay->offset(), 0.0); // nothing drawn before it starts
        // Once started, the picture of the item starts 6 px below its place and rises.
        QTRY_VERIFY(overlay->offset() > 0);
        QVERIFY(overlay->offset() <= 6.0);
        overlay->setCover(1);
        QCOMPARE(overlay->offset(), 6.0);
        overlay->setCover(0.5);
        QCOMPARE(overlay->offset(), 3.0);
        // Half risen: the bar is drawn 3 px lower, so the row above it shows the page.
        const QImage half = UiTestSupport::render(page.get());
        QVERIFY(UiTestSupport::near(half.pixelColor(60, 1), DS::color(ColorToken::page, Scheme::light), 2));
        QVERIFY(!UiTestSupport::near(half.pixelColor(60, 5), DS::color(ColorToken::page, Scheme::light), 2));
        // Half faded: the bar and the page colour blend half and half.
        const QColor ground = DS::color(ColorToken::page, Scheme::light);
        const QColor accent = DS::color(ColorToken::accentSolid, Scheme::light);
        const QColor blend((ground.red() + accent.red()) / 2, (ground.green() + accent.green()) / 2,
                           (ground.blue() + accent.blue()) / 2);
        QVERIFY2(UiTestSupport::near(half.pixelColor(60, 5), blend, 2), qPrintable(half.pixelColor(60, 5).name()));
        QSignalSpy gone(overlay, &QObject::destroyed);
        QVERIFY(gone.wait(10000));
    }

    // An item wholly outside the view (below a scroll area's fold) is simply there: no picture is
    // taken and no frame painted for it. One in view rises as ever.
    void entranceOutOfViewIsSkipped()
    {
        DS::setReduceMotion(false);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {120, 80}));
        auto *column = new QWidget(page.get());
        column->setGeometry(0, 0, 120, 400); // taller than the page, as a scroll area's content
        auto *shown = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, column);
        shown->setGeometry(0, 40, 120, 60);
        auto *below = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, column);
        below->setGeometry(0, 200, 120, 60);
        page->show();
        FadeOverlay *inView = Motion::entrance(shown, 0);
        QPointer<FadeOverlay> outOfView = Motion::entrance(below, 0);
        QVERIFY(inView && outOfView);
        QSignalSpy rising(inView->findChild<QVariantAnimation *>(), &QAbstractAnimation::stateChanged);
        QSignalSpy skipped(outOfView->findChild<QVariantAnimation *>(), &QAbstractAnimation::stateChanged);
        QTRY_VERIFY(!outOfView);
        QVERIFY(skipped.isEmpty());
        QTRY_VERIFY(!rising.isEmpty());
        QCOMPARE(rising.first().first().value<QAbstractAnimation::State>(), QAbstractAnimation::Running);
    }

    // Once the cover is below half a colour step the overlay draws what lies under it: it goes
    // then, rather than repainting the same picture to the spring's end.
    void entranceEndsOnceUnseen()
    {
        DS::setReduceMotion(false);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::dark, {120, 80}));
        auto *item = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, page.get());
        item->setGeometry(0, 0, 120, 80);
        page->show();
        QPointer<FadeOverlay> overlay = Motion::entrance(item, 0);
        QVERIFY(overlay);
        auto *animation = overlay->findChild<QVariantAnimation *>();
        QVERIFY(animation);
        // Started by the event loop, then held (no frame has come yet: they come every 16 ms).
        for (int i = 0; i < 10 && animation->state() != QAbstractAnimation::Running; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        animation->pause();
        animation->setCurrentTime(animation->duration() / 4);
        QVERIFY(overlay->cover() > 0.01);
        QVERIFY(overlay->isVisible());
        animation->setCurrentTime(animation->duration() * 9 / 10);
        QVERIFY(!overlay || overlay->isHidden());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!overlay);
        QVERIFY(UiTestSupport::near(UiTestSupport::render(page.get()).pixelColor(60, 40),
                                    DS::color(ColorToken::accentSolid, Scheme::dark), 1));
    }

    // The veil over a tall item's picture is laid in bands (one tall translucent fill Qt would hand
    // to its thread pool): every row of the picture gets it once, as one fill would give it.
    void veilCoversEveryRowOnce()
    {
        DS::setReduceMotion(false);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {120, 400}));
        auto *item = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, page.get());
        item->setGeometry(0, 0, 120, 400);
        page->show();
        FadeOverlay *overlay = Motion::entrance(item, 0);
        QVERIFY(overlay);
        QTRY_VERIFY(overlay->offset() > 0); // the picture is taken
        overlay->findChild<QVariantAnimation *>()->pause();
        overlay->setCover(0.4);
        QCOMPARE(overlay->offset(), 2.4); // drawn 2 px low: rows 2… hold the veiled picture
        const QImage frame = UiTestSupport::render(page.get());
        QImage once(1, 1, frame.format());
        once.fill(DS::color(ColorToken::page, Scheme::light));
        {
            QPainter p(&once);
            p.fillRect(once.rect(), DS::color(ColorToken::accentSolid, Scheme::light));
            QColor veil = DS::color(ColorToken::page, Scheme::light);
            veil.setAlphaF(0.4f);
            p.fillRect(once.rect(), veil);
        }
        for (int y = 2; y < frame.height(); ++y)
            QVERIFY2(frame.pixel(60, y) == once.pixel(0, 0),
                     qPrintable(QStringLiteral("row %1: %2, not %3").arg(y).arg(frame.pixel(60, y), 8, 16).arg(once.pixel(0, 0), 8, 16)));
    }

    void fadedTopEdge()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::dark, {120, 80}));
        auto *content = new FillSurface(ColorToken::accentSolid, FillSurface::Shape::rectangle, 0, page.get());
        content->setGeometry(0, 0, 120, 80);
        page->show();
        FadeOverlay *fade = Motion::fadeScrollTop(content, 18);
        QCOMPARE(fade->geometry(), QRect(0, 0, 120, 18));
        content->resize(200, 80);
        QCOMPARE(fade->width(), 200);
        const QImage img = UiTestSupport::render(page.get());
        QVERIFY(UiTestSupport::near(img.pixelColor(60, 0), DS::color(ColorToken::page, Scheme::dark), 8));
        const QColor mid = img.pixelColor(60, 9);
        QVERIFY(!UiTestSupport::near(mid, DS::color(ColorToken::page, Scheme::dark), 8));
        QVERIFY(!UiTestSupport::near(mid, DS::color(ColorToken::accentSolid, Scheme::dark), 8));
        QVERIFY(UiTestSupport::near(img.pixelColor(60, 30), DS::color(ColorToken::accentSolid, Scheme::dark), 1));
    }

    void titlesAndCards()
    {
        CardTitle title(QStringLiteral("流量"), QStringLiteral("speedometer"));
        QVERIFY(title.findChild<SymbolView *>());
        auto *content = new QWidget;
        std::unique_ptr<CardSurface> card(cardModifier(content));
        QCOMPARE(content->parentWidget(), card.get());
    }
};

PALVEX_TEST_MAIN(TestMotion)
#include "tst_motion.moc"
