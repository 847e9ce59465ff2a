#include "Platform/LocalizedOrder.h"

#include <QTest>

using namespace Qt::StringLiterals;

class LocalizedOrderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void order_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numbers by value") << QStringList { u"x10"_s, u"x2"_s, u"x1"_s } << QStringList { u"x1"_s, u"x2"_s, u"x10"_s };
        QTest::newRow("case ignored") << QStringList { u"beta"_s, u"Alpha"_s, u"Gamma"_s }
                                      << QStringList { u"Alpha"_s, u"beta"_s, u"Gamma"_s };
        // Equal to the collation: the scalar values decide, whichever comes first.
        QTest::newRow("case tie") << QStringList { u"foo"_s, u"Foo"_s } << QStringList { u"Foo"_s, u"foo"_s };
        QTest::newRow("case tie reversed") << QStringList { u"Foo"_s, u"foo"_s } << QStringList { u"Foo"_s, u"foo"_s };
        QTest::newRow("leading zero tie") << QStringList { u"app2"_s, u"app02"_s } << QStringList { u"app02"_s, u"app2"_s };
        QTest::newRow("empty first") << QStringList { u"a"_s, QString() } << QStringList { QString(), u"a"_s };
    }
    void order()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, sorted);
        LocalizedOrder order;
        order.sort(input);
        QCOMPARE(input, sorted);
    }

    // Under the C locale (the tests' own) collation still runs: Qt's C collator would compare
    // plainly and put "x10" before "x2".
    void cLocaleStillCollates()
    {
        QLocale::setDefault(QLocale::c());
        QVERIFY(LocalizedOrder::defaultLocale().language() != QLocale::C);
        LocalizedOrder order;
        QVERIFY(order.less(u"x2"_s, u"x10"_s));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        QCOMPARE(LocalizedOrder::defaultLocale(), QLocale(QLocale::English, QLocale::UnitedKingdom));
        QLocale::setDefault(QLocale::c());
    }

    // Distinct texts never compare equal, and the order is antisymmetric.
    void totalOrder()
    {
        const QStringList texts { u"Foo"_s, u"foo"_s, u"FOO"_s, u"app2"_s, u"app02"_s, u"app002"_s, u"未识别应用"_s, u"x"_s };
        LocalizedOrder order;
        for (const QString &a : texts)
            for (const QString &b : texts) {
                QCOMPARE(order.compare(a, b) == 0, a == b);
                QCOMPARE(order.compare(a, b), -order.compare(b, a));
            }
    }

    // Each comparison of two new texts makes two keys; the second may grow the table that holds
    // the first. Thousands of them, answered as a fresh order answers each (a read of the moved key
    // shows under valgrind or a sanitizer, and crashed a sort of 10,000 targets).
    void keysSurviveTheirTableGrowing()
    {
        LocalizedOrder kept(QLocale(QLocale::English, QLocale::UnitedStates));
        for (int i = 0; i < 5000; ++i) {
            const QString a = QStringLiteral("host-%1.example").arg(i * 2 + 1);
            const QString b = QStringLiteral("host-%1.example").arg(i * 2);
            LocalizedOrder fresh(QLocale(QLocale::English, QLocale::UnitedStates));
            QCOMPARE(kept.compare(a, b), fresh.compare(a, b));
            QCOMPARE(kept.compare(a, b), 1);
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(LocalizedOrderTest)
#include "tst_localizedorder.moc"
