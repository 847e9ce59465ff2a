// The entry point's hand-over of `--helper`: which word is run, and the command against this
// machine's services.
#include "engine/HelperCommandEntry.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

class HelperCommandEntryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestedWord_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("word"); // null: no command line run
        QTest::newRow("no --helper") << QStringList { u"/opt/palvex/bin/Palvex"_s, u"status"_s } << QString();
        QTest::newRow("a word") << QStringList { u"Palvex"_s, u"--helper"_s, u"status"_s } << u"status"_s;
        QTest::newRow("last argument") << QStringList { u"Palvex"_s, u"--helper"_s } << u""_s;
        QTest::newRow("further words ignored") << QStringList { u"Palvex"_s, u"--helper"_s, u"status"_s, u"x"_s }
                                               << u"status"_s;
        QTest::newRow("the first --helper") << QStringList { u"Palvex"_s, u"--helper"_s, u"--helper"_s, u"hello"_s }
                                            << u"--helper"_s;
        QTest::newRow("after other options") << QStringList { u"Palvex"_s, u"-v"_s, u"--helper"_s, u"verify"_s }
                                             << u"verify"_s;
        QTest::newRow("the executable's path counts") << QStringList { u"--helper"_s, u"hello"_s } << u"hello"_s;
        QTest::newRow("not a prefix match") << QStringList { u"Palvex"_s, u"--helpers"_s, u"status"_s } << QString();
    }
    void requestedWord()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, word);
        const std::optional<QString> found = HelperCommandEntry::requestedWord(arguments);
        QCOMPARE(found.has_value(), !word.isNull());
        if (found) {
            QCOMPARE(*found, word);
        }
    }

    // With this machine's services: this test's executable stands in no bundle, so status says so
    // and fails; an unknown word prints the usage line.
    void runsAgainstThisMachine_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::newRow("empty") << u""_s << 2 << u"usage: Palvex --helper status|register|unregister|hello|verify\n"_s;
        QTest::newRow("capitals") << u"STATUS"_s << 2
                                  << u"usage: Palvex --helper status|register|unregister|hello|verify\n"_s;
        // What follows names this machine's daemon: installed or not, running or not.
        QTest::newRow("status outside a bundle") << u"status"_s << 1 << u"bundled false, status notFound, daemon "_s;
    }
    void runsAgainstThisMachine()
    {
        QFETCH(QString, word);
        QFETCH(int, status);
        QFETCH(QString, printed);
        QString output;
        QTextStream out(&output);
        QCOMPARE(HelperCommandEntry::run(word, out), status);
        if (word == u"status")
            QVERIFY2(output.startsWith(printed), qPrintable(output));
        else
            QCOMPARE(output, printed);
    }
};

PALVEX_TEST_GUILESS_MAIN(HelperCommandEntryTest)
#include "tst_helpercommandentry.moc"
