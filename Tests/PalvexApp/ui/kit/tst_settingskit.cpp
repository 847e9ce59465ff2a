// The settings frames: dividers only between visible rows, the rows' height and hover fill, and a
// switch that shows a refused change snapping back without a signal.
#include "ui/kit/DesignSystem.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/StatusControls.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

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

    void cleanup() { DS::setReduceMotion(true); }

    // With reduce motion the hover fill and the tile's growth show at once.
    void rowHeightAndHover()
    {
        DS::setReduceMotion(true);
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
        QCOMPARE(row.tile()->scale(), 1.06);
        row.setHovering(false);
        QCOMPARE(row.grab().toImage().pixelColor(probe), resting);
        QCOMPARE(row.tile()->scale(), 1.0);
    }

    // The fill and the tile follow the hover over 0.16 s; a leave turns back from where they stand.
    void rowHoverFades()
    {
        DS::setReduceMotion(false);
        SettingsRow row(u"gearshape"_s, u"标题"_s, QString());
        row.resize(400, row.sizeHint().height());
        row.show();
        row.setHovering(true);
        QVERIFY(row.hoverFade());
        QCOMPARE(row.hoverFade()->state(), QAbstractAnimation::Running);
        row.hoverFade()->setCurrentTime(40);
        const double level = row.hoverLevel();
        QVERIFY(level > 0 && level < 1);
        QVERIFY(row.tile()->scale() > 1 && row.tile()->scale() < 1.06);
        row.setHovering(false);
        QCOMPARE(row.hoverLevel(), level);
        row.setHovering(true);
        row.hoverFade()->setCurrentTime(row.hoverFade()->duration());
        QCOMPARE(row.hoverLevel(), 1.0);
        QCOMPARE(row.tile()->scale(), 1.06);
        QCOMPARE(row.hoverFade()->state(), QAbstractAnimation::Stopped);
    }

    // The tile's widget leaves room for its growth without moving the tile or the texts: at rest
    // it paints where a tile without that room would, and grown it stays inside its widget.
    void tileGrowsInPlace()
    {
        IconTile plain(u"gearshape"_s, false, 30, DS::ColorToken::accentSolid);
        IconTile roomy(u"gearshape"_s, false, 30, DS::ColorToken::accentSolid);
        roomy.setBleed(1);
        QCOMPARE(roomy.size(), QSize(32, 32));
        const QImage a = plain.grab().toImage();
        const QImage b = roomy.grab().toImage().copy(1, 1, 30, 30);
        QCOMPARE(b, a.convertToFormat(b.format()));
        const QImage resting = roomy.grab().toImage();
        QCOMPARE(resting.pixelColor(0, 16), resting.pixelColor(0, 0));
        roomy.setScale(1.06);
        const QImage grown = roomy.grab().toImage();
        // The grown tile reaches into the room at the middle of its edge; the corner stays clear.
        QVERIFY(grown.pixelColor(0, 16) != grown.pixelColor(0, 0));
        QCOMPARE(grown.pixelColor(0, 0), resting.pixelColor(0, 0));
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

PALVEX_TEST_MAIN(TestSettingsKit)
#include "tst_settingskit.moc"
