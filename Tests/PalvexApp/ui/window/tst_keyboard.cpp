// The main window by keyboard and through a screen reader: Tab walks the sidebar, the toolbar
// pills and the settings page's controls in order, each focused control draws its ring, and every
// kit control has an accessible name and state.
#include "ui/window/MainWindow.h"
#include "ui/window/Sidebar.h"
#include "ui/window/ToolbarPills.h"

#include "engine/CoreStateInjector.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/StatusControls.h"

#include "Platform/Localization.h"

#include "IdleUiParts.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct NoActions : IdleCoreActions {
};

QString kind(const QWidget *w)
{
    if (qobject_cast<const SidebarRow *>(w))
        return u"row"_s;
    if (qobject_cast<const TogglePill *>(w))
        return u"pill"_s;
    if (qobject_cast<const GlassSegmented *>(w))
        return u"segmented"_s;
    if (qobject_cast<const Switch *>(w))
        return u"switch"_s;
    return QString::fromLatin1(w ? w->metaObject()->className() : "none");
}

// Whether the picture of `w` has a pixel of the accent near its left edge, half-way down, where
// the ring runs.
bool ringDrawn(QWidget *w)
{
    const QImage picture = UiTestSupport::render(w);
    const QColor accent = DS::color(DS::ColorToken::accent, w);
    for (int x = 0; x < 4; ++x)
        if (UiTestSupport::near(picture.pixelColor(x, picture.height() / 2), accent, 40))
            return true;
    return false;
}

} // namespace

class KeyboardTest : public QObject, MainWindowFixture {
    Q_OBJECT

    NoActions m_actions;

private Q_SLOTS:
    void initTestCase() { setUpTestCase(); }
    void init() { setUp(m_actions); }
    void cleanup()
    {
        FocusRing::setKeyboardMode(false);
        tearDown();
    }
    void cleanupTestCase() { tearDownTestCase(); }

    void tabWalksTheWindowInOrder()
    {
        MainWindow &w = window();
        w.setPane(Pane::overview);
        QCoreApplication::sendPostedEvents(); // the new page shows
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        Sidebar *sidebar = w.sidebar();
        sidebar->row(Panes::ordered().front())->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift); // a key: rings show

        QStringList kinds;
        std::vector<Pane> rows;
        QList<QWidget *> seen;
        for (int step = 0; step < 120; ++step) {
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (seen.contains(focused))
                break; // round again
            seen << focused;
            kinds << kind(focused);
            if (auto *row = qobject_cast<SidebarRow *>(focused))
                rows.push_back(row->pane());
            if (kinds.last() == u"row" || kinds.last() == u"pill" || kinds.last() == u"segmented"
                || kinds.last() == u"switch")
                QVERIFY2(ringDrawn(focused), qPrintable(kinds.last() + u" "_s + focused->objectName()));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        // Every pane's row, in the sidebar's order, then the pills, then the page's controls.
        QCOMPARE(rows, Panes::ordered());
        const qsizetype lastRow = kinds.lastIndexOf(u"row"_s);
        const qsizetype firstPill = kinds.indexOf(u"pill"_s);
        const qsizetype firstSegmented = kinds.indexOf(u"segmented"_s);
        const qsizetype firstSwitch = kinds.indexOf(u"switch"_s);
        QVERIFY2(lastRow >= 0 && firstPill > lastRow, qPrintable(kinds.join(u", ")));
        QCOMPARE(kinds.count(u"pill"_s), 2);
        QVERIFY2(firstSegmented > firstPill && firstSwitch > firstPill, qPrintable(kinds.join(u", ")));

        // After a click the ring goes; a key brings it back.
        QWidget *focused = QApplication::focusWidget();
        QTest::mouseClick(w.sidebar(), Qt::LeftButton, {}, QPoint(1, 1));
        if (focused == QApplication::focusWidget() && kind(focused) == u"row")
            QVERIFY(!ringDrawn(focused));
    }

    // The arrow keys move the segmented control's selection, as in a group of radio buttons.
    void arrowsMoveTheSegment()
    {
        GlassSegmented segmented({{QVariant(0), u"浅色"_s, QString()}, {QVariant(1), u"深色"_s, QString()}});
        segmented.setSelection(QVariant(0));
        QTest::keyClick(&segmented, Qt::Key_Right);
        QCOMPARE(segmented.selection(), QVariant(1));
        QTest::keyClick(&segmented, Qt::Key_Right);
        QCOMPARE(segmented.selection(), QVariant(1));
        QTest::keyClick(&segmented, Qt::Key_Home);
        QCOMPARE(segmented.selection(), QVariant(0));
    }

    // Names and states as a screen reader reads them.
    void accessibleNamesAndStates()
    {
        MainWindow &w = window();
        w.setPane(Pane::overview);
        CoreStateInjector(core()).setSystemProxyOn(true);

        SystemProxyPill *proxy = w.pills()->systemProxy();
        QAccessibleInterface *pill = QAccessible::queryAccessibleInterface(proxy);
        QVERIFY(pill);
        QVERIFY(!pill->text(QAccessible::Name).isEmpty());
        QVERIFY(pill->state().checkable);
        QCOMPARE(bool(pill->state().checked), proxy->isOn());
        QAccessibleInterface *enhanced = QAccessible::queryAccessibleInterface(w.pills()->enhancedMode());
        QVERIFY(!enhanced->text(QAccessible::Name).isEmpty());
        QVERIFY(enhanced->state().checkable);

        for (Pane pane : Panes::ordered()) {
            QAccessibleInterface *row = QAccessible::queryAccessibleInterface(w.sidebar()->row(pane));
            QCOMPARE(row->text(QAccessible::Name), Localization::translate(Panes::title(pane)));
            QVERIFY(row->state().focusable);
            QCOMPARE(bool(row->state().checked), pane == Pane::overview);
        }

        // The appearance control: a group of radio buttons named by their titles.
        const QList<GlassSegmented *> segmenteds = w.findChildren<GlassSegmented *>();
        QVERIFY(!segmenteds.isEmpty());
        for (GlassSegmented *s : segmenteds) {
            QAccessibleInterface *group = QAccessible::queryAccessibleInterface(s);
            QCOMPARE(group->childCount(), s->count());
            for (int i = 0; i < s->count(); ++i) {
                QAccessibleInterface *segment = group->child(i);
                QVERIFY(segment);
                QCOMPARE(segment->role(), QAccessible::RadioButton);
                QCOMPARE(segment->text(QAccessible::Name), Localization::translate(s->optionTitle(i)));
                QCOMPARE(bool(segment->state().checked), s->selectedIndex() == i);
                QCOMPARE(segment->parent(), group);
            }
        }
        // Every switch is named (by its row's title when it has no name of its own).
        const QList<Switch *> switches = w.findChildren<Switch *>();
        QVERIFY(!switches.isEmpty());
        for (Switch *s : switches) {
            QAccessibleInterface *toggle = QAccessible::queryAccessibleInterface(s);
            QVERIFY2(!toggle->text(QAccessible::Name).isEmpty(), qPrintable(s->objectName()));
            QCOMPARE(bool(toggle->state().checked), s->isChecked());
        }
    }
};

PALVEX_TEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
