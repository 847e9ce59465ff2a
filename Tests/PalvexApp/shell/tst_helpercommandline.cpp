// The entry point's hand-over of `--helper`: which word is run, and the command against this
// machine's services.
#include "shell/HelperCommandLine.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

class HelperCommandLineTest : public QObject {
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
        const std::optional<QString> found = HelperCommandLine::word(arguments);
        QCOMPARE(found.has_value(), !word.isNull());
        if (found) {
            QCOMPARE(*found, word);
        }
    }

    // With this machine's services (output goes to standard output): this test's executable stands
    // in no bundle, so status fails; an unknown word is a usage error.
    void runsAgainstThisMachine_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("status");
        QTest::newRow("empty") << u""_s << 2;
        QTest::newRow("capitals") << u"STATUS"_s << 2;
        QTest::newRow("status outside a bundle") << u"status"_s << 1;
    }
    void runsAgainstThisMachine()
    {
        QFETCH(QString, word);
        QFETCH(int, status);
        QCOMPARE(HelperCommandLine::run(word), status);
    }
};

QTEST_GUILESS_MAIN(HelperCommandLineTest)
#include "tst_helpercommandline.moc"
