// The policies page in the smallest window (900×640), in English and in Chinese, in a wide face
// (DejaVu, Debian's) and in the pictures' face, on the showcase's groups and on the long names
// subscriptions bring: nothing of the page lies beyond the right edge of its scroll area's
// viewport (a card that grew with its names pushed the mode segments, "View Rules" and the cards'
// "Test" past it), the segments show their titles whole, every button its text, and every line
// what fits it, measured from the fonts.
#include "ui/pages/policies/ExecutionCard.h"
#include "ui/pages/policies/PolicyView.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Pane.h"
#include "engine/Routing.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Notices.h"
#include "ui/window/MainWindow.h"

#include "Platform/Localization.h"

#include "MainWindowFixture.h"
#include "ScriptedCoreActions.h"
#include "UiTestSupport.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPolicyNarrow : public QObject, MainWindowFixture {
    Q_OBJECT

    ScriptedCoreActions actions;

private Q_SLOTS:
    void initTestCase() { setUpTestCase(); }
    void cleanupTestCase() { tearDownTestCase(); }
    void init() { setUp(actions); }

    void cleanup()
    {
        while (actions.release(u"cleanup"_s)) { }
        tearDown();
        DS::pinFontFamilies({}, {});
        MainWindowFixture::setUpTestCase(); // the Chinese texts again
    }

    void pageFitsTheSmallestWindow_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("longNames");
        for (const bool longNames : { false, true }) {
            const char *names = longNames ? ", long names" : "";
            QTest::addRow("English, DejaVu%s", names) << true << u"DejaVu Sans"_s << longNames;
            QTest::addRow("English, Noto%s", names) << true << u"Noto Sans CJK SC"_s << longNames;
            QTest::addRow("Chinese, DejaVu%s", names) << false << u"DejaVu Sans"_s << longNames;
            QTest::addRow("Chinese, Noto%s", names) << false << u"Noto Sans CJK SC"_s << longNames;
        }
    }

    void pageFitsTheSmallestWindow()
    {
        QFETCH(bool, english);
        QFETCH(QString, family);
        QFETCH(bool, longNames);
        useInterface(english, family);
        if (longNames) {
            // What subscriptions bring: long group and node names, an imported group with its
            // source, tested options, the global mode on a long exit, a catalog failure.
            const QString node = u"@Airport%20Premium/%F0%9F%87%AD%F0%9F%87%B0 Hong Kong IPLC 01 | Netflix Disney+ | x1.5 rate"_s;
            const QString imported = u"@Airport%20Premium/group/Streaming Media Selection for Every Region"_s;
            QList<PolicyGroup> groups = core().routing().groups();
            for (PolicyGroup &g : groups) {
                g.selected = node;
                g.options.prepend({ node, 42, std::nullopt });
                g.options.append({ u"US-West"_s, -1, u"timed out"_s });
            }
            groups.append({ u"Fallback group with a rather long descriptive name of its own"_s, u"fallback"_s, node,
                            { { node, 42, std::nullopt } }, {}, {}, {}, {} });
            groups.append({ imported, u"url-test"_s, node, { { node, 42, std::nullopt }, { u"SG-01"_s, -1, u"timed out"_s } },
                            {}, {}, {}, {} });
            CoreStateInjector inject(core());
            inject.setGroups(groups);
            inject.setMode(u"global"_s);
            inject.setGlobalRoute(GlobalRoute { node, { node, u"DIRECT"_s } });
            inject.setCatalogError(u"catalog: subscription \"Airport Premium\": GET https://sub.example.com/api/v1/client?"
                                   "token=0123456789abcdef0123456789abcdef: dial tcp: lookup sub.example.com: no such host"_s);
        }
        MainWindow &w = window();
        w.setPane(Pane::policy);
        w.resize(MainWindow::minWidth, MainWindow::minHeight);
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), QSize(MainWindow::minWidth, MainWindow::minHeight));
        auto *view = qobject_cast<PolicyView *>(w.page());
        QVERIFY(view);
        auto *scroll = view->findChild<PageColumn *>()->scrollArea();
        QWidget *viewport = scroll->viewport();
        QWidget *content = scroll->widget();
        QTRY_VERIFY(!view->findChildren<GroupSection *>().isEmpty());
        view->setShowUnused(true); // the groups nothing uses, also
        QCoreApplication::processEvents();

        // The page's own right edge: nothing lies past the viewport's.
        QVERIFY2(content->width() <= viewport->width(), qPrintable(u"%1 > %2"_s.arg(content->width()).arg(viewport->width())));
        int checked = 0;
        for (QWidget *child : content->findChildren<QWidget *>()) {
            if (!child->isVisibleTo(content) || child->isWindow())
                continue;
            const QRect box(child->mapTo(viewport, QPoint(0, 0)), child->size());
            QVERIFY2(box.left() >= 0 && box.right() < viewport->width(),
                qPrintable(u"%1 %2 at %3..%4 of %5"_s.arg(QString::fromLatin1(child->metaObject()->className()),
                    child->objectName()).arg(box.left()).arg(box.right()).arg(viewport->width())));
            ++checked;
        }
        QVERIFY(checked > 50);

        // The mode segments: each title whole beside its symbol, in the selected face.
        GlassSegmented *modes = view->executionCard()->modeControl();
        const QFontMetricsF selected(DS::font(DS::FontToken::smallStrong));
        int right = 0;
        for (int i = 0; i < modes->count(); ++i) {
            const QString title = modes->shownTitle(i);
            const qreal needed = selected.horizontalAdvance(title) + 12;
            const QRect segment = modes->segmentRect(i);
            QVERIFY2(segment.width() >= needed, qPrintable(u"%1: %2 < %3"_s.arg(title).arg(segment.width()).arg(needed)));
            QVERIFY(segment.left() >= right);
            right = segment.right();
        }
        QVERIFY(right < modes->width());

        // Every line shows what fits its width in its font: a long name is cut, its tooltip whole.
        int cut = 0;
        for (TokenLabel *line : content->findChildren<TokenLabel *>()) {
            const QLabel *label = line->label();
            if (!line->isVisibleTo(content) || label->wordWrap())
                continue;
            const int shown = label->fontMetrics().horizontalAdvance(label->text());
            // (Qt's elided text may pass its width by a rounding pixel.)
            QVERIFY2(shown <= label->contentsRect().width() + 1, qPrintable(u"%1: %2 > %3"_s.arg(label->text()).arg(shown).arg(label->contentsRect().width())));
            if (label->text() != line->text()) {
                ++cut;
                QVERIFY2(label->text().contains(u'…'), qPrintable(line->text() + u" shown as "_s + label->text() + u" in "_s + QString::number(line->width())));
                QCOMPARE(label->toolTip(), line->text());
            }
        }
        QCOMPARE(cut > 0, longNames);

        // Every button its text whole: "View Rules", each card's "Test", the header's.
        int buttons = 0;
        for (KitButton *button : content->findChildren<KitButton *>()) {
            if (!button->isVisibleTo(content) || (!qobject_cast<CapsuleButton *>(button) && !qobject_cast<TextLink *>(button)))
                continue;
            QVERIFY2(button->width() >= button->sizeHint().width(),
                qPrintable(u"%1 %2 < %3"_s.arg(button->text()).arg(button->width()).arg(button->sizeHint().width())));
            ++buttons;
        }
        QVERIFY(buttons >= 3);
        const QList<GroupSection *> cards = view->findChildren<GroupSection *>();
        for (GroupSection *card : cards)
            QVERIFY(card->testButton()->width() >= card->testButton()->sizeHint().width());
    }
};

PALVEX_TEST_MAIN(TestPolicyNarrow)
#include "tst_policynarrow.moc"
