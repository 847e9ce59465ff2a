// The overview strip: its figures from a profile, the default exit's label, the modes its steps
// and text button choose, what is lit, and the compact row when the full one does not fit.
#include "ui/pages/config/ConfigFlow.h"

#include "config/StructuredConfig.h"
#include "ui/kit/DesignSystem.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Figures = ConfigFlow::Figures;

class TestConfigFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void figures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("subscriptions");
        QTest::addColumn<qsizetype>("groups");
        QTest::addColumn<qsizetype>("rules");
        QTest::addColumn<QString>("fallback");

        const QString groups = u"[Proxy]\nA = direct\n[Proxy Group]\nAuto = select, A\nChain = relay, A\n"_s;
        QTest::newRow("empty") << QString() << qsizetype(0) << qsizetype(0) << qsizetype(0) << u"未设置"_s;
        QTest::newRow("no FINAL") << groups + u"[Rule]\nDOMAIN,a.com,Auto\n"_s << qsizetype(0) << qsizetype(1)
                                  << qsizetype(1) << u"未设置"_s;
        // Counted as the rules table lists them, the final rules too.
        QTest::newRow("first FINAL names the exit, every rule counted")
            << groups + u"[Rule]\nDOMAIN,a.com,Auto\nFINAL,Auto\nFINAL,DIRECT\n"_s << qsizetype(0) << qsizetype(1)
            << qsizetype(3) << u"Auto"_s;
        QTest::newRow("lower-case final") << u"[Rule]\nDOMAIN-SUFFIX,b.com,DIRECT\nfinal,REJECT\n"_s << qsizetype(0)
                                          << qsizetype(0) << qsizetype(2) << u"REJECT"_s;
        QTest::newRow("subscription node")
            << u"[Subscription]\nHome = https://example.com/sub\n[Rule]\nFINAL,@Home/Node%20A\n"_s << qsizetype(1)
            << qsizetype(0) << qsizetype(1) << u"Node A"_s;
    }

    void figures()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, subscriptions);
        QFETCH(qsizetype, groups);
        QFETCH(qsizetype, rules);
        QFETCH(QString, fallback);
        const Figures figures = Figures::of(StructuredConfig(text));
        QCOMPARE(figures.subscriptions, subscriptions);
        QCOMPARE(figures.groups, groups);
        QCOMPARE(figures.rules, rules);
        QCOMPARE(figures.fallbackLabel(), fallback);
    }

    // The steps show the counts with their measure words; each click names its mode, the default
    // exit the rules; only the chosen mode's step is lit, never the default exit.
    void stepsChooseModes()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 1100, 60 }));
        auto *flow = new ConfigFlow(page.get());
        flow->resize(1100, ConfigFlow::stripHeight);
        flow->setDocument(StructuredConfig(u"[Proxy Group]\nAuto = select, DIRECT\n[Rule]\nDOMAIN,a.com,Auto\nFINAL,Auto\n"_s));
        page->show();
        QCOMPARE(flow->step(0)->value(), u"0 个"_s);
        QCOMPARE(flow->step(1)->value(), u"1 个"_s);
        QCOMPARE(flow->step(2)->value(), u"2 条"_s);
        QCOMPARE(flow->step(3)->value(), u"Auto"_s);
        QCOMPARE(flow->step(0)->toolTip(), u"订阅：提供节点"_s);

        QSignalSpy chosen(flow, &ConfigFlow::modeChosen);
        for (int i = 0; i < 4; ++i)
            flow->step(i)->click();
        flow->textButton()->click();
        QStringList modes;
        for (const QList<QVariant> &arguments : chosen)
            modes.append(arguments.first().toString());
        QCOMPARE(modes, (QStringList { u"订阅"_s, u"策略组"_s, u"规则"_s, u"规则"_s, u"文本"_s }));
        // The strip holds no state: the text button lights only when the page says so.
        QVERIFY(!flow->textButton()->isChecked());

        flow->setSelection(u"规则"_s);
        QVERIFY(flow->step(2)->highlighted());
        QVERIFY(!flow->step(3)->highlighted());
        QVERIFY(!flow->step(0)->highlighted());
        flow->setSelection(u"文本"_s);
        QVERIFY(flow->textButton()->isChecked());
        QVERIFY(!flow->step(2)->highlighted());
        flow->setSelection(u"别的"_s);
        for (int i = 0; i < 4; ++i)
            QVERIFY(!flow->step(i)->highlighted());
        QVERIFY(!flow->textButton()->isChecked());
    }

    // Compact exactly when the full row does not fit: no tiles, tiles of at least 72 sharing the width.
    void compactWhenTheFullRowDoesNotFit()
    {
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 1200, 60 }));
        auto *flow = new ConfigFlow(page.get());
        flow->setDocument(StructuredConfig(u"[Rule]\nFINAL,DIRECT\n"_s));
        page->show();
        const int full = flow->fullWidth();
        QVERIFY(full > 600);
        flow->resize(full, ConfigFlow::stripHeight);
        QApplication::processEvents();
        QVERIFY(!flow->isCompact());
        QVERIFY(flow->step(0)->width() >= ConfigFlow::fullStepWidth);

        flow->resize(full - 1, ConfigFlow::stripHeight);
        QApplication::processEvents();
        QVERIFY(flow->isCompact());
        QVERIFY(flow->step(0)->width() >= ConfigFlow::compactStepWidth);
        // The spare width goes to the steps, equally.
        QCOMPARE(flow->step(0)->width(), flow->step(1)->width());
        QVERIFY(flow->textButton()->geometry().right() <= flow->width());

        flow->resize(full + 40, ConfigFlow::stripHeight);
        QApplication::processEvents();
        QVERIFY(!flow->isCompact());
        QCOMPARE(flow->height(), ConfigFlow::stripHeight);
    }
};

PALVEX_TEST_MAIN(TestConfigFlow)
#include "tst_configflow.moc"
