// The settings frames: dividers only between visible rows, the rows' height and hover fill, and a
// switch that shows a refused change snapping back without a signal.
#include "ui/kit/DesignSystem.h"
#include "ui/kit/SettingsKit.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestSettingsKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dividersBetweenVisibleRows()
    {
        SettingsGroup one(u"通用"_s);
        one.addRow(new SettingsRow(u"gearshape"_s, u"A"_s, QString()));
        QCOMPARE(one.rows()->dividerCount(), 0);

        SettingsGroup three(u"通用"_s);
        auto *last = new SettingsRow(u"gearshape"_s, u"C"_s, QString());
        three.addRow(new SettingsRow(u"gearshape"_s, u"A"_s, QString()));
        three.addRow(new SettingsRow(u"gearshape"_s, u"B"_s, QString()));
        three.addRow(last);
        QCOMPARE(three.rows()->dividerCount(), 2);
        last->hide();
        QCOMPARE(three.rows()->dividerCount(), 1);
    }

    void rowHeightAndHover()
    {
        SettingsRow row(u"gearshape"_s, u"标题"_s, QString());
        row.resize(400, row.sizeHint().height());
        row.show();
        QVERIFY(row.height() >= SettingsRow::minimumRowHeight);
        const QPoint probe(10, row.height() / 2);
        const QColor resting = row.grab().toImage().pixelColor(probe);
        row.setHovering(true);
        const QColor hovered = row.grab().toImage().pixelColor(probe);
        QVERIFY(resting != hovered);
        QCOMPARE(hovered.rgb(), DS::color(DS::ColorToken::well, &row).rgb());
    }

    void switchSnapsBackSilently()
    {
        FeatureCard card(u"network"_s, u"系统代理"_s, QString(), true);
        QVERIFY(card.toggle());
        QSignalSpy toggled(card.toggle(), &QAbstractButton::toggled);
        card.toggle()->click();
        QCOMPARE(toggled.count(), 1);
        card.toggle()->setShown(false); // the model refused
        QCOMPARE(toggled.count(), 1);
        QVERIFY(!card.toggle()->isChecked());
        FeatureCard plain(u"network"_s, u"状态"_s, QString(), false);
        QVERIFY(!plain.toggle());
    }
};

QTEST_MAIN(TestSettingsKit)
#include "tst_settingskit.moc"
