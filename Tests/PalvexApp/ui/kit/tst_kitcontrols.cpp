// The kit's notices, status and latency controls and page blocks as widgets, offscreen.
#include "IdleUiParts.h"
#include "ScriptedTakeover.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/KitTexts.h"
#include "ui/kit/MeasuredLabel.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/StatusControls.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"

#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/TakeoverState.h"
#include "engine/CoreStateInjector.h"
#include "engine/SharedEnums.h"
#include "shell/Localizer.h"

#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QScopeGuard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <QtMath>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::Scheme;

namespace {

// Core actions that record each call as text; the takeover commands forward back to this object.
struct RecordingActions : IdleCoreActions {
    QStringList calls;
    TakeoverCommandsOf<RecordingActions> takeover { *this };
    TakeoverCommands &takeoverCommands() override { return takeover; }
    void setSystemProxy(bool on) { calls << u"setSystemProxy(%1)"_s.arg(on); }
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keep)
    {
        // Records the takeover target, the control by name and the keep flag.
        calls << u"requestTakeover(%1, %2, %3)"_s.arg(Takeover::toString(target))
                     .arg(control == TakeoverControl::enhancedMode ? u"enhancedMode"_s : u"systemProxy"_s)
                     .arg(keep);
    }
};

// A clipboard that keeps every text set on it, in order, so tests compare exactly what was copied.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};

QStringList labelTexts(const QWidget &w)
{
    // Collects the text of every QLabel under the widget, nested ones included.
    QStringList texts;
    for (const QLabel *l : w.findChildren<QLabel *>())
        texts << l->text();
    return texts;
}

} // namespace

