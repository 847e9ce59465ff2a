// The daemon reads a profile's enhanced-mode line as the core does: the last one in [General]
// wins, and only "true" or "1" (blanks around it trimmed) turn it on.
#include "TestSupport.h"

#include "PalvexHelper/UserFiles.h"

#include <QTest>

class TestHelperProfileMode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enhancedMode_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<bool>("on");
        QTest::newRow("true") << QByteArray("[General]\nenhanced-mode = true\n") << true;
        QTest::newRow("1, tabs around it") << QByteArray("[General]\nenhanced-mode=\t1\t\r\n") << true;
        QTest::newRow("key in capitals") << QByteArray("[General]\nEnhanced-Mode = true\n") << true;
        QTest::newRow("TRUE") << QByteArray("[General]\nenhanced-mode = TRUE\n") << false;
        QTest::newRow("True") << QByteArray("[General]\nenhanced-mode = True\n") << false;
        QTest::newRow("yes") << QByteArray("[General]\nenhanced-mode = yes\n") << false;
        QTest::newRow("the last line wins") << QByteArray("[General]\nenhanced-mode = true\nenhanced-mode = false\n") << false;
        QTest::newRow("outside [General]") << QByteArray("[Rule]\nenhanced-mode = true\n") << false;
        QTest::newRow("commented out") << QByteArray("[General]\n# enhanced-mode = true\n") << false;
    }

    void enhancedMode()
    {
        QFETCH(QByteArray, profile);
        QFETCH(bool, on);
        QCOMPARE(UserFiles::enhancedMode(profile), on);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperProfileMode)
#include "tst_helperprofilemode.moc"
