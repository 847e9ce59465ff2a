// The kit's small views move between their looks on springs: the run-state dot and orb, the icon
// tile, the latency badge and the option chip. Animations are driven by setting their time.
#include "ui/kit/GroupCard.h"
#include "ui/kit/SpringTransition.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Symbols.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

#include <functional>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::Scheme;

namespace {

// Sets the transition's animation to `fraction` of its duration.
void seek(SpringTransition &t, double fraction)
{
    QVERIFY(t.running());
    t.animation()->setCurrentTime(int(t.animation()->duration() * fraction));
}

bool between(const QColor &c, const QColor &a, const QColor &b)
{
    return !UiTestSupport::near(c, a, 4) && !UiTestSupport::near(c, b, 4);
}

PolicyGroup proxyGroup(const QString &selected)
{
    PolicyGroup g;
    g.group = u"Proxy"_s;
    g.type = u"select"_s;
    g.selected = selected;
    g.options = {{u"HK 01"_s, 80, std::nullopt}, {u"JP"_s, 120, std::nullopt}};
    return g;
}

// A card as the page shows it while the core runs.
GroupSection *runningCard(const PolicyGroup &group, QWidget *parent)
{
    auto *card = new GroupSection(group, parent);
    GroupCardState state;
    state.state = RunState::running;
    card->setState(state);
    return card;
}

enum class Kind { dot, orb, tile, badge, chip };

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestKitSprings : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    std::unique_ptr<QWidget> page;

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
    }
    void init()
    {
        page.reset(UiTestSupport::makePage(Scheme::light, {760, 300}));
        page->show();
        DS::setReduceMotion(false);
    }
    void cleanup()
    {
        DS::setReduceMotion(true);
        page.reset();
    }

    // The dot's colour springs (critically damped) from the old state colour to the new one, and
    // the drawn dot follows; at rest no animation runs.
    void dotColourSprings()
    {
        auto *dot = new StatusDot(RunState::stopped, page.get());
        dot->show();
        const QColor off = DS::color(ColorToken::off, Scheme::light);
        const QColor ok = DS::color(ColorToken::ok, Scheme::light);
        QVERIFY(!dot->colorChange().running());
        dot->setState(RunState::running);
        QCOMPARE(dot->shownColor(), off);
        QCOMPARE(dot->colorChange().animation()->duration(), DS::springDurationMs(DS::stateColor));
        seek(dot->colorChange(), 0.15);
        const QColor mid = UiTestSupport::render(dot).pixelColor(dot->width() / 2, dot->height() / 2);
        QVERIFY2(between(mid, off, ok), qPrintable(UiTestSupport::describe(mid)));
        seek(dot->colorChange(), 1);
        QVERIFY(!dot->colorChange().running());
        QCOMPARE(dot->shownColor(), ok);
        QVERIFY(UiTestSupport::near(UiTestSupport::render(dot).pixelColor(dot->width() / 2, dot->height() / 2), ok, 3));

        // A change mid-way starts from the colour shown, not from the last state's colour.
        dot->setState(RunState::failed);
        seek(dot->colorChange(), 0.15);
        const QColor shown = dot->shownColor();
        dot->setState(RunState::stopped);
        QCOMPARE(dot->shownColor(), shown);
    }

    // A new state symbol springs the orb: its wash mixes over, the old symbol fades out as the
    // new one grows in from half its size.
    void orbSpringsOnANewSymbol()
    {
        auto *orb = new StatusOrb(RunState::stopped, page.get());
        orb->show();
        const QColor pageColor = DS::color(ColorToken::page, Scheme::light);
        const QColor off = DS::color(ColorToken::off, Scheme::light);
        const QColor fail = DS::color(ColorToken::fail, Scheme::light);
        const auto washAt = [&] { return UiTestSupport::render(orb).pixelColor(22, 4); };
        const QColor before = washAt();
        orb->setState(RunState::failed);
        QCOMPARE(orb->symbolChange().animation()->duration(), DS::springDurationMs(DS::spring));
        seek(orb->symbolChange(), 0.25);
        QVERIFY(between(orb->shownTone(), off, fail));
        const QColor mid = washAt();
        seek(orb->symbolChange(), 1);
        const QColor after = washAt();
        QVERIFY2(UiTestSupport::near(after, UiTestSupport::blend(fail, 0.12, pageColor), 3), qPrintable(UiTestSupport::describe(after)));
        QVERIFY2(between(mid, before, after), qPrintable(UiTestSupport::describe(mid)));
        QVERIFY(!orb->symbolChange().running());
    }

    // A change of `on` springs the tile's fill and turns back from where it stands.
    void tileSpringsOnOn()
    {
        auto *tile = new IconTile(u"network"_s, false, 30, ColorToken::accentSolid, page.get());
        tile->show();
        const QColor well = DS::color(ColorToken::wellStrong, Scheme::light);
        const QColor tone = DS::color(ColorToken::accentSolid, Scheme::light);
        const auto fillAt = [&] { return UiTestSupport::render(tile).pixelColor(4, 15); };
        tile->setOn(true);
        seek(tile->onChange(), 0.1);
        const double partway = tile->onChange().value();
        QVERIFY(partway > 0 && partway < 1);
        QVERIFY2(between(fillAt(), well, tone), qPrintable(UiTestSupport::describe(fillAt())));
        tile->setOn(false);
        QCOMPARE(tile->onChange().value(), partway);
        seek(tile->onChange(), 1);
        QVERIFY(UiTestSupport::near(fillAt(), well, 3));
        tile->setOn(true);
        seek(tile->onChange(), 1);
        QVERIFY(UiTestSupport::near(fillAt(), tone, 3));
    }

    // A new latency text springs in: the old text leaves while the colour mixes; a change of the
    // testing flag alone, or a new latency with the same text, does not move anything.
    void badgeSpringsOnANewText()
    {
        auto *badge = new LatencyBadge(page.get());
        badge->show();
        badge->setLatency(80, false);
        seek(badge->textChange(), 1);
        const QColor ok = DS::color(ColorToken::ok, Scheme::light);
        const QColor fail = DS::color(ColorToken::fail, Scheme::light);
        QCOMPARE(badge->shownTextColor(), ok);

        badge->setLatency(80, true);
        QVERIFY(!badge->textChange().running());
        badge->setLatency(620, false);
        QCOMPARE(badge->textChange().animation()->duration(), DS::springDurationMs(DS::latencyText));
        QCOMPARE(badge->leavingText(), u"80 ms"_s);
        seek(badge->textChange(), 0.15);
        QVERIFY(between(badge->shownTextColor(), ok, fail));
        const QImage mid = UiTestSupport::render(badge);
        seek(badge->textChange(), 1);
        QVERIFY(badge->leavingText().isEmpty());
        QCOMPARE(badge->shownTextColor(), fail);
        QVERIFY(mid != UiTestSupport::render(badge));

        // Failed, then never measured: the dot fades while the dash comes in.
        badge->setLatency(std::nullopt, false);
        QCOMPARE(badge->leavingText(), u"620 ms"_s);
        seek(badge->textChange(), 1);
        QCOMPARE(badge->look().text, u"—"_s);
    }

    // A new selection in a newer copy of the group keeps the chips and springs their looks.
    void chipSpringsOnSelection()
    {
        auto *card = runningCard(proxyGroup(u"HK 01"_s), page.get());
        card->setGeometry(0, 0, 720, 300);
        card->setExpanded(true);
        card->show();
        QTest::qWait(1); // lay out the grid
        const QList<OptionChip *> chips = card->chips();
        QCOMPARE(chips.size(), 2);
        QCOMPARE(chips[0]->selection().value(), 1.0);
        QCOMPARE(chips[1]->selection().value(), 0.0);
        const auto fillAt = [](OptionChip *chip) { return UiTestSupport::render(chip).pixelColor(5, OptionChip::chipHeight / 2); };
        const QColor selectedLook = fillAt(chips[0]);
        const QColor restLook = fillAt(chips[1]);
        QVERIFY(!UiTestSupport::near(selectedLook, restLook, 2));

        card->setGroup(proxyGroup(u"JP"_s));
        QCOMPARE(card->chips(), chips);
        seek(chips[1]->selection(), 0.1);
        seek(chips[0]->selection(), 0.1);
        QVERIFY2(between(fillAt(chips[1]), restLook, selectedLook), qPrintable(UiTestSupport::describe(fillAt(chips[1]))));
        QVERIFY(between(fillAt(chips[0]), restLook, selectedLook));
        // Both check marks show mid-way, fading in and out.
        for (const OptionChip *chip : chips) {
            QVERIFY(chip->checkMark()->isVisible());
            QVERIFY(chip->checkMark()->opacity() > 0 && chip->checkMark()->opacity() < 1);
        }
        seek(chips[1]->selection(), 1);
        seek(chips[0]->selection(), 1);
        QCOMPARE(fillAt(chips[1]), selectedLook);
        QCOMPARE(fillAt(chips[0]), restLook);
        QVERIFY(chips[1]->checkMark()->isVisible());
        QCOMPARE(chips[1]->checkMark()->opacity(), 1.0);
        QVERIFY(chips[0]->checkMark()->isHidden());

        // Other options: the chips are made afresh.
        const QPointer<OptionChip> old = chips[1];
        PolicyGroup other = proxyGroup(u"JP"_s);
        other.options.removeFirst();
        card->setGroup(other);
        QCOMPARE(card->chips().size(), 1);
        QVERIFY(!old);
    }

    // With reduce motion, or while hidden, every change shows its end at once; a widget hidden
    // mid-way ends its change.
    void jumps_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("mode");
        for (const QString &mode : {u"reduce motion"_s, u"hidden"_s, u"hidden mid-way"_s}) {
            QTest::newRow(qPrintable(u"dot, "_s + mode)) << Kind::dot << mode;
            QTest::newRow(qPrintable(u"orb, "_s + mode)) << Kind::orb << mode;
            QTest::newRow(qPrintable(u"tile, "_s + mode)) << Kind::tile << mode;
            QTest::newRow(qPrintable(u"badge, "_s + mode)) << Kind::badge << mode;
            QTest::newRow(qPrintable(u"chip, "_s + mode)) << Kind::chip << mode;
        }
    }

    void jumps()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, mode);
        QWidget *widget = nullptr;
        SpringTransition *transition = nullptr;
        std::function<void()> change;
        switch (kind) {
        case Kind::dot: {
            auto *dot = new StatusDot(RunState::stopped, page.get());
            widget = dot;
            transition = &dot->colorChange();
            change = [dot] { dot->setState(RunState::running); };
            break;
        }
        case Kind::orb: {
            auto *orb = new StatusOrb(RunState::stopped, page.get());
            widget = orb;
            transition = &orb->symbolChange();
            change = [orb] { orb->setState(RunState::starting); };
            break;
        }
        case Kind::tile: {
            auto *tile = new IconTile(u"network"_s, false, 30, ColorToken::accentSolid, page.get());
            widget = tile;
            transition = &tile->onChange();
            change = [tile] { tile->setOn(true); };
            break;
        }
        case Kind::badge: {
            auto *badge = new LatencyBadge(page.get());
            widget = badge;
            transition = &badge->textChange();
            change = [badge] { badge->setLatency(42, false); };
            break;
        }
        case Kind::chip: {
            auto *card = runningCard(proxyGroup(u"HK 01"_s), page.get());
            card->setGeometry(0, 0, 720, 300);
            card->show(); // chips are built for the rows in view
            card->setExpanded(true);
            OptionChip *chip = card->chips().value(1);
            QVERIFY(chip);
            widget = card;
            transition = &chip->selection();
            change = [card] { card->setGroup(proxyGroup(u"JP"_s)); };
            break;
        }
        }
        widget->show();
        if (mode == u"reduce motion")
            DS::setReduceMotion(true);
        if (mode == u"hidden")
            widget->hide();
        change();
        if (mode == u"hidden mid-way") {
            seek(*transition, 0.1);
            page->hide();
        }
        QVERIFY(!transition->running());
        QCOMPARE(transition->value(), 1.0);
    }
};

PALVEX_TEST_MAIN(TestKitSprings)
#include "tst_kitsprings.moc"