class TestKitControls : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    // Declared before context, so context is destroyed first; initTestCase builds context from
    // this core.
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    // Both recorders are cleared before each test so counts start from nothing.
    RecordingActions actions;
    RecordingClipboard clipboard;
    std::unique_ptr<UiContext> context;

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        // The context bundles the showcase core with the recording actions and clipboard.
        context = std::make_unique<UiContext>(UiContext{*showcase->core, actions, clipboard});
    }
    void init()
    {
        actions.calls.clear();
        clipboard.texts.clear();
    }
    // Each test that installs an English localizer gets it removed here, so the next test runs in
    // the default language.
    void cleanup() { Localization::install(nullptr); }

    // A wrapped label that remembers its heights answers as a plain label would, at the widths it
    // was asked before and after whatever its height depends on changes.
    void measuredLabelAnswersAsALabel_data()
    {
        QTest::addColumn<QString>("change");
        // Each row names one property the label's height depends on.
        for (const char *change : { "text", "longer text", "font", "margin", "indent", "contents margins", "selectable", "no wrap",
                                   "maximum width", "minimum size" })
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    void measuredLabelAnswersAsALabel()
    {
        QFETCH(QString, change);
        const QString text = u"代理服务器的设置会在下次启动时生效, and the words wrap at the width given"_s;
        // A twin measured first shares its measures with the label until the change parts them.
        MeasuredLabel twin(text);
        MeasuredLabel measured(text);
        QLabel plain(text);
        // All three labels wrap, since heightForWidth is measured for wrapped text.
        for (QLabel *label : { static_cast<QLabel *>(&twin), static_cast<QLabel *>(&measured), &plain })
            label->setWordWrap(true);
        // 60 and 140 come back after other widths, so remembered heights are checked as well as
        // fresh ones.
        const QList<int> widths { 60, 140, 300, 60, 900, 140 };
        // Against a label made in the same state: QLabel keeps its hints across a change of its
        // size limits or selectability, where a new one (and MeasuredLabel) measures afresh.
        const auto answersAlike = [&](const MeasuredLabel &label) {
            // Rebuilt from the label's current properties, so remembered heights are compared with
            // a fresh measure.
            QLabel fresh(label.text());
            fresh.setFont(label.font());
            fresh.setMargin(label.margin());
            fresh.setIndent(label.indent());
            fresh.setContentsMargins(label.contentsMargins());
            fresh.setTextInteractionFlags(label.textInteractionFlags());
            fresh.setWordWrap(label.wordWrap());
            fresh.setMinimumSize(label.minimumSize());
            fresh.setMaximumSize(label.maximumSize());
            QCOMPARE(label.sizeHint(), fresh.sizeHint());
            QCOMPARE(label.minimumSizeHint(), fresh.minimumSizeHint());
            for (int width : widths) {
                QCOMPARE(label.heightForWidth(width), fresh.heightForWidth(width));
                // The plain label gets the same changes, so it is the second reference.
                QCOMPARE(label.heightForWidth(width), plain.heightForWidth(width));
            }
        };
        // Before any change the twin and the measured label already answer alike.
        answersAlike(twin);
        answersAlike(measured);
        // The change goes to the measured label and the plain one but not the twin, so a shared
        // measure must split off.
        for (QLabel *label : { static_cast<QLabel *>(&measured), &plain }) {
            if (change == u"text")
                label->setText(u"短"_s);
            else if (change == u"longer text")
                label->setText(text.repeated(3));
            else if (change == u"font")
                label->setFont(DS::font(DS::FontToken::title));
            else if (change == u"margin")
                label->setMargin(9);
            else if (change == u"indent")
                label->setIndent(40);
            else if (change == u"contents margins")
                label->setContentsMargins(30, 5, 30, 5);
            else if (change == u"selectable")
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            else if (change == u"no wrap")
                label->setWordWrap(false);
            else if (change == u"maximum width")
                label->setMaximumWidth(120);
            else if (change == u"minimum size")
                label->setMinimumSize(700, 90);
        }
        // After the change the measured label must answer for its new state, not its old heights.
        answersAlike(measured);
        // The twin's measures are its own still.
        for (QLabel *label : { static_cast<QLabel *>(&measured), &plain }) {
            // Both are put back in the twin's state, after which all three must answer alike
            // again.
            label->setText(text);
            label->setFont(twin.font());
            label->setMargin(0);
            label->setIndent(-1);
            label->setContentsMargins(0, 0, 0, 0);
            label->setTextInteractionFlags(twin.textInteractionFlags());
            label->setWordWrap(true);
            label->setMinimumSize(0, 0);
            label->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        answersAlike(twin);
        answersAlike(measured);
    }

    void noticeBadgeSymbols()
    {
        // The badge drops the triangle and fill parts of the warn symbol, leaving
        // "exclamationmark".
        NoticeCard warn(ColorToken::warn, u"exclamationmark.triangle.fill"_s, u"标题"_s, u"说明"_s);
        QCOMPARE(warn.badge()->symbol(), u"exclamationmark"_s);
        NoticeCard ok(ColorToken::ok, u"checkmark.circle.fill"_s, u"标题"_s, u"说明"_s);
        // The ok symbol loses only its fill part.
        QCOMPARE(ok.badge()->symbol(), u"checkmark.circle"_s);
    }

    void errorTextExampleAndDetails()
    {
        // An English run: the example shows translated, the copy is the original.
        Localization::install(std::make_shared<Localizer>(
            true, StringsFile::Entries{{u"示例：节点 = http"_s, u"Example: node = http"_s}}, PlatformWords(u"/opt/palvex"_s)));
        // The example has a translation in this table, so the label shows English while the copy
        // button copies the original.
        ErrorText withFormat(clipboard, u"第 3 行格式不正确"_s, u"示例：节点 = http"_s);
        QVERIFY(withFormat.findChild<QWidget *>(u"errorExample"_s));
        QVERIFY(labelTexts(withFormat).contains(u"Example: node = http"_s));
        QTest::mouseClick(withFormat.findChild<QAbstractButton *>(u"copyExample"_s), Qt::LeftButton);
        QCOMPARE(clipboard.texts, QStringList{u"示例：节点 = http"_s});

        // This message takes no example widget even when one is passed, and gets a details
        // disclosure that starts closed.
        ErrorText withoutFormat(clipboard, u"connection refused"_s, u"示例：节点 = http"_s);
        QVERIFY(!withoutFormat.findChild<QWidget *>(u"errorExample"_s));
        auto *disclosure = withoutFormat.findChild<QToolButton *>(u"detailsDisclosure"_s);
        QVERIFY(disclosure); // the headline is not the raw text
        QVERIFY(!withoutFormat.isOpen());
        disclosure->click();
        QVERIFY(withoutFormat.isOpen());

        // This message shows without a disclosure.
        ErrorText readable(clipboard, u"名称已被使用"_s);
        QVERIFY(!readable.findChild<QToolButton *>(u"detailsDisclosure"_s));
    }

    void errorBannerCopiesTheRawMessage()
    {
        // The copy button copies the message exactly as given.
        ErrorBanner banner(clipboard, u"dial tcp: connection refused"_s);
        QSignalSpy dismissed(&banner, &ErrorBanner::dismissRequested);
        banner.findChild<QAbstractButton *>(u"copyDetails"_s)->click();
        QCOMPARE(clipboard.texts, QStringList{u"dial tcp: connection refused"_s});
        QTest::mouseClick(banner.findChild<QAbstractButton *>(u"closeBanner"_s), Qt::LeftButton);
        // Closing emits dismissRequested once.
        QCOMPARE(dismissed.size(), 1);
    }

    void emptyStateButtons()
    {
        int ran = 0;
        // No primary action and one secondary: exactly one button, of the secondary kind, which
        // runs the action.
        EmptyState onlySecondary(u"link"_s, u"没有订阅"_s, QString(), std::nullopt,
                                 EmptyState::Action{u"导入"_s, [&] { ++ran; }});
        const auto buttons = onlySecondary.findChildren<CapsuleButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.front()->kind(), CapsuleButton::Kind::secondary);
        buttons.front()->click();
        QCOMPARE(ran, 1);
        // An empty detail builds no detail widget.
        QVERIFY(!onlySecondary.findChild<QWidget *>(u"emptyDetail"_s));
        // Without actions no button is made.
        EmptyState bare(u"link"_s, u"没有订阅"_s, QString());
        QVERIFY(bare.findChildren<CapsuleButton *>().isEmpty());
    }

    // A click asks for the other state than the one shown; the pill returns to the mode it was given.
    void clicksRequest()
    {
        SystemProxyButton proxy;
        QSignalSpy proxyAsked(&proxy, &SystemProxyButton::systemProxyRequested);
        // Shown off, a click asks for on; shown on, the button reads as turning the proxy off and
        // a click asks for off.
        proxy.setDisplayedOn(false);
        proxy.click();
        proxy.setDisplayedOn(true);
        QCOMPARE(proxy.text(), u"关闭代理"_s);
        proxy.click();
        QCOMPARE(proxyAsked.size(), 2);
        QCOMPARE(proxyAsked[0].value(0).toBool(), true);
        QCOMPARE(proxyAsked[1].value(0).toBool(), false);
        EnhancedModePill pill;
        QSignalSpy pillAsked(&pill, &EnhancedModePill::takeoverRequested);
        // The pill first asks for enhanced; once displayed on in system mode, a click asks for
        // system.
        pill.click();
        pill.setDisplayed(true, TakeoverMode::system);
        pill.click();
        QCOMPARE(pillAsked.size(), 2);
        QCOMPARE(pillAsked[0].value(0).value<TakeoverMode>(), TakeoverMode::enhanced);
        QCOMPARE(pillAsked[1].value(0).value<TakeoverMode>(), TakeoverMode::system);
        TestAllLatencyButton testAll;
        // The test-all button reports a click through the plain clicked signal.
        QSignalSpy testAsked(&testAll, &QAbstractButton::clicked);
        testAll.click();
        QCOMPARE(testAsked.size(), 1);
    }

    void gatesAndProgress()
    {
        SystemProxyButton proxy;
        // This gate disables the button.
        proxy.setGate({true, true, true});
        QVERIFY(!proxy.isEnabled()); // attached to a preview core
        proxy.setGate({false, true, false});
        QVERIFY(proxy.isEnabled()); // a worker runs
        TestAllLatencyButton testAll;
        QSignalSpy clicked(&testAll, &QAbstractButton::clicked);
        // 7 of 10 remaining reads as 3/10 done; while measuring the button is disabled and a click
        // emits nothing.
        testAll.setProgress(true, 10, 7, true);
        QCOMPARE(testAll.text(), u"测试中… 3/10"_s);
        QVERIFY(!testAll.isEnabled());
        testAll.click();
        QCOMPARE(clicked.size(), 0);
        // The tooltip keeps the test-all help while measuring.
        QCOMPARE(testAll.toolTip(), KitTexts::testAllHelp);
    }

    void testAllKeepsItsWidthAndTurnsItsSpinner()
    {
        // Motion is turned on for the spinner and turned back off when the test returns, on any
        // path.
        DS::setReduceMotion(false);
        const auto restore = qScopeGuard([] { DS::setReduceMotion(true); });
        QWidget window;
        auto *testAll = new TestAllLatencyButton(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(testAll->spinner()->state(), QAbstractAnimation::Stopped);
        // Idle width, to compare with the measuring width and restore later.
        const int idle = testAll->sizeHint().width();
        // The count runs from 0/1000 to 1000/1000 without moving the button's edge.
        testAll->setProgress(true, 1000, 1000, true);
        // Starting at 0/1000, the measuring width is at least the idle width.
        const int measuring = testAll->sizeHint().width();
        QVERIFY(measuring >= idle);
        // Each count from 1/1000 to 1000/1000 keeps that width, and its text with the spinner and
        // padding fits inside it.
        for (const int remaining : { 999, 889, 111, 0 }) {
            testAll->setProgress(true, 1000, remaining, true);
            QCOMPARE(testAll->sizeHint().width(), measuring);
            const QFontMetricsF fm(DS::font(DS::FontToken::smallStrong));
            QVERIFY(fm.horizontalAdvance(testAll->text()) + fm.height() + 6 + 28 <= measuring);
        }
        // A spinner turns while it measures and only while shown; its frames differ.
        QCOMPARE(testAll->spinner()->state(), QAbstractAnimation::Running);
        // Paused and moved to 0 ms then 300 ms, the spinner draws two different frames.
        testAll->resize(testAll->sizeHint());
        testAll->spinner()->pause();
        testAll->spinner()->setCurrentTime(0);
        const QImage first = testAll->grab().toImage();
        testAll->spinner()->setCurrentTime(300);
        QVERIFY(testAll->grab().toImage() != first);
        testAll->spinner()->resume();
        // Hiding the window stops the spinner, and showing it starts it again.
        window.hide();
        QCOMPARE(testAll->spinner()->state(), QAbstractAnimation::Stopped);
        window.show();
        QCOMPARE(testAll->spinner()->state(), QAbstractAnimation::Running);
        // Ending the measurement stops the spinner and brings the width back to idle.
        testAll->setProgress(false, 0, 0, true);
        QCOMPARE(testAll->spinner()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(testAll->sizeHint().width(), idle);
    }

    void sizes()
    {
        // Fixed sizes: pill height 28, badge 22, segment 30, latency badge width 64, orb 44 by 44,
        // dot 8 and alert badge 28 by 28.
        TogglePill pill(u"系统代理"_s, u"network"_s);
        QCOMPARE(pill.sizeHint().height(), 28);
        StatusBadge badge(u"运行中"_s, ColorToken::ok);
        QCOMPARE(badge.height(), 22);
        GlassSegmented segmented({{1, u"甲"_s, {}}, {2, u"乙"_s, {}}});
        segmented.resize(200, segmented.height());
        QCOMPARE(segmented.segmentRect(0).height(), 30);
        LatencyBadge latency;
        QCOMPARE(latency.width(), 64);
        StatusOrb orb(RunState::running);
        QCOMPARE(orb.size(), QSize(44, 44));
        QCOMPARE(StatusDot::dotSize, 8);
        QCOMPARE(AlertBadge(ColorToken::fail, u"xmark"_s).size(), QSize(28, 28));
    }

    void dotIsEightPixelsAcross()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {40, 40}));
        auto *dot = new StatusDot(RunState::failed, page.get()); // no pulse around it
        dot->move(0, 0);
        const QImage img = UiTestSupport::render(page.get());
        const QColor fail = DS::color(ColorToken::fail, Scheme::light);
        int across = 0;
        // Counts fail-coloured pixels (tolerance 40) along the dot's middle row; 7 or 8 allows for
        // the soft edge of an 8-pixel dot.
        for (int x = 0; x < dot->width(); ++x)
            across += UiTestSupport::near(img.pixelColor(x, dot->height() / 2), fail, 40) ? 1 : 0;
        QVERIFY2(across >= 7 && across <= 8, qPrintable(QString::number(across)));
    }

    void pillPixels()
    {
        // The warning pill sits at the top and the disabled one 40 pixels below, so both probes
        // use x 4 at the pill's middle row, 14 and 54.
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {300, 80}));
        auto *warning = new TogglePill(u"系统代理"_s, u"network"_s, page.get());
        warning->setWarning(true);
        warning->setGeometry(0, 0, 140, 28);
        auto *disabled = new TogglePill(u"系统代理"_s, u"network"_s, page.get());
        disabled->setOn(true);
        disabled->setEnabled(false);
        disabled->setGeometry(0, 40, 140, 28);
        const QImage img = UiTestSupport::render(page.get());
        const QColor pageColor = DS::color(ColorToken::page, Scheme::light);
        const QColor warn = DS::color(ColorToken::warn, Scheme::light);
        const QColor ok = DS::color(ColorToken::ok, Scheme::light);
        // Off but warning: the warn wash at 0.12 over the page.
        QVERIFY2(UiTestSupport::near(img.pixelColor(4, 14), UiTestSupport::blend(warn, 0.12, pageColor), 2),
                 qPrintable(UiTestSupport::describe(img.pixelColor(4, 14))));
        // Disabled: the whole pill at 0.5, so its ok wash at 0.12 shows at 0.06.
        QVERIFY2(UiTestSupport::near(img.pixelColor(4, 54), UiTestSupport::blend(ok, 0.06, pageColor), 2),
                 qPrintable(UiTestSupport::describe(img.pixelColor(4, 54))));
    }

    // Shown with motion allowed: a change of on springs the colours and bounces the symbol, the
    // hover eases in and out; the end states are the pictures' looks. Hidden, or with reduce
    // motion, both jump.
    void pillMotion()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {200, 40}));
        auto *pill = new TogglePill(u"系统代理"_s, u"network"_s, page.get());
        pill->setGeometry(0, 0, 140, 28);
        page->show();
        const QColor pageColor = DS::color(ColorToken::page, Scheme::light);
        const QColor ok = DS::color(ColorToken::ok, Scheme::light);
        // With motion on, turning the pill on starts the level at 0 and the symbol bounce at once.
        DS::setReduceMotion(false);
        pill->setOn(true);
        QCOMPARE(pill->onLevel(), 0.0);
        QCOMPARE(pill->symbolBounce()->state(), QAbstractAnimation::Running);
        // An eighth of the way through the spring the level lies strictly between 0 and 1.
        pill->onSpring()->setCurrentTime(pill->onSpring()->duration() / 8);
        QVERIFY(pill->onLevel() > 0 && pill->onLevel() < 1);
        pill->onSpring()->setCurrentTime(pill->onSpring()->duration());
        pill->symbolBounce()->setCurrentTime(pill->symbolBounce()->duration());
        // At the end of both animations the level is 1 and the symbol back at scale 1, drawn as
        // the ok wash at 0.12.
        QCOMPARE(pill->onLevel(), 1.0);
        QCOMPARE(pill->symbolScale(), 1.0);
        QVERIFY(UiTestSupport::near(UiTestSupport::render(page.get()).pixelColor(4, 14), UiTestSupport::blend(ok, 0.12, pageColor), 2));

        // The hover starts at 0 and ends at 1, which adds to the wash: 0.18 over the page.
        pill->setHovering(true);
        QCOMPARE(pill->hoverLevel(), 0.0);
        pill->hoverFade()->setCurrentTime(pill->hoverFade()->duration());
        QCOMPARE(pill->hoverLevel(), 1.0);
        QVERIFY(UiTestSupport::near(UiTestSupport::render(page.get()).pixelColor(4, 14), UiTestSupport::blend(ok, 0.18, pageColor), 2));

        // With reduce motion both levels jump straight to 0 and no bounce runs.
        DS::setReduceMotion(true);
        pill->setHovering(false);
        pill->setOn(false);
        QCOMPARE(pill->hoverLevel(), 0.0);
        QCOMPARE(pill->onLevel(), 0.0);
        QCOMPARE(pill->symbolBounce()->state(), QAbstractAnimation::Stopped);
        DS::setReduceMotion(false);
        // Hidden, even with motion on, turning on jumps to 1 without a bounce.
        pill->hide();
        pill->setOn(true);
        QCOMPARE(pill->onLevel(), 1.0);
        QCOMPARE(pill->symbolBounce()->state(), QAbstractAnimation::Stopped);
        // Leaves reduce motion on, the setting the other tests restore.
        DS::setReduceMotion(true);
    }

    // A pulse holds still while its dot is hidden or its window minimised, and goes on when it
    // shows again; it never ticks once its dot stops pulsing.
    void pulseHoldsWhileHidden()
    {
        // Motion is on so that a running dot pulses at all.
        DS::setReduceMotion(false);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {40, 40}));
        auto *dot = new StatusDot(RunState::running, page.get());
        page->show();
        QVERIFY(dot->pulse().ticking());
        page->hide();
        QVERIFY(!dot->pulse().ticking());
        page->show();
        QVERIFY(dot->pulse().ticking());
        // A minimised window stops the ticking as hiding does, and restoring starts it again.
        page->setWindowState(Qt::WindowMinimized);
        QVERIFY(!dot->pulse().ticking());
        page->setWindowState(Qt::WindowNoState);
        QVERIFY(dot->pulse().ticking());
        // A stopped dot stops pulsing, and showing its page again does not restart it.
        dot->setState(RunState::stopped);
        QVERIFY(!dot->pulse().ticking());
        page->hide();
        page->show();
        QVERIFY(!dot->pulse().ticking());
        // Reduce motion is put back on at the end.
        DS::setReduceMotion(true);
    }

    void pulseStepsForwardAndBack()
    {
        // The dot is made with motion so its pulse runs, then reduce motion returns; elapsed time
        // is then set by hand.
        DS::setReduceMotion(false);
        StatusDot dot(RunState::running);
        DS::setReduceMotion(true);
        QVERIFY(dot.pulse().running());
        const int step = dot.pulse().stepMs();
        // The phase goes from 1.0 to 2.2 in one step and back in the next, eased so that half a
        // step gives the midpoint 1.6.
        QCOMPARE(dot.pulse().phase(), 1.0);
        dot.pulse().setElapsed(step / 2); // eased: half way at half the step
        QCOMPARE(dot.pulse().phase(), 1.6);
        dot.pulse().setElapsed(step); // the step ends at the far phase
        QCOMPARE(dot.pulse().phase(), 2.2);
        dot.pulse().setElapsed(step + step / 2); // and comes back
        QCOMPARE(dot.pulse().phase(), 1.6);
        dot.pulse().setElapsed(2 * step);
        QCOMPARE(dot.pulse().phase(), 1.0);
        // A failed dot stops the pulse and its ticking.
        dot.setState(RunState::failed);
        QVERIFY(!dot.pulse().running());
        QVERIFY(!dot.pulse().ticking());
    }

    // A frame that moves the halo by less than it can show asks for no repaint.
    void pulseRepaintsOnlyWhatMoves()
    {
        StatusDot dot(RunState::running);
        Pulse &pulse = dot.pulse();
        const int before = pulse.repaints();
        // 1 ms in, the halo has not visibly moved, so no repaint is counted.
        pulse.setElapsed(1); // next to the start: the same halo
        QCOMPARE(pulse.repaints(), before);
        pulse.setElapsed(pulse.stepMs() / 2);
        // Half a step in, the halo moved and exactly one repaint is counted.
        QCOMPARE(pulse.repaints(), before + 1);
        pulse.setElapsed(pulse.stepMs() / 2 + 1);
        // 1 ms later nothing visible changed again.
        QCOMPARE(pulse.repaints(), before + 1);
        // A frame interval of at least 40 ms caps the pulse at 25 frames a second.
        QVERIFY(Pulse::frameInterval.count() >= 40); // at most 25 frames a second
    }

    // Every pulse in view ticks on one shared clock; one that goes leaves the others ticking.
    void pulsesShareOneClock()
    {
        DS::setReduceMotion(false);
        const auto restore = qScopeGuard([] { DS::setReduceMotion(true); });
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {60, 40}));
        // Two running dots on one page, each pulsing.
        auto *first = new StatusDot(RunState::running, page.get());
        auto *second = new StatusDot(RunState::running, page.get());
        second->move(30, 0);
        page->show();
        QVERIFY(first->pulse().ticking());
        QVERIFY(second->pulse().ticking());
        // Deleting one dot leaves the other on the clock.
        delete first;
        QVERIFY(second->pulse().ticking());
        page->hide();
        // Hiding the page stops the remaining dot's ticking, and showing it restarts it.
        QVERIFY(!second->pulse().ticking());
        page->show();
        QVERIFY(second->pulse().ticking());
    }

    // A frame comes early when the thread wakes for something else near its time, and never
    // much before it; the frame timer itself waits a little past the frame's time.
    void pulseFrameRidesOnOtherWakeUps()
    {
        // Static so the captureless clock lambda can read it while the test moves it forward.
        static qint64 clock = 1000;
        Pulse::setTestClock([] { return clock; });
        DS::setReduceMotion(false);
        // Restores reduce motion and the real clock when the test returns, on any path.
        const auto restore = qScopeGuard([] {
            DS::setReduceMotion(true);
            Pulse::setTestClock(nullptr);
        });
        const qint64 frame = Pulse::frameInterval.count();
        // Half a frame after the last one is too early to draw on a wake-up, while a frame minus
        // the early window is late enough.
        QVERIFY(!Pulse::drawsOnWake(frame / 2));
        QVERIFY(Pulse::drawsOnWake(frame - Pulse::earlyWindow.count()));
        // The early window is at most a third of a frame.
        QVERIFY(Pulse::earlyWindow.count() <= frame / 3);
        // Just after a frame the timer waits a whole frame plus the late slack; far past the time
        // it fires at once.
        QCOMPARE(Pulse::timerDelay(0), frame + Pulse::lateSlack.count());
        QCOMPARE(Pulse::timerDelay(10 * frame), 0);

        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {40, 40}));
        auto *dot = new StatusDot(RunState::running, page.get());
        page->show();
        QVERIFY(dot->pulse().ticking());
        const int before = dot->pulse().repaints();
        // Half a frame on, a wake-up draws nothing.
        clock += frame / 2;
        Pulse::wokeUp(); // too early: the halo stays
        QCOMPARE(dot->pulse().repaints(), before);
        // Now half an early window short of the frame's time, inside the window, so the wake-up
        // draws.
        clock += frame / 2 - Pulse::earlyWindow.count() / 2;
        Pulse::wokeUp(); // near the frame's time: drawn now, at the phase of the time that passed
        QCOMPARE(dot->pulse().repaints(), before + 1);
        // The drawn phase follows the time that passed, so it is past the start.
        QVERIFY(dot->pulse().phase() > 1.0);
        // A second wake-up at the same time draws nothing, since the next frame is a whole
        // interval away.
        Pulse::wokeUp(); // the next frame is a whole interval away
        QCOMPARE(dot->pulse().repaints(), before + 1);
        page->hide();
        // Two frames later, a hidden dot is still not drawn.
        clock += 2 * frame;
        Pulse::wokeUp(); // a hidden dot is not drawn
        QCOMPARE(dot->pulse().repaints(), before + 1);
    }

    void searchFieldInADialog()
    {
        QDialog dialog;
        auto *layout = new QHBoxLayout(&dialog);
        // Asked for a width of 240, the field sizes to 240 by 34.
        auto *field = new SearchField(u"搜索节点"_s, 240);
        layout->addWidget(field);
        // A second field in the dialog gives focus somewhere else to go.
        auto *other = new QLineEdit;
        layout->addWidget(other);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(field->size(), QSize(240, 34));
        field->edit()->setFocus();
        QTest::keyClicks(field->edit(), u"hk"_s);
        // Typed text shows the clear button.
        QVERIFY(field->isClearButtonVisible());
        // The clear button empties the field and leaves the focus where it is.
        QTest::mouseClick(field->findChild<QAbstractButton *>(u"clearSearch"_s), Qt::LeftButton);
        // The clear button empties the field, keeps the focus in it and hides itself.
        QCOMPARE(field->text(), QString());
        QVERIFY(field->edit()->hasFocus());
        QVERIFY(!field->isClearButtonVisible());
        // Esc empties and drops the focus; the dialog stays.
        QTest::keyClicks(field->edit(), u"jp"_s);
        // Esc empties and drops the focus but does not reach the dialog: it stays shown with
        // result 0.
        QTest::keyClick(field->edit(), Qt::Key_Escape);
        QCOMPARE(field->text(), QString());
        QVERIFY(!field->edit()->hasFocus());
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
    }

    void findShortcutFocusesTheField()
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *other = new QLineEdit;
        layout->addWidget(other);
        auto *field = new SearchField(u"搜索"_s);
        layout->addWidget(field);
        // The shortcut is installed on the window, so Find from any other widget reaches the
        // field.
        SearchField::installFindShortcut(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTest::keySequence(&window, QKeySequence::Find);
        // The shortcut moves focus from the other field into the search field's edit.
        QVERIFY(field->edit()->hasFocus());
    }

    void paneHeaderWraps()
    {
        // Builds a header with four buttons on the trailing side and the given subtitle.
        auto make = [](std::optional<QString> subtitle) {
            auto *trailing = new QWidget;
            auto *row = new QHBoxLayout(trailing);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new CapsuleButton(u"全部更新"_s));
            row->addWidget(new CapsuleButton(u"导入配置"_s));
            row->addWidget(new CapsuleButton(u"测试全部"_s));
            row->addWidget(new CapsuleButton(u"添加订阅"_s, CapsuleButton::Kind::primary));
            return std::make_unique<PaneHeader>(u"订阅"_s, subtitle, false, trailing);
        };
        auto header = make(u"3 个订阅"_s);
        // Shown without going on screen, so layouts and size hints run offscreen.
        header->setAttribute(Qt::WA_DontShowOnScreen);
        header->show();
        header->resize(900, 100);
        // 900 wide fits heading and buttons in one row; 420 wide wraps them.
        QVERIFY(!header->wrapped());
        header->resize(420, 160);
        QVERIFY(header->wrapped());
        // Wrapped, the heading has the whole width: a subtitle that fits stays one whole line, and
        // no line of it is cut off.
        header->setSubtitle(u"Default · 1 policy group · 3 subscriptions"_s);
        // Processing events lets the layout settle after the subtitle change.
        QCoreApplication::processEvents();
        QVERIFY(header->wrapped());
        QLabel *line = nullptr;
        for (QLabel *label : header->findChildren<QLabel *>())
            if (label->text().startsWith(u"Default"_s))
                line = label;
        QVERIFY(line);
        const int natural = qCeil(QFontMetricsF(line->font()).horizontalAdvance(line->text()));
        // The subtitle label is at least as wide as its text's advance, so it stays one line.
        QVERIFY2(line->width() >= natural, qPrintable(u"%1 < %2"_s.arg(line->width()).arg(natural)));
        // And at least as tall as its text needs at that width, so no line is cut.
        QVERIFY(line->height() >= line->heightForWidth(line->width()));
        header->setSubtitle(u"3 个订阅"_s);
        header->resize(900, 160); // back, from the width alone
        // Widened back, the header unwraps from the width alone, without another subtitle change.
        QVERIFY(!header->wrapped());
        QVERIFY(header->hasSubtitleLine());
        // An empty or absent subtitle gives no subtitle line in a normal header.
        QVERIFY(!make(QString())->hasSubtitleLine());
        QVERIFY(!make(std::nullopt)->hasSubtitleLine());
        PaneHeader compact(u"日志"_s, QString(), true, nullptr);
        QVERIFY(compact.hasSubtitleLine()); // compact shows even an empty subtitle
    }

    // With room left in the header a subtitle stays on one line, its width measured from the font.
    void paneHeaderSubtitleKeepsOneLine_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // One Chinese-only subtitle and one with Latin text, to check the width measured from the
        // font for both.
        QTest::newRow("rules") << u"规则"_s << u"自上而下匹配，命中即停止"_s;
        QTest::newRow("configuration") << u"配置"_s << u"starter.conf · 有未保存的修改"_s;
    }

    void paneHeaderSubtitleKeepsOneLine()
    {
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        auto *trailing = new QWidget;
        auto *row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new CapsuleButton(u"检查"_s));
        row->addWidget(new CapsuleButton(u"保存"_s, CapsuleButton::Kind::primary));
        // Two trailing buttons leave room in the header at both widths.
        PaneHeader header(title, subtitle, false, trailing);
        header.setAttribute(Qt::WA_DontShowOnScreen);
        header.show();
        QLabel *line = nullptr;
        for (QLabel *label : header.findChildren<QLabel *>())
            if (label->text() == subtitle)
                line = label;
        QVERIFY(line);
        const int natural = qCeil(QFontMetricsF(line->font()).horizontalAdvance(subtitle));
        for (const int width : { 1100, 760 }) {
            // At 1100 and 760 the header stays one row.
            header.resize(width, 120);
            QCoreApplication::processEvents();
            QVERIFY(!header.wrapped());
            QVERIFY2(line->width() >= natural, qPrintable(u"%1 < %2 at %3"_s.arg(line->width()).arg(natural).arg(width)));
            // Its height is exactly what heightForWidth gives at that width, so the subtitle keeps
            // one line.
            QCOMPARE(line->height(), line->heightForWidth(line->width()));
            // The trailing buttons start at or after the subtitle's right edge, so they do not
            // overlap.
            QVERIFY(trailing->geometry().left() >= line->mapTo(&header, QPoint(line->width(), 0)).x());
        }
    }

    void segmentedSelection()
    {
        Segmented<Appearance> segmented({{Appearance::system, u"跟随系统"_s, {}},
                                         {Appearance::light, u"浅色"_s, {}},
                                         {Appearance::dark, u"深色"_s, {}}});
        segmented.resize(300, segmented.height());
        // Nothing is selected at first, so both the index and the value are empty.
        QVERIFY(!segmented.selectedIndex());
        QVERIFY(!segmented.value());
        QSignalSpy changed(&segmented, &GlassSegmented::selectionChanged);
        // A click in the third segment selects dark, index 2, with one selectionChanged.
        QTest::mouseClick(&segmented, Qt::LeftButton, {}, segmented.segmentRect(2).center());
        QCOMPARE(segmented.value(), Appearance::dark);
        QCOMPARE(segmented.selectedIndex(), 2);
        QCOMPARE(changed.size(), 1);
        // A value no option has clears the selection, leaving no thumb.
        segmented.setSelection(QVariant(42)); // matches no option: no thumb
        QVERIFY(!segmented.selectedIndex());
    }

    // Each segment is a button: a press shows on it, a release off the pressed segment (even on
    // another one) selects nothing, and the thumb glides to a new selection on the spring; with
    // reduce motion it jumps.
    void segmentedPressesAndGlides()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(Scheme::light, {320, 50}));
        auto *segmented = new GlassSegmented({{0, u"全部"_s, {}}, {1, u"问题"_s, {}}, {2, u"警告"_s, {}}}, page.get());
        segmented->setGeometry(10, 8, 300, segmented->height());
        // The first segment is selected before the page shows.
        segmented->setSelection(0);
        page->show();
        DS::setReduceMotion(false);
        // Restores reduce motion and leaves keyboard mode off when the test returns.
        const auto restore = qScopeGuard([] {
            DS::setReduceMotion(true);
            FocusRing::setKeyboardMode(false);
        });
        QSignalSpy changed(segmented, &GlassSegmented::selectionChanged);
        // The picture at rest, to compare after the press lets go.
        const QImage rest = UiTestSupport::render(page.get());

        // A press marks its segment and, at the end of the press animation, shows fully and
        // changes the picture.
        QTest::mousePress(segmented, Qt::LeftButton, {}, segmented->segmentRect(0).center());
        QCOMPARE(segmented->pressedIndex(), 0);
        segmented->pressAnimation()->setCurrentTime(segmented->pressAnimation()->duration());
        QCOMPARE(segmented->pressAmount(), 1.0);
        QVERIFY(UiTestSupport::render(page.get()) != rest);
        // Dragged onto another segment, the press look lets go; released there, nothing changes.
        QTest::mouseMove(segmented, segmented->segmentRect(1).center());
        segmented->pressAnimation()->setCurrentTime(segmented->pressAnimation()->duration());
        QCOMPARE(segmented->pressAmount(), 0.0);
        QTest::mouseRelease(segmented, Qt::LeftButton, {}, segmented->segmentRect(1).center());
        // The release over the other segment changes nothing: selection still 0, no signal, no
        // pressed segment and the resting picture.
        QCOMPARE(segmented->selection(), QVariant(0));
        QCOMPARE(changed.size(), 0);
        QVERIFY(!segmented->pressedIndex());
        QCOMPARE(UiTestSupport::render(page.get()), rest);

        // A click on the last segment: the thumb leaves the first and is, halfway through the
        // spring, between the two, then rests on the last.
        QTest::mouseClick(segmented, Qt::LeftButton, {}, segmented->segmentRect(2).center());
        // A click on the last segment selects it and emits once.
        QCOMPARE(segmented->selection(), QVariant(2));
        QCOMPARE(changed.size(), 1);
        QVariantAnimation *glide = segmented->thumbAnimation();
        QCOMPARE(glide->state(), QAbstractAnimation::Running);
        // The thumb starts at the first segment's rect.
        QCOMPARE(segmented->thumbRect(), QRectF(segmented->segmentRect(0)));
        // Halfway through the glide it lies between the first and last segments, with a segment's
        // width.
        glide->setCurrentTime(glide->duration() / 2);
        const QRectF midway = segmented->thumbRect();
        QVERIFY2(midway.left() > segmented->segmentRect(0).left() && midway.left() < segmented->segmentRect(2).left(),
                 qPrintable(QString::number(midway.left())));
        QCOMPARE(midway.width(), double(segmented->segmentRect(0).width()));
        // The picture shows the thumb there: the card surface where the track was.
        const QColor surface = DS::color(ColorToken::surface, Scheme::light);
        // A point 4 px inside the moving thumb, 5 px down: at rest it showed the track, halfway it
        // shows the card surface.
        const QPoint probe = segmented->mapTo(page.get(), QPoint(int(midway.left()) + 4, 5));
        QVERIFY(!UiTestSupport::near(rest.pixelColor(probe), surface, 2));
        QVERIFY2(UiTestSupport::near(UiTestSupport::render(page.get()).pixelColor(probe), surface, 2),
                 qPrintable(UiTestSupport::describe(UiTestSupport::render(page.get()).pixelColor(probe))));
        // At the end of the glide the thumb is on the last segment.
        glide->setCurrentTime(glide->duration());
        QCOMPARE(segmented->thumbRect(), QRectF(segmented->segmentRect(2)));

        // The keyboard glides too; with reduce motion the thumb is at once where it belongs.
        QTest::keyClick(segmented, Qt::Key_Left);
        // An arrow key starts the same glide.
        QCOMPARE(glide->state(), QAbstractAnimation::Running);
        DS::setReduceMotion(true);
        // With reduce motion Home stops the glide and puts the thumb at once on the first segment.
        QTest::keyClick(segmented, Qt::Key_Home);
        QCOMPARE(glide->state(), QAbstractAnimation::Stopped);
        QCOMPARE(segmented->thumbRect(), QRectF(segmented->segmentRect(0)));
    }

    void bigNumberShowsParsedValue()
    {
        // The grouping comma is dropped from the shown value.
        BigNumber n(u"1,234.5"_s, u"MB"_s, 200, 28);
        QCOMPARE(n.shownText(), u"1234.5"_s);
        // With reduce motion the new value shows at once, with no counting, here as 3.14.
        n.setValue(u"3.14159"_s);
        QCOMPARE(n.shownText(), u"3.14"_s); // reduce motion: no counting
    }

    void controlsFedFromTheShowcase()
    {
        const Core &core = context->core;
        SystemProxyButton proxy;
        // The showcase core has the system proxy on, so the button reads as turning it off.
        proxy.setDisplayedOn(core.takeover().systemProxyOn());
        QCOMPARE(proxy.text(), u"关闭代理"_s);
        StatusOrb orb(KitFeeds::runState(core.state()));
        // The orb pulses unless reduce motion is on.
        QVERIFY(orb.pulse().running() || DS::reduceMotion());
        LatencyBadge badge;
        // The showcase's US-West node shows the failed text.
        badge.setLatency(core.latency().nodeLatencies().value(u"US-West"_s), false);
        QCOMPARE(badge.look().text, u"失败"_s);
    }

    void productionActionsReachCore()
    {
        // A separate showcase core, so these changes do not touch the one shared through the
        // context.
        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        CoreCommands commands(core);
        QVERIFY(core.takeover().systemProxyOn());
        // Off: the switch reads the system proxy back (empty now) and publishes it.
        own.fakes.proxyReader->text = u"<dictionary> {\n}\n"_s;
        commands.commands().takeover.setSystemProxy(false);
        // The switch runs on a worker, so the test polls until it ends and then expects the proxy
        // off.
        QTRY_VERIFY(!core.takeover().workerRunning());
        QVERIFY(!core.takeover().systemProxyOn());
        // Enhanced mode: the showcase has no daemon, so the switch fails (logged; the daemon prompt
        // takes it from there).
        commands.commands().takeover.requestTakeover(TakeoverMode::enhanced, TakeoverControl::enhancedMode, false);
        // The enhanced switch fails here; once the worker ends, the last log is an error with the
        // mode-not-switched prefix.
        QTRY_VERIFY(!core.takeover().workerRunning());
        QVERIFY(!core.logs().isEmpty());
        QCOMPARE(core.logs().constLast().level, u"ERROR"_s);
        QVERIFY2(core.logs().constLast().message.startsWith(u"代理模式没有切换："_s), qPrintable(core.logs().constLast().message));
    }

    void statusBadgeCrossFades()
    {
        // With motion on, a new text keeps the old one fading out over 200 ms with OutCubic
        // easing.
        DS::setReduceMotion(false);
        StatusBadge badge(u"运行中"_s, ColorToken::ok);
        badge.setText(u"已停止"_s);
        QCOMPARE(badge.fadingText(), u"运行中"_s);
        QCOMPARE(badge.crossFade()->state(), QAbstractAnimation::Running);
        QCOMPARE(badge.crossFade()->duration(), 200);
        QCOMPARE(badge.crossFade()->easingCurve().type(), QEasingCurve::OutCubic);
        QSignalSpy finished(badge.crossFade(), &QAbstractAnimation::finished);
        // The fade finishes within 5 seconds and drops the fading text.
        QVERIFY(finished.wait(5000));
        QVERIFY(badge.fadingText().isEmpty());
        // With reduce motion a change of text sets no fading text and runs no fade.
        DS::setReduceMotion(true);
        badge.setText(u"运行中"_s);
        QVERIFY(badge.fadingText().isEmpty());
        QCOMPARE(badge.crossFade()->state(), QAbstractAnimation::Stopped);
    }

    void emptyStateDetailIsNotCut_data()
    {
        QTest::addColumn<int>("width");
        // Widths below, near and above the detail's 360-pixel cap.
        QTest::newRow("narrow") << 220;
        QTest::newRow("middle") << 330;
        QTest::newRow("wide") << 480;
    }

    void emptyStateDetailIsNotCut()
    {
        // The long detail wraps onto several lines and gets the height they need at the width it
        // is given, whatever the state's width.
        QFETCH(int, width);
        const QString detail = u"If the core keeps failing, open the log, copy what it says and export diagnostics in "
                               "the settings page, then attach the archive when you report the problem."_s;
        EmptyState state(u"link"_s, u"No profiles"_s, detail);
        state.resize(width, 500);
        state.show();
        // A short wait lets the shown state lay itself out.
        QTest::qWait(1);
        auto *label = state.findChild<QWidget *>(u"emptyDetail"_s)->findChild<QLabel *>();
        QVERIFY(label);
        // The detail is never wider than 360, taller than two lines, and given all the height its
        // lines need.
        QVERIFY(label->width() <= 360);
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->heightForWidth(label->width()) > 2 * label->fontMetrics().height());
    }

    // A state shorter than its words and button need with the disc (an editor squeezed in the
    // smallest window) drops the disc, and the button keeps its height; with room again the disc
    // is back.
    void emptyStateGivesUpItsDiscFirst()
    {
        EmptyState state(u"link"_s, u"No Subscriptions Yet"_s,
            u"Add subscriptions on the Subscriptions page, then build policy groups on the Policies page"_s,
            EmptyState::Action { u"Go to Subscriptions"_s, [] { } });
        state.resize(500, 500);
        state.show();
        QVERIFY(QTest::qWaitForWindowExposed(&state));
        QWidget *disc = state.findChild<QWidget *>(u"emptyDisc"_s);
        QVERIFY(disc && disc->isVisible());
        // The full height at 500 wide; 30 less must drop the disc.
        const int full = state.layout()->totalHeightForWidth(500);
        state.resize(500, full - 30);
        // Polled because the disc is hidden once the layout settles.
        QTRY_VERIFY(!disc->isVisible());
        auto *button = state.findChild<CapsuleButton *>();
        QVERIFY(button);
        // With the disc gone the button keeps at least its hinted height.
        QTRY_VERIFY(button->height() >= button->sizeHint().height());
        state.resize(500, full + 10);
        // 10 more than the full height brings the disc back.
        QTRY_VERIFY(disc->isVisible());
    }

    void latencyBadgeAccessibleName()
    {
        LatencyBadge badge;
        // With no latency set the badge reads as untested.
        QCOMPARE(badge.accessibleName(), u"未测试"_s);
        badge.setLatency(42, true);
        // A latency with the retest flag reads as that latency followed by the retest wording.
        QCOMPARE(badge.accessibleName(), u"42 ms，正在重新测试"_s);
    }
};

PALVEX_TEST_MAIN(TestKitControls)
#include "tst_kitcontrols.moc"
