/*
 * Table-driven checks of three pure LaunchRules functions: reading a process id from a pid file's
 * bytes, recognising the core program from a process command, and choosing the takeover mode for
 * an auto start. Each _data slot builds rows that its paired slot fetches and checks against a
 * single call, with no state shared between rows.
 */
#include "engine/LaunchRules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace LaunchRules;

class LaunchRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Accepted: one decimal number up to 2147483647 with surrounding blanks, tabs or line breaks;
    // signs, other words, a second number, non-UTF-8 bytes and non-ASCII digits give no pid.
    void pidFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("pid"); // 0: none
        QTest::newRow("plain") << QByteArray("4242") << 4242;
        QTest::newRow("blanks and line break") << QByteArray("  4242 \n") << 4242;
        QTest::newRow("CR LF and tab") << QByteArray("\t17\r\n") << 17;
        QTest::newRow("zero") << QByteArray("0\n") << 0;
        QTest::newRow("negative") << QByteArray("-5") << 0;
        QTest::newRow("plus sign") << QByteArray("+5") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("words") << QByteArray("pid 5") << 0;
        QTest::newRow("two numbers") << QByteArray("5 6") << 0;
        // One past the int maximum must be rejected rather than wrapped; the next row shows the
        // maximum itself is read.
        QTest::newRow("too large") << QByteArray("2147483648") << 0;
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
        QTest::newRow("invalid UTF-8") << QByteArray("5\xff") << 0;
        QTest::newRow("full-width digits") << u"５"_s.toUtf8() << 0;
    }

    void pidFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, pid);
        QCOMPARE(pidFromFile(content).value_or(0), pid);
    }

    // The last path component must be exactly palvex, with at most a trailing line break or the "
    // (deleted)" suffix; prefixes, a directory of that name, other capitalisation and empty text
    // do not count.
    void coreCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("core");
        QTest::newRow("name") << u"palvex"_s << true;
        QTest::newRow("with line break") << u"palvex\n"_s << true;
        QTest::newRow("full path") << u"/opt/palvex/Resources/palvex"_s << true;
        QTest::newRow("replaced since it started") << u"/opt/palvex/Resources/palvex (deleted)"_s << true;
        QTest::newRow("other program replaced") << u"/usr/bin/palvexd (deleted)"_s << false;
        QTest::newRow("prefix only") << u"palvex-helper"_s << false;
        QTest::newRow("path with prefix only") << u"/usr/bin/palvexd"_s << false;
        QTest::newRow("directory named like it") << u"/palvex/sh"_s << false;
        QTest::newRow("capitalised") << u"Palvex"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void coreCommand()
    {
        QFETCH(QString, command);
        QFETCH(bool, core);
        QCOMPARE(isCoreCommand(command), core);
    }

    // An exact enhanced or system wins, off gives system, and absent or any other text, Enhanced
    // included, falls back to the profile: enhanced when profileEnhanced, else system.
    void autoStart_data()
    {
        QTest::addColumn<QString>("stored"); // "<none>": absent
        QTest::addColumn<bool>("profileEnhanced");
        QTest::addColumn<TakeoverMode>("target");
        QTest::newRow("enhanced") << u"enhanced"_s << false << TakeoverMode::enhanced;
        QTest::newRow("system, profile enhanced") << u"system"_s << true << TakeoverMode::system;
        QTest::newRow("off") << u"off"_s << true << TakeoverMode::system;
        QTest::newRow("none, profile enhanced") << u"<none>"_s << true << TakeoverMode::enhanced;
        QTest::newRow("none") << u"<none>"_s << false << TakeoverMode::system;
        QTest::newRow("unknown text") << u"Enhanced"_s << true << TakeoverMode::enhanced;
        QTest::newRow("unknown text, plain profile") << u"tun"_s << false << TakeoverMode::system;
    }

    void autoStart()
    {
        QFETCH(QString, stored);
        QFETCH(bool, profileEnhanced);
        QFETCH(TakeoverMode, target);
        const std::optional<QString> value = stored == u"<none>"_s ? std::nullopt : std::optional(stored);
        QCOMPARE(autoStartTarget(value, profileEnhanced), target);
    }
};

PALVEX_TEST_GUILESS_MAIN(LaunchRulesTest)
#include "tst_launchrules.moc"
